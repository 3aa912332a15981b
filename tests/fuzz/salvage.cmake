# Salvage over arbitrary index and data files. Its seeds are the engine
# target's (the same parts; the tape after them is not used).
kv_fuzz_target(salvage kvisam_salvage kvisam_verify)
