// The conversion's work on LMDB: peer_lmdb make DIR N writes the old store
// (records by primary key, and a secondary index); peer_lmdb convert DIR
// [sync] walks it in key order, converts each record as kv2zv does and
// inserts it with both keys into a new store in one transaction, then
// commits. Without "sync" the new store is opened with MDB_NOSYNC.
#include <lmdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/peers/accounts_shape.h"
#include "records/actrec_convert.h"

namespace {

void check(int rc, const char* what) {
  if (rc == MDB_SUCCESS) return;
  std::fprintf(stderr, "peer_lmdb: %s: %s\n", what, mdb_strerror(rc));
  std::exit(1);
}

MDB_env* open_env(const std::string& path, unsigned flags) {
  MDB_env* env = nullptr;
  check(mdb_env_create(&env), "env");
  check(mdb_env_set_mapsize(env, size_t(256) << 20), "mapsize");
  check(mdb_env_set_maxdbs(env, 4), "maxdbs");
  check(mdb_env_open(env, path.c_str(), flags | MDB_NOSUBDIR, 0644), path.c_str());
  return env;
}

// Stores one record under its primary key and its secondary key (dupsort,
// the primary key as value). False when the primary key is present.
bool put(MDB_txn* txn, MDB_dbi recs, MDB_dbi sec, uint8_t* rec, size_t len) {
  MDB_val k{KEY_LEN, rec}, v{len, rec};
  int rc = mdb_put(txn, recs, &k, &v, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) return false;
  check(rc, "put");
  MDB_val sk{SEC_LEN, rec + SEC_OFF}, sv{KEY_LEN, rec};
  check(mdb_put(txn, sec, &sk, &sv, 0), "put secondary");
  return true;
}

void open_dbs(MDB_txn* txn, MDB_dbi* recs, MDB_dbi* sec) {
  check(mdb_dbi_open(txn, "records", MDB_CREATE, recs), "records");
  check(mdb_dbi_open(txn, "secondary", MDB_CREATE | MDB_DUPSORT, sec), "secondary");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peer_lmdb make DIR N | peer_lmdb convert DIR [sync]\n");
    return 2;
  }
  const std::string dir = argv[2];
  if (std::strcmp(argv[1], "make") == 0 && argc == 4) {
    const long n = std::strtol(argv[3], nullptr, 10);
    std::remove((dir + "/old.mdb").c_str());
    std::remove((dir + "/old.mdb-lock").c_str());
    MDB_env* env = open_env(dir + "/old.mdb", 0);
    MDB_txn* txn;
    MDB_dbi recs, sec;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    open_dbs(txn, &recs, &sec);
    uint8_t rec[OLD_LEN];
    for (long i = 0; i < n; ++i) {
      old_record(i, rec);
      put(txn, recs, sec, rec, OLD_LEN);
    }
    check(mdb_txn_commit(txn), "commit");
    mdb_env_close(env);
    return 0;
  }
  if (std::strcmp(argv[1], "convert") != 0) return 2;
  const bool sync = argc > 3 && std::strcmp(argv[3], "sync") == 0;
  std::remove((dir + "/new.mdb").c_str());
  std::remove((dir + "/new.mdb-lock").c_str());
  MDB_env* old_env = open_env(dir + "/old.mdb", MDB_RDONLY);
  MDB_env* new_env = open_env(dir + "/new.mdb", sync ? 0 : MDB_NOSYNC);
  MDB_txn *rtxn, *wtxn;
  MDB_dbi old_recs, new_recs, new_sec;
  check(mdb_txn_begin(old_env, nullptr, MDB_RDONLY, &rtxn), "begin read");
  check(mdb_dbi_open(rtxn, "records", 0, &old_recs), "old records");
  check(mdb_txn_begin(new_env, nullptr, 0, &wtxn), "begin write");
  open_dbs(wtxn, &new_recs, &new_sec);
  MDB_cursor* cur;
  check(mdb_cursor_open(rtxn, old_recs, &cur), "cursor");
  MDB_val k, v;
  uint8_t zv[NEW_LEN];
  long added = 0, left_out = 0;
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
       rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    if (v.mv_size != OLD_LEN) return 1;
    if (!convert_account_record(static_cast<const uint8_t*>(v.mv_data), zv)) continue;
    if (put(wtxn, new_recs, new_sec, zv, NEW_LEN)) ++added;
    else ++left_out;
  }
  mdb_cursor_close(cur);
  mdb_txn_abort(rtxn);
  check(mdb_txn_commit(wtxn), "commit");
  mdb_env_close(new_env);
  mdb_env_close(old_env);
  std::printf("%ld added, %ld left out\n", added, left_out);
  return 0;
}
