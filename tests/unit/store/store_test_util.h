// Helpers shared by the store tests: a scratch directory, whole-file reads
// and writes (support/), and a raw SQLite connection that looks at a database the way
// another process would.
#ifndef SG_TESTS_UNIT_STORE_STORE_TEST_UTIL_H_
#define SG_TESTS_UNIT_STORE_STORE_TEST_UTIL_H_

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/base/os_text.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sg::test {

// A second connection to a database file, for setting up layouts and
// checking what a writer has really committed.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& p) {
    if (sqlite3_open(core::platform::path_to_utf8(p).c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string message = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(message + " in: " + sql);
    }
  }
  // The first column of the first row, as text ("" when there is no row).
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }
  long long count(const std::string& sql) { return std::stoll(scalar(sql)); }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace sg::test

#endif  // SG_TESTS_UNIT_STORE_STORE_TEST_UTIL_H_
