/*
 * Reads the newest run from the SQLite database and turns its per-store results into display text.
 * load_store_report opens a ReadOnlyDb, checks that each optional table exists, then runs a Query
 * on it and fills a StoreReport, so an absent table means less data rather than an error.
 * report_cells formats one row afterwards, with no database access. SQLite failures leave as
 * DatabaseError carrying the path.
 */
#include "core/store/store_report.h"

#include <sqlite3.h>

#include <cstdio>
#include <system_error>

namespace sg::core {
namespace {

// A read-only connection and the statements made on it, closed however the
// read ends.
class ReadOnlyDb {
 public:
  ReadOnlyDb(const std::filesystem::path& path, double busy_timeout) : path_(path) {
    // An absolute path never reads as a "file:" URI.
    const std::u8string name = std::filesystem::absolute(path).u8string();
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands back a connection even when opening fails, and its message lives there,
    // so the error is built before the close. The close has to happen here, since a throwing
    // constructor never reaches the destructor.
    if (rc != SQLITE_OK) {
      DatabaseError error(db_ ? sqlite3_extended_errcode(db_) : rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc),
                          path_);
      sqlite3_close_v2(db_);
      throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
    // Seconds become whole milliseconds: 2.5 gives 2500.
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout * 1000));
  }
  ~ReadOnlyDb() { sqlite3_close_v2(db_); }
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;

  class Query {
   public:
    Query(ReadOnlyDb& db, const char* sql) : db_(db) {
      // A failed prepare leaves st_ null, so there is nothing to finalize when fail() throws out
      // of the constructor.
      if (sqlite3_prepare_v2(db.db_, sql, -1, &st_, nullptr) != SQLITE_OK) db.fail();
    }
    ~Query() { sqlite3_finalize(st_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Indexes count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string
    // may go away before step().
    Query& bind(int index, const std::string& value) {
      if (sqlite3_bind_text(st_, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        db_.fail();
      return *this;
    }
    // True while a row is ready, false at the end; any other result, such as a lock held past the
    // timeout, throws.
    bool step() {
      const int rc = sqlite3_step(st_);
      if (rc == SQLITE_ROW) return true;
      if (rc != SQLITE_DONE) db_.fail();
      return false;
    }
    // The text is fetched before its byte count because the fetch may convert the value and change
    // its length. NULL becomes an empty string.
    std::string text(int column) const {
      const auto* p = sqlite3_column_text(st_, column);
      return p ? std::string(reinterpret_cast<const char*>(p),
                             static_cast<std::size_t>(sqlite3_column_bytes(st_, column)))
               : std::string();
    }
    long long integer(int column) const { return sqlite3_column_int64(st_, column); }

   private:
    ReadOnlyDb& db_;
    sqlite3_stmt* st_ = nullptr;
  };

  bool has_table(const char* name) {
    Query q(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    return q.bind(1, name).step();
  }

  // Call it right after the failing SQLite call: the connection keeps only the latest error.
  [[noreturn]] void fail() const { throw DatabaseError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), path_); }

 private:
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::string_view report_status_text(StoreStatus status) {
  switch (status) {
    case StoreStatus::kDone:
      return "已完成";
    case StoreStatus::kAbandoned:
      return "失败";
    case StoreStatus::kPending:
      break;
  }
  return "未完成";
}

std::optional<double> keep_rate(int parsed, int kept) {
  // Guards the division and rejects negative counts. The 100.0 below makes it floating point, so 3
  // kept of 8 parsed gives 37.5.
  if (parsed <= 0) return std::nullopt;
  return 100.0 * kept / parsed;
}

std::string keep_rate_text(int parsed, int kept) {
  const std::optional<double> rate = keep_rate(parsed, kept);
  if (!rate) return "—";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", *rate);
  return buf;
}

// The order must follow REPORT_HEADERS and ReportColumn, as cells are matched by position. A
// skipped store shows SKIPPED_NOTE in place of its own note.
std::array<std::string, 11> report_cells(const RunStoreRow& row) {
  return {row.url,
          std::string(report_status_text(row.status)),
          std::to_string(row.pages),
          std::to_string(row.parsed),
          std::to_string(row.kept),
          keep_rate_text(row.parsed, row.kept),
          std::to_string(row.dropped.price),
          std::to_string(row.dropped.shipping),
          std::to_string(row.dropped.sold),
          std::to_string(row.dropped.category),
          row.skipped ? std::string(SKIPPED_NOTE) : row.note};
}

std::optional<StoreReport> load_store_report(const std::filesystem::path& db_path, double busy_timeout) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!std::filesystem::is_regular_file(db_path, ec)) return std::nullopt;
  ReadOnlyDb db(db_path, busy_timeout);
  if (!db.has_table("runs")) return std::nullopt;
  StoreReport report;
  {
    // Newest means the highest rowid, not the latest started_at. The enclosing block finalizes
    // this statement before the next ones run.
    ReadOnlyDb::Query q(db, "SELECT run_id, csv_path, started_at, finished_at FROM runs ORDER BY rowid DESC LIMIT 1");
    if (!q.step()) return std::nullopt;
    report.run = {q.text(0), q.text(1), q.text(2), q.text(3)};
  }
  if (db.has_table("run_stores")) {
    const std::string sql =
        std::string("SELECT ") + RUN_STORE_COLUMNS + " FROM run_stores WHERE run_id = ? ORDER BY rowid";
    ReadOnlyDb::Query q(db, sql.c_str());
    q.bind(1, report.run.run_id);
    while (q.step()) report.rows.push_back(run_store_from_columns(q));
  }
  if (db.has_table("product_history")) {
    // Counts products whose product row and history row both carry this run's id. ?1 appears twice
    // but is bound once.
    ReadOnlyDb::Query q(db,
                        "SELECT COUNT(*) FROM products p JOIN product_history h ON h.link = p.link "
                        "WHERE p.run_id = ?1 AND h.run_id = ?1");
    q.bind(1, report.run.run_id);
    if (q.step()) report.new_products = q.integer(0);
  }
  return report;
}

}  // namespace sg::core
