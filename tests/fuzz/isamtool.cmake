# isamtool info, check and dump over hostile files kept in memory; the files
# are those of the engine target, so its seeds serve.
kv_fuzz_target(isamtool CHECKS_ONLY kvplatform_memfiles kvisamtool SEEDS isam)
