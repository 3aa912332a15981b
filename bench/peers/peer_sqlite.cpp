// The conversion's work on SQLite: peer_sqlite make DIR N writes the old
// store (a table keyed by the primary key, an index on the secondary key);
// peer_sqlite convert DIR walks it in key order, converts each record as
// kv2zv does and inserts it into a new store with both keys in one
// transaction (WAL, synchronous=OFF), then commits.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/peers/accounts_shape.h"
#include "records/actrec_convert.h"

namespace {

// Builds and converts an account store in SQLite, as a yardstick for the same work done elsewhere.
// main either fills old.sqlite with generated records or walks it by primary key, converts each
// record and inserts it into a fresh new.sqlite, with one transaction around the inserts. Results
// passed through check end the process on an error, while SQLITE_ROW and SQLITE_DONE pass as
// normal step results.
void check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "peer_sqlite: %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

void exec(sqlite3* db, const char* sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }

// WITHOUT ROWID keeps the rows in the primary key's own tree, so the walk by k needs no sort. The
// index on s is not unique: records may share a secondary key.
void make_schema(sqlite3* db) {
  exec(db, "CREATE TABLE acct(k BLOB PRIMARY KEY, s BLOB, rec BLOB) WITHOUT ROWID");
  exec(db, "CREATE INDEX acct_s ON acct(s)");
}

// Deletes whatever store is at path, with its WAL side files, so the old store must not be opened
// through here when converting.
sqlite3* open_db(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=OFF");
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peer_sqlite make DIR N | peer_sqlite convert DIR\n");
    return 2;
  }
  const std::string dir = argv[2];
  // OR IGNORE keeps the first record of a primary key: a later one steps to SQLITE_DONE without
  // adding a row.
  const char* insert = "INSERT OR IGNORE INTO acct VALUES(?1, ?2, ?3)";
  if (std::strcmp(argv[1], "make") == 0 && argc == 4) {
    const long n = std::strtol(argv[3], nullptr, 10);
    sqlite3* db = open_db(dir + "/old.sqlite");
    make_schema(db);
    exec(db, "BEGIN");
    sqlite3_stmt* st;
    check(db, sqlite3_prepare_v2(db, insert, -1, &st, nullptr), "prepare");
    uint8_t rec[OLD_LEN];
    for (long i = 0; i < n; ++i) {
      old_record(i, rec);
      // SQLITE_STATIC makes no copy, so rec must stay unchanged until the step has run; the next
      // record is written only after the reset.
      sqlite3_bind_blob(st, 1, rec, int(KEY_LEN), SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, rec + SEC_OFF, int(SEC_LEN), SQLITE_STATIC);
      sqlite3_bind_blob(st, 3, rec, int(OLD_LEN), SQLITE_STATIC);
      check(db, sqlite3_step(st), "insert");
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return 0;
  }
  if (std::strcmp(argv[1], "convert") != 0) return 2;
  sqlite3* old_db = nullptr;
  if (sqlite3_open_v2((dir + "/old.sqlite").c_str(), &old_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3* db = open_db(dir + "/new.sqlite");
  make_schema(db);
  exec(db, "BEGIN");
  sqlite3_stmt *walk, *ins;
  check(old_db, sqlite3_prepare_v2(old_db, "SELECT rec FROM acct ORDER BY k", -1, &walk, nullptr), "walk");
  check(db, sqlite3_prepare_v2(db, insert, -1, &ins, nullptr), "prepare");
  uint8_t zv[NEW_LEN];
  long added = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    if (sqlite3_column_bytes(walk, 0) != int(OLD_LEN)) return 1;
    // The blob belongs to walk and lasts only until its next step; the converted copy in zv is
    // what gets bound. A record the conversion turns down is skipped and not counted.
    if (!convert_account_record(static_cast<const uint8_t*>(sqlite3_column_blob(walk, 0)), zv)) continue;
    sqlite3_bind_blob(ins, 1, zv, int(KEY_LEN), SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, zv + SEC_OFF, int(SEC_LEN), SQLITE_STATIC);
    sqlite3_bind_blob(ins, 3, zv, int(NEW_LEN), SQLITE_STATIC);
    check(db, sqlite3_step(ins), "insert");
    // Adds 1 for a stored row and 0 for one ignored as a duplicate, so it must directly follow the
    // insert's step.
    added += sqlite3_changes(db);
    sqlite3_reset(ins);
  }
  // Both statements are finalized first, because sqlite3_close refuses a connection that still has
  // some.
  sqlite3_finalize(walk);
  sqlite3_finalize(ins);
  exec(db, "COMMIT");
  sqlite3_close(db);
  sqlite3_close(old_db);
  std::printf("%ld added\n", added);
  return 0;
}
