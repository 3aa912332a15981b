# The hardening Debian builds its packages with (dpkg-buildflags' "hardening=+all"
# without the branch protection of other architectures): fortified string and
# memory calls where the compiler optimises (they need the optimiser's object
# sizes), the strong stack protector, a read-only relocation table bound at
# start, and position-independent programs. KV_HARDEN is on for every build
# but the sanitizer and fuzz builds, whose own instrumentation does that work
# and reports faults that these checks would end more bluntly.
option(KV_HARDEN "Build with the hardening flags of Debian's packages" ON)

if(KV_HARDEN AND NOT KV_SANITIZE AND NOT KV_FUZZ AND NOT WIN32)
  # Level 3 checks sizes known only at run time; g++ 12 and clang 9 have it.
  set(kv_fortify 2)
  if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
     OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 9))
    set(kv_fortify 3)
  endif()
  # Undefined first, so that a level given in CXXFLAGS (dpkg-buildflags) is
  # replaced without a redefinition warning; none at -O0, where glibc warns.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${kv_fortify}>")
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  message(STATUS "Hardening: _FORTIFY_SOURCE=${kv_fortify} (optimised builds), stack protector, relro, now, PIE")
endif()
