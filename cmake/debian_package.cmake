# cmake --install and cpack -G DEB in a build directory: the three programs,
# the manual pages (man/), and in share/doc/kestrova-tools the copyright
# (machine-readable) and the changelog (gzip -9n: no name or date, the same
# bytes every build).
install(TARGETS kv2zv kvins isamtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# A stripped install (the package) also drops the .comment section, which only
# names the compilers, as Debian's dh_strip does.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(prog kv2zv kvins isamtool)
      execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
                              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/${prog}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip could not take .comment out of ${prog}")
      endif()
    endforeach()
  endif()
]] kv_strip_comment @ONLY)
install(CODE "${kv_strip_comment}")

set(KV_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrova-tools)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${KV_DOC_DIR})
find_program(KV_GZIP gzip)
if(KV_GZIP)
  set(kv_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${kv_changelog}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
                     COMMAND ${KV_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
                     VERBATIM)
  add_custom_target(package_docs ALL DEPENDS ${kv_changelog})
  install(FILES ${kv_changelog} DESTINATION ${KV_DOC_DIR})
else()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/changelog DESTINATION ${KV_DOC_DIR})
endif()

# The package's Depends are worked out by dpkg-shlibdeps from the libraries
# the programs link. The maintainer is what a distributor sets to themselves.
set(KV_PACKAGE_MAINTAINER "the kv2zv contributors <kv2zv-maintainers@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME kestrova-tools)
set(CPACK_PACKAGE_VENDOR "the kv2zv contributors")
set(CPACK_PACKAGE_CONTACT "${KV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kestrova to Zelvanter conversion (kv2zv), install helper (kvins), isamtool")
set(CPACK_PACKAGE_DESCRIPTION "kv2zv moves a user's personal-finance data from Kestrova to Zelvanter
Version 3; kvins is Kestrova's install helper; isamtool checks, shows and
drives the indexed files that both products keep their accounts in.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
