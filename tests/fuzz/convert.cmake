# The conversion over arbitrary Kestrova files (once the account stage is in the tree).
if(EXISTS ${CMAKE_SOURCE_DIR}/convert/accounts.h)
  kv_fuzz_target(convert CHECKS_ONLY kvplatform_memfiles kvconvert kvisam kvisam_verify)
  # Writes the conversion target's seeds (run by hand; the seeds are kept in the tree):
  #   build-fuzz/bin/make_convert_seeds tests/fuzz/corpus/convert
  add_executable(make_convert_seeds make_convert_seeds.cpp)
  target_link_libraries(make_convert_seeds PRIVATE kvisam kvrecords)
endif()
