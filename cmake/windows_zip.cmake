# cpack in the Windows build directory: a zip of the programs (kv2zv.exe,
# kvins.exe, isamtool.exe, make_demo.exe) with the manual pages of man/ as
# plain text, a README.txt for Windows users and the licence, all in one
# folder, every text with Windows line ends.
install(TARGETS kv2zv kvins isamtool make_demo RUNTIME DESTINATION .)

file(GLOB KV_MAN_SOURCES ${CMAKE_SOURCE_DIR}/man/*.1)
if(KV_MAN_SOURCES)
  find_program(KV_GROFF groff REQUIRED)
  set(KV_MAN_TEXTS "")
  foreach(page ${KV_MAN_SOURCES})
    get_filename_component(name ${page} NAME_WE)
    set(text ${CMAKE_BINARY_DIR}/man/${name}.txt)
    add_custom_command(OUTPUT ${text}
                       COMMAND ${CMAKE_COMMAND} -DGROFF=${KV_GROFF} -DPAGE=${page} -DOUT=${text}
                               -P ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
                       DEPENDS ${page} ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
                       COMMENT "Manual page ${name} as text")
    list(APPEND KV_MAN_TEXTS ${text})
  endforeach()
  foreach(pair "packaging/README-windows.txt|README.txt" "LICENSE|LICENSE.txt")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 name)
    set(text ${CMAKE_BINARY_DIR}/man/${name})
    add_custom_command(OUTPUT ${text}
                       COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${from} -DOUT=${text}
                               -P ${CMAKE_SOURCE_DIR}/cmake/text_for_windows.cmake
                       DEPENDS ${CMAKE_SOURCE_DIR}/${from} ${CMAKE_SOURCE_DIR}/cmake/text_for_windows.cmake
                       COMMENT "${name} for Windows")
    list(APPEND KV_MAN_TEXTS ${text})
  endforeach()
  add_custom_target(man_texts ALL DEPENDS ${KV_MAN_TEXTS})
  install(FILES ${KV_MAN_TEXTS} DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME kestrova-tools)
set(CPACK_PACKAGE_VENDOR "the kv2zv contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kestrova to Zelvanter conversion (kv2zv), install helper (kvins), isamtool")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kestrova-tools-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
