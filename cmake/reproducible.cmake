# Reproducible builds: the same commit built in any two directories gives the
# same programs and the same .deb, byte for byte. The source and build paths
# are mapped away from the debug information and from __FILE__ (the ELF
# build id is taken over the debug information too), and the package's
# archive dates are SOURCE_DATE_EPOCH: the one in the environment, else the
# date of the last commit, read when cpack runs (cpack_project.cmake.in).
# (Not in the sanitizer and fuzz builds, whose reports name the files in full.)
if(NOT KV_SANITIZE AND NOT KV_FUZZ)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
endif()
find_program(KV_GIT git)
configure_file(${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake.in
               ${CMAKE_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project.cmake)
