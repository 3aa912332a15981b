# The engine over arbitrary index and data files, kept in memory.
kv_fuzz_target(isam CHECKS_ONLY kvplatform_memfiles kvisam kvisam_testing kvisam_verify)

# Writes the engine target's seeds (run by hand; the seeds are kept in the tree):
#   build-fuzz/bin/make_isam_seeds tests/fuzz/corpus/isam
add_executable(make_isam_seeds make_isam_seeds.cpp)
target_link_libraries(make_isam_seeds PRIVATE kvisam)
