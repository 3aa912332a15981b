# Salvage over arbitrary index and data files, kept in memory. Its seeds are the engine
# target's (the same parts; the tape after them is not used).
kv_fuzz_target(salvage CHECKS_ONLY kvplatform_memfiles kvisam_salvage kvisam_verify)
