/*
 * Keeps the stores, runs and products of a harvest in one SQLite file. Opening creates the tables,
 * upgrades an older file and fills the link history, in that order. Writing methods open a Batch,
 * take cached statements by their SQL text, bind, step and commit; leaving a Batch without a
 * commit undoes it. Batches nest, and notices queued meanwhile run once the outermost has
 * committed. run_id_ ties the methods together: it stamps new rows and filters reads, while an
 * empty one widens the product listings and counts to the whole table and skips the run_stores
 * updates.
 */
#include "core/store/storage.h"

#include <sqlite3.h>

#include <memory>

#include <utility>

#include "core/base/logging.h"
#include "core/base/text.h"
#include "core/base/utils.h"

namespace sg::core {
namespace {

// Every column NOT NULL, texts defaulting to ''. The run index is created by
// migrate(), after an older `products` table has got its `run_id` column;
// creating it here would make such a database fail to open.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS products (
  link           TEXT NOT NULL PRIMARY KEY,
  run_id         TEXT NOT NULL DEFAULT '',
  store_url      TEXT NOT NULL DEFAULT '',
  title          TEXT NOT NULL DEFAULT '',
  category       TEXT NOT NULL DEFAULT '',
  discount_price TEXT NOT NULL DEFAULT '',
  original_price TEXT NOT NULL DEFAULT '',
  sold           TEXT NOT NULL DEFAULT '',
  shipping       TEXT NOT NULL DEFAULT '',
  image          TEXT NOT NULL DEFAULT '',
  first_seen_at  TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS stores (
  url          TEXT NOT NULL PRIMARY KEY,
  status       TEXT NOT NULL DEFAULT 'pending',
  pages_done   INTEGER NOT NULL DEFAULT 0,
  parsed_total INTEGER NOT NULL DEFAULT 0,
  kept_total   INTEGER NOT NULL DEFAULT 0,
  last_page    INTEGER NOT NULL DEFAULT 0,
  note         TEXT NOT NULL DEFAULT '',
  updated_at   TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS runs (
  run_id      TEXT NOT NULL PRIMARY KEY,
  csv_path    TEXT NOT NULL DEFAULT '',
  started_at  TEXT NOT NULL DEFAULT '',
  finished_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS run_stores (
  run_id         TEXT NOT NULL,
  url            TEXT NOT NULL,
  status         TEXT NOT NULL DEFAULT 'pending',
  pages          INTEGER NOT NULL DEFAULT 0,
  parsed         INTEGER NOT NULL DEFAULT 0,
  kept           INTEGER NOT NULL DEFAULT 0,
  drop_price     INTEGER NOT NULL DEFAULT 0,
  drop_shipping  INTEGER NOT NULL DEFAULT 0,
  drop_sold      INTEGER NOT NULL DEFAULT 0,
  drop_category  INTEGER NOT NULL DEFAULT 0,
  note           TEXT NOT NULL DEFAULT '',
  skipped        INTEGER NOT NULL DEFAULT 0,
  updated_at     TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, url)
);
CREATE INDEX IF NOT EXISTS idx_products_store ON products(store_url);
)sql";

// Every link ever harvested, never pruned; kept by its link alone (no row id:
// one tree less to write on every page). Made by create_history(), which
// fills it from the products already there when it is new, so that an older
// database does not read all its products as new after the upgrade.
constexpr const char* kHistorySchema = R"sql(
CREATE TABLE product_history (
  link          TEXT NOT NULL PRIMARY KEY,
  store_url     TEXT NOT NULL DEFAULT '',
  run_id        TEXT NOT NULL DEFAULT '',
  first_seen_at TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
INSERT OR IGNORE INTO product_history (link, store_url, run_id, first_seen_at)
  SELECT link, store_url, run_id, first_seen_at FROM products ORDER BY rowid;
CREATE INDEX idx_history_store ON product_history(store_url);
)sql";

// SQLite's last failure on `db`, naming the database file.
DatabaseError last_error(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return DatabaseError(
      sqlite3_extended_errcode(db), sqlite3_errmsg(db),
      file ? std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(file))) : std::filesystem::path());
}

// The order is a contract with row_to_state, which reads these columns by index: url is 0 and
// updated_at is 7. A column added or moved here has to be moved there too.
constexpr const char* kStoreColumns = "url, status, pages_done, parsed_total, kept_total, last_page, note, updated_at";
constexpr const char* kRunColumns = "run_id, csv_path, started_at, finished_at";
// The Product record's order.
constexpr const char* kProductColumns = "title, category, discount_price, original_price, sold, shipping, link, image";

}  // namespace

// A prepared statement, kept for the connection's lifetime.
class StoreRepo::Statement {
 public:
  // Compiles once and marks the statement as long-lived, because statement() keeps it for reuse. A
  // failed prepare leaves stmt_ null, so throwing from here leaks nothing although the destructor
  // does not run.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK) {
      throw last_error(db);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Texts are bound without a copy: they must outlive the statement's use,
  // which ends with reset().
  Statement& bind(int index, std::string_view value) {
    // A null pointer would bind SQL NULL, never wanted here.
    const char* data = value.data() ? value.data() : "";
    check(sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()), SQLITE_STATIC));
    return *this;
  }
  Statement& bind(int index, long long value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }

  // True when a row is ready, false when the statement has run to its end.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    check(rc);
    return false;
  }

  std::string text(int column) const {
    // The text is fetched before its byte count because sqlite3_column_bytes reports the size of
    // the converted form. The count keeps embedded zero bytes, and the copy outlives the next step
    // or reset, which ends the column pointer.
    const auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  long long integer(int column) const { return sqlite3_column_int64(stmt_, column); }

  // Ends a use of the statement however the use ends, so that no statement
  // keeps a read lock on the file between operations.
  struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
  };

  // Ends the current use: releases the statement's read lock and drops the
  // bound values.
  void reset() {
    // sqlite3_reset repeats the error of the last step, which has been thrown already, so its
    // result is ignored. It leaves bindings in place; clearing them drops the pointers to the
    // caller's texts before these go away.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw last_error(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

namespace {

StoreState row_to_state(const auto& st) {
  StoreState s;
  s.url = st.text(0);
  // A status text this code does not know reads as pending rather than failing the whole listing.
  s.status = enum_from_text(STORE_STATUS_TEXTS, st.text(1)).value_or(STATUS_PENDING);
  s.pages_done = static_cast<int>(st.integer(2));
  s.parsed_total = static_cast<int>(st.integer(3));
  s.kept_total = static_cast<int>(st.integer(4));
  s.last_page = static_cast<int>(st.integer(5));
  s.note = st.text(6);
  s.updated_at = st.text(7);
  return s;
}

RunRecord row_to_run(const auto& st) { return RunRecord{st.text(0), st.text(1), st.text(2), st.text(3)}; }

Product row_to_product(const auto& st) {
  Product p;
  for (int i = 0; i < static_cast<int>(PRODUCT_FIELDS.size()); ++i) {
    // Field i is column i, so each query read through this function has to select the product
    // columns first and in kProductColumns' order; further columns, such as a rowid or store URL,
    // may follow.
    p.field(static_cast<std::size_t>(i)) = st.text(i);
  }
  return p;
}

}  // namespace

DatabaseError::Cause DatabaseError::cause() const {
  // Extended codes keep the primary code in the low byte. SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY, so it counts as locked with no case of its own.
  switch (code_ & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Cause::kLocked;
    case SQLITE_NOTADB:
      return Cause::kNotADatabase;
    case SQLITE_CORRUPT:
      return Cause::kCorrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return Cause::kCannotWrite;
    default:
      return Cause::kOther;
  }
}

// ---- Lifetime -----------------------------------------------------------------

StoreRepo::StoreRepo(std::filesystem::path db_path, std::string run_id, double busy_timeout)
    : db_path_(std::move(db_path)), run_id_(std::move(run_id)) {
  const auto parent = db_path_.parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent)) {
    std::filesystem::create_directories(parent);
  }
  const std::u8string name = db_path_.u8string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  // A failed open usually still hands back a handle. The error is built before the close because
  // sqlite3_errmsg's text belongs to that handle; without a handle, the text comes from the code
  // alone.
  if (rc != SQLITE_OK) {
    DatabaseError error(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), db_path_);
    sqlite3_close_v2(db);
    throw error;
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  // The timeout comes in seconds and SQLite wants milliseconds: 2.5 becomes 2500. It is set before
  // init_db, whose writes may already have to wait for another program.
  sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout * 1000));
  try {
    init_db();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the connection is
    // closed here.
    close();
    throw;
  }
}

StoreRepo::~StoreRepo() { close(); }

void StoreRepo::init_db() {
  // Order matters: create_history() copies the run_id column of products, which a table from
  // before runs existed has only after migrate().
  exec(kSchema);
  migrate();
  create_history();
}

void StoreRepo::create_history() {
  auto exists = [this] {
    Statement& st = statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'product_history'");
    Statement::ResetOnExit done{st};
    return st.step();
  };
  if (exists()) return;
  // The batch makes the table and its filling one step. Were the table left behind unfilled, the
  // next open would find it and skip the filling for good. The early return below leaves the batch
  // uncommitted, so it rolls back.
  Batch batch(*this);
  // Looked at again under the write lock: another program may have made it
  // in the meantime.
  if (exists()) return;
  exec(kHistorySchema);
  batch.commit();
}

void StoreRepo::migrate() {
  // A `products` table from before runs existed lacks `run_id`: adding it
  // with '' makes every old row a legacy row.
  try {
    Statement& st = statement("PRAGMA table_info(products)");
    Statement::ResetOnExit done{st};
    bool has_columns = false;
    bool has_run_id = false;
    while (st.step()) {
      has_columns = true;
      if (st.text(1) == "run_id") has_run_id = true;
    }
    if (has_columns && !has_run_id) {
      exec("ALTER TABLE products ADD COLUMN run_id TEXT NOT NULL DEFAULT ''");
    }
  } catch (const DatabaseError&) {
    // The index below still gets its try; without the column it fails and
    // says so.
  }
  try {
    exec("CREATE INDEX IF NOT EXISTS idx_products_run ON products(run_id)");
  } catch (const DatabaseError& e) {
    get_logger("storage")->warn("创建 run_id 索引失败（不影响使用）：{}", e.what());
  }
}

void StoreRepo::close() noexcept {
  if (!db_) return;
  // Finalizing the cached statements first lets the connection really close: sqlite3_close_v2
  // keeps a handle alive while statements on it remain.
  statements_.clear();
  // Outside a batch nothing is pending; inside one, the batch is all or
  // nothing, so what it wrote so far is dropped rather than committed.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  // With the depth at zero, a Batch that outlives the connection finds nothing to do in
  // rollback(). Queued notices are dropped unrun, since their batch never committed.
  batch_depth_ = 0;
  notices_.clear();
  notice_marks_.clear();
}

sqlite3* StoreRepo::connection() const {
  if (!db_) throw DatabaseError(SQLITE_MISUSE, "Cannot operate on a closed database.", db_path_);
  return db_;
}

void StoreRepo::fail() const { throw last_error(db_); }

void StoreRepo::exec(const char* sql) {
  if (sqlite3_exec(connection(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

// The SQL text is the key, so equal text means the same Statement object: one use has to be reset
// before the same query starts again. Text built at run time adds one entry per distinct form,
// which stays a small number because values are bound rather than pasted in.
StoreRepo::Statement& StoreRepo::statement(const std::string& sql) {
  sqlite3* db = connection();
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    it = statements_.emplace(sql, std::make_unique<Statement>(db, sql)).first;
  }
  return *it->second;
}

// ---- Transactions ---------------------------------------------------------------
//
// The outermost scope is a real transaction, taken with the write lock at
// once (BEGIN IMMEDIATE) so that a competing writer is waited for up front
// instead of failing halfway; inner scopes are savepoints.

void StoreRepo::begin() {
  sqlite3* db = connection();
  if (batch_depth_ == 0) {
    exec("BEGIN IMMEDIATE");
  } else {
    // SQLite ends a transaction by itself after some failures (a full disk,
    // for one). A savepoint would then silently start a fresh transaction
    // and commit on its own, tearing the batch apart.
    if (sqlite3_get_autocommit(db)) {
      throw DatabaseError(SQLITE_ABORT, "the batch's transaction was rolled back", db_path_);
    }
    // Nested levels reuse the name `batch`: SQLite applies RELEASE and ROLLBACK TO to the
    // innermost savepoint of that name, which is the scope being ended.
    exec("SAVEPOINT batch");
  }
  // Counted only after the SQL succeeded. If it throws, the Batch constructor fails, its
  // destructor does not run, and no rollback() comes for a scope that never opened.
  ++batch_depth_;
  // Remembers how many notices were queued on entry, so that rollback() can drop just this
  // scope's. With one notice queued outside, an inner scope marks 1; if it queues two more and
  // rolls back, the list shrinks from 3 to 1.
  notice_marks_.push_back(notices_.size());
}

void StoreRepo::commit() {
  sqlite3* db = connection();
  if (batch_depth_ == 1) {
    exec("COMMIT");
  } else {
    if (sqlite3_get_autocommit(db)) {
      throw DatabaseError(SQLITE_ABORT, "the batch's transaction was rolled back", db_path_);
    }
    exec("RELEASE batch");
  }
  // Reached only when the SQL went through. After a failed COMMIT the depth and mark are still in
  // place, and the Batch destructor uses them to roll back.
  --batch_depth_;
  notice_marks_.pop_back();
  if (batch_depth_ == 0) run_notices();
}

void StoreRepo::rollback() noexcept {
  if (batch_depth_ == 0) return;
  // The bookkeeping is undone first, even when SQLite has already ended the transaction itself;
  // otherwise the next begin() would take itself for a nested scope.
  --batch_depth_;
  notices_.resize(notice_marks_.back());
  notice_marks_.pop_back();
  if (!db_ || sqlite3_get_autocommit(db_)) return;  // nothing left to undo
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE has to follow for
  // the enclosing scope to be the innermost again.
  const char* sql = batch_depth_ == 0 ? "ROLLBACK" : "ROLLBACK TO batch; RELEASE batch";
  sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

void StoreRepo::after_commit(std::function<void()> notice) {
  // Outside a batch there is no commit to wait for, and the notice's exception reaches the caller,
  // unlike those run by run_notices().
  if (batch_depth_ == 0) {
    notice();
    return;
  }
  notices_.push_back(std::move(notice));
}

void StoreRepo::run_notices() noexcept {
  std::vector<std::function<void()>> ready;
  // Swapped out first, so that a notice which opens a batch and queues more cannot change the list
  // being walked.
  ready.swap(notices_);
  for (auto& notice : ready) {
    try {
      notice();
    } catch (...) {
      // A listener's failure must not turn a committed page into a failed one.
    }
  }
}

StoreRepo::Batch::Batch(StoreRepo& repo) : repo_(repo) { repo_.begin(); }

StoreRepo::Batch::~Batch() {
  // Also rolls back after a commit() that threw, because done_ is set only on success.
  if (!done_) repo_.rollback();
}

void StoreRepo::Batch::commit() {
  if (done_) return;
  repo_.commit();
  done_ = true;
}

// ---- Stores -------------------------------------------------------------------

void StoreRepo::upsert_store(const std::string& url, StoreStatus status) {
  // Held in a variable because bind() keeps only a pointer: the text has to live until ResetOnExit
  // has run. Both rows get the same time.
  const std::string now = now_iso();
  Batch batch(*this);
  {
    // A known store keeps its status and counters; `status` counts only for a new row. The run's
    // row starts from the table default, pending.
    Statement& st = statement("INSERT OR IGNORE INTO stores (url, status, updated_at) VALUES (?, ?, ?)");
    Statement::ResetOnExit done{st};
    st.bind(1, url).bind(2, to_text(status)).bind(3, now).step();
  }
  if (!run_id_.empty()) {
    Statement& st = statement("INSERT OR IGNORE INTO run_stores (run_id, url, updated_at) VALUES (?, ?, ?)");
    Statement::ResetOnExit done{st};
    st.bind(1, run_id_).bind(2, url).bind(3, now).step();
  }
  batch.commit();
}

std::optional<StoreState> StoreRepo::get_store(const std::string& url) {
  Statement& st = statement(std::string("SELECT ") + kStoreColumns + " FROM stores WHERE url = ?");
  Statement::ResetOnExit done{st};
  st.bind(1, url);
  if (!st.step()) return std::nullopt;
  // The record is copied out before `done` resets the statement, which is why returning straight
  // from the row works.
  return row_to_state(st);
}

void StoreRepo::update_store(const std::string& url, const StoreUpdate& fields) {
  if (fields.empty()) return;
  std::string sql = "UPDATE stores SET ";
  // Only the fields that are set enter the statement, and the binds below have to test them in the
  // same order. With status and note set it reads "SET status = ?, note = ?, updated_at = ? WHERE
  // url = ?", bound 1 to 4. The closing updated_at also absorbs the last field's comma.
  auto column = [&sql](const char* name) { sql.append(name).append(" = ?, "); };
  if (fields.status) column("status");
  if (fields.pages_done) column("pages_done");
  if (fields.parsed_total) column("parsed_total");
  if (fields.kept_total) column("kept_total");
  if (fields.last_page) column("last_page");
  if (fields.note) column("note");
  sql += "updated_at = ? WHERE url = ?";

  const std::string now = now_iso();
  Batch batch(*this);
  {
    Statement& st = statement(sql);
    Statement::ResetOnExit done{st};
    int i = 0;
    if (fields.status) st.bind(++i, to_text(*fields.status));
    if (fields.pages_done) st.bind(++i, static_cast<long long>(*fields.pages_done));
    if (fields.parsed_total) st.bind(++i, static_cast<long long>(*fields.parsed_total));
    if (fields.kept_total) st.bind(++i, static_cast<long long>(*fields.kept_total));
    if (fields.last_page) st.bind(++i, static_cast<long long>(*fields.last_page));
    if (fields.note) st.bind(++i, *fields.note);
    st.bind(++i, now);
    st.bind(++i, url);
    st.step();
  }
  // Only status and note are mirrored to the run's row; its counters are added up page by page in
  // record_run_page. Both updates share the batch, so a failure leaves neither table changed.
  if (!run_id_.empty() && (fields.status || fields.note)) {
    std::string run_sql = "UPDATE run_stores SET ";
    if (fields.status) run_sql += "status = ?, ";
    if (fields.note) run_sql += "note = ?, ";
    run_sql += "updated_at = ? WHERE run_id = ? AND url = ?";
    Statement& st = statement(run_sql);
    Statement::ResetOnExit done{st};
    int i = 0;
    if (fields.status) st.bind(++i, to_text(*fields.status));
    if (fields.note) st.bind(++i, *fields.note);
    st.bind(++i, now);
    st.bind(++i, run_id_);
    st.bind(++i, url);
    st.step();
  }
  batch.commit();
}

std::vector<StoreState> StoreRepo::list_stores() {
  Statement& st = statement(std::string("SELECT ") + kStoreColumns + " FROM stores ORDER BY rowid");
  Statement::ResetOnExit done{st};
  std::vector<StoreState> out;
  while (st.step()) out.push_back(row_to_state(st));
  return out;
}

void StoreRepo::reset_store(const std::string& url) {
  const std::string now = now_iso();
  Batch batch(*this);
  {
    // Clears only the store's overall progress. Its run_stores row and its stored products stay,
    // and an unknown url changes nothing.
    Statement& st = statement(
        "UPDATE stores SET status = ?, pages_done = 0, parsed_total = 0, kept_total = 0, "
        "last_page = 0, note = '', updated_at = ? WHERE url = ?");
    Statement::ResetOnExit done{st};
    st.bind(1, to_text(STATUS_PENDING)).bind(2, now).bind(3, url).step();
  }
  batch.commit();
}

std::vector<StoreState> StoreRepo::list_failed_stores() {
  std::string sql = std::string("SELECT ") + kStoreColumns + " FROM stores WHERE status IN (";
  // One placeholder per failed status: three would give "?, ?, ?". The bind loop walks the same
  // array and adds 1 because SQLite counts parameters from 1.
  for (std::size_t i = 0; i < FAILED_STATUSES.size(); ++i) sql += i ? ", ?" : "?";
  sql += ") ORDER BY rowid";
  Statement& st = statement(sql);
  Statement::ResetOnExit done{st};
  for (std::size_t i = 0; i < FAILED_STATUSES.size(); ++i) {
    st.bind(static_cast<int>(i + 1), to_text(FAILED_STATUSES[i]));
  }
  std::vector<StoreState> out;
  while (st.step()) out.push_back(row_to_state(st));
  return out;
}

namespace {

// "file:" URI of a local path for a read-only open; the characters a URI
// gives a meaning are escaped.
std::string read_only_uri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (char c : path.generic_u8string()) {
    // '%' is escaped as well, or a name containing "%41" would be decoded to "A". As an example,
    // '#' is 0x23, whose high and low halves pick '2' and '3', giving "%23".
    if (c == '%' || c == '?' || c == '#') {
      static const char* hex = "0123456789ABCDEF";
      uri += '%';
      uri += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      uri += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro";
}

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

}  // namespace

// Opens a connection of its own without init_db(), so reading neither creates nor upgrades a
// database: a missing file or stores table ends in a DatabaseError. Rows come latest update first,
// unlike list_failed_stores, which keeps insertion order.
std::vector<StoreState> StoreRepo::read_failed_stores(const std::filesystem::path& db_path, double busy_timeout) {
  sqlite3* opened = nullptr;
  const int rc =
      sqlite3_open_v2(read_only_uri(db_path).c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  std::unique_ptr<sqlite3, ConnectionCloser> db(opened);
  if (rc != SQLITE_OK) {
    throw DatabaseError(opened ? sqlite3_extended_errcode(opened) : rc,
                        opened ? sqlite3_errmsg(opened) : sqlite3_errstr(rc), db_path);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), static_cast<int>(busy_timeout * 1000));
  std::string sql = std::string("SELECT ") + kStoreColumns + " FROM stores WHERE status IN (";
  for (std::size_t i = 0; i < FAILED_STATUSES.size(); ++i) sql += i ? ", ?" : "?";
  sql += ") ORDER BY updated_at DESC, rowid DESC";
  std::vector<StoreState> out;
  {
    // Built directly rather than through the cache, which belongs to an open StoreRepo, and
    // finalized at the end of this block, before the connection closes.
    Statement st(db.get(), sql);
    for (std::size_t i = 0; i < FAILED_STATUSES.size(); ++i) {
      st.bind(static_cast<int>(i + 1), to_text(FAILED_STATUSES[i]));
    }
    while (st.step()) out.push_back(row_to_state(st));
  }
  return out;
}

// ---- Runs -----------------------------------------------------------------------

void StoreRepo::start_run(const std::string& run_id, const std::string& csv_path) {
  // An empty id keeps the current one. From here on the other methods stamp and filter with this
  // id, so it has to be set before the run's stores are added.
  if (!run_id.empty()) run_id_ = run_id;
  const std::string now = now_iso();
  Batch batch(*this);
  {
    // An upsert, not a replace: the row keeps its place (latest_run) and times.
    Statement& st = statement(
        "INSERT INTO runs (run_id, csv_path, started_at) VALUES (?, ?, ?) "
        "ON CONFLICT(run_id) DO UPDATE SET csv_path = excluded.csv_path");
    Statement::ResetOnExit done{st};
    st.bind(1, run_id_).bind(2, csv_path).bind(3, now).step();
  }
  batch.commit();
}

void StoreRepo::finish_run(const std::string& run_id) {
  const std::string& target = run_id.empty() ? run_id_ : run_id;
  if (target.empty()) return;
  const std::string now = now_iso();
  Batch batch(*this);
  {
    Statement& st = statement("UPDATE runs SET finished_at = ? WHERE run_id = ?");
    Statement::ResetOnExit done{st};
    st.bind(1, now).bind(2, target).step();
  }
  batch.commit();
}

std::optional<RunRecord> StoreRepo::get_run(const std::string& run_id) {
  Statement& st = statement(std::string("SELECT ") + kRunColumns + " FROM runs WHERE run_id = ?");
  Statement::ResetOnExit done{st};
  st.bind(1, run_id);
  if (!st.step()) return std::nullopt;
  return row_to_run(st);
}

std::optional<RunRecord> StoreRepo::latest_run() {
  // Latest by insertion: starting a known run again does not make it the latest.
  Statement& st = statement(std::string("SELECT ") + kRunColumns + " FROM runs ORDER BY rowid DESC LIMIT 1");
  Statement::ResetOnExit done{st};
  if (!st.step()) return std::nullopt;
  return row_to_run(st);
}

long long StoreRepo::prune_other_runs() {
  if (run_id_.empty()) return 0;
  long long deleted = 0;
  Batch batch(*this);
  {
    // Legacy rows, whose run_id is empty, stay. So does product_history, which lets new_products()
    // tell a link first seen by a pruned run from a new one.
    Statement& st = statement("DELETE FROM products WHERE run_id <> ? AND run_id <> ''");
    Statement::ResetOnExit done{st};
    st.bind(1, run_id_).step();
    // Read before the next DELETE, which would replace the count; the result covers products only.
    deleted = sqlite3_changes64(db_);
  }
  {
    Statement& st = statement("DELETE FROM run_stores WHERE run_id <> ?");
    Statement::ResetOnExit done{st};
    st.bind(1, run_id_).step();
  }
  batch.commit();
  return deleted;
}

long long StoreRepo::count_legacy_products() {
  Statement& st = statement("SELECT COUNT(*) FROM products WHERE run_id = ''");
  Statement::ResetOnExit done{st};
  return st.step() ? st.integer(0) : 0;
}

// ---- Products -------------------------------------------------------------------

int StoreRepo::save_products(const std::vector<Product>& products, const std::string& store_url) {
  const std::string now = now_iso();
  int inserted = 0;
  Batch batch(*this);
  {
    // OR IGNORE: a link stored before, by any run or as a legacy row, keeps
    // its row untouched.
    Statement& st = statement(
        "INSERT OR IGNORE INTO products (link, run_id, store_url, title, category, "
        "discount_price, original_price, sold, shipping, image, first_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Product& p : products) {
      const std::string_view link = text::strip(p.link);
      if (link.empty()) continue;
      // Declared inside the loop, so the statement is reset after each product; it has to be
      // before new values can be bound.
      Statement::ResetOnExit done{st};
      st.bind(1, link).bind(2, run_id_).bind(3, store_url);
      st.bind(4, p.title).bind(5, p.category).bind(6, p.discountPrice).bind(7, p.originalPrice);
      st.bind(8, p.sold).bind(9, p.shipping).bind(10, p.image).bind(11, now);
      st.step();
      // Adds 1 for a new row and 0 for an ignored duplicate: three products of which one link is
      // known return 2.
      inserted += sqlite3_changes(db_);
    }
  }
  batch.commit();
  return inserted;
}

std::vector<Product> StoreRepo::iter_products(const std::string& store_url) {
  // Each filter is present only when its value is, and the binds repeat the same tests. With a run
  // but no store the query ends in "WHERE run_id = ? ORDER BY rowid"; with neither it returns the
  // whole table.
  std::string sql = std::string("SELECT ") + kProductColumns + " FROM products";
  const bool by_run = !run_id_.empty();
  const bool by_store = !store_url.empty();
  if (by_run || by_store) sql += " WHERE ";
  if (by_run) sql += "run_id = ?";
  if (by_run && by_store) sql += " AND ";
  if (by_store) sql += "store_url = ?";
  sql += " ORDER BY rowid";

  Statement& st = statement(sql);
  Statement::ResetOnExit done{st};
  int i = 0;
  if (by_run) st.bind(++i, run_id_);
  if (by_store) st.bind(++i, store_url);
  std::vector<Product> out;
  while (st.step()) out.push_back(row_to_product(st));
  return out;
}

ProductsSince StoreRepo::products_since(long long after_row) {
  // Through the run index, whose entries end in the row id: a seek, not a
  // scan of the rows exported before.
  Statement& st = statement(std::string("SELECT ") + kProductColumns + ", rowid FROM products WHERE " +
                            (run_id_.empty() ? "" : "run_id = ? AND ") + "rowid > ? ORDER BY rowid");
  Statement::ResetOnExit done{st};
  int i = 0;
  if (!run_id_.empty()) st.bind(++i, run_id_);
  st.bind(++i, after_row);
  ProductsSince out;
  // With nothing new the caller gets its own position back and can pass it again next time. 0
  // starts from the first product, as SQLite numbers rows from 1.
  out.last_row = after_row;
  constexpr int kRowColumn = static_cast<int>(PRODUCT_FIELDS.size());
  while (st.step()) {
    out.products.push_back(row_to_product(st));
    out.last_row = st.integer(kRowColumn);
  }
  return out;
}

long long StoreRepo::count_products() {
  Statement& st =
      statement(run_id_.empty() ? "SELECT COUNT(*) FROM products" : "SELECT COUNT(*) FROM products WHERE run_id = ?");
  Statement::ResetOnExit done{st};
  if (!run_id_.empty()) st.bind(1, run_id_);
  return st.step() ? st.integer(0) : 0;
}

// ---- What a run was worth, and what it saw first --------------------------------

void StoreRepo::record_run_page(const std::string& store_url, int parsed, int kept, const DropCounts& dropped,
                                const std::vector<Product>& kept_products) {
  if (run_id_.empty()) return;
  const std::string now = now_iso();
  Batch batch(*this);
  {
    // Adds to the row upsert_store() made for this run and store; without that row the UPDATE
    // matches nothing and the page goes uncounted. Calling twice for one page counts it twice.
    Statement& st = statement(
        "UPDATE run_stores SET pages = pages + 1, parsed = parsed + ?, kept = kept + ?, "
        "drop_price = drop_price + ?, drop_shipping = drop_shipping + ?, drop_sold = drop_sold + ?, "
        "drop_category = drop_category + ?, updated_at = ? WHERE run_id = ? AND url = ?");
    Statement::ResetOnExit done{st};
    st.bind(1, static_cast<long long>(parsed)).bind(2, static_cast<long long>(kept));
    st.bind(3, static_cast<long long>(dropped.price)).bind(4, static_cast<long long>(dropped.shipping));
    st.bind(5, static_cast<long long>(dropped.sold)).bind(6, static_cast<long long>(dropped.category));
    st.bind(7, now).bind(8, run_id_).bind(9, store_url).step();
  }
  {
    // A link already in the history keeps its first run and time. That first run is what
    // new_products() compares with.
    Statement& st =
        statement("INSERT OR IGNORE INTO product_history (link, store_url, run_id, first_seen_at) VALUES (?, ?, ?, ?)");
    for (const Product& p : kept_products) {
      // The link as save_products stores it.
      const std::string_view link = text::strip(p.link);
      if (link.empty()) continue;
      Statement::ResetOnExit done{st};
      st.bind(1, link).bind(2, store_url).bind(3, run_id_).bind(4, now).step();
    }
  }
  batch.commit();
}

void StoreRepo::mark_store_skipped(const std::string& store_url) {
  if (run_id_.empty()) return;
  const std::string now = now_iso();
  Batch batch(*this);
  {
    // The skip is noted for this run only; the store's row in `stores` keeps its status.
    Statement& st =
        statement("UPDATE run_stores SET status = ?, skipped = 1, updated_at = ? WHERE run_id = ? AND url = ?");
    Statement::ResetOnExit done{st};
    st.bind(1, to_text(STATUS_DONE)).bind(2, now).bind(3, run_id_).bind(4, store_url).step();
  }
  batch.commit();
}

std::vector<RunStoreRow> StoreRepo::list_run_stores(const std::string& run_id) {
  Statement& st =
      statement(std::string("SELECT ") + RUN_STORE_COLUMNS + " FROM run_stores WHERE run_id = ? ORDER BY rowid");
  Statement::ResetOnExit done{st};
  st.bind(1, run_id);
  std::vector<RunStoreRow> out;
  while (st.step()) out.push_back(run_store_from_columns(st));
  return out;
}

NewProducts StoreRepo::new_products() {
  NewProducts out;
  if (run_id_.empty()) return out;
  std::vector<std::string> stores;  // of each product, in the same order
  {
    // A product is new when both tables name this run. If run A first saw a link, was pruned, and
    // run B stores it again, products says B but the history still says A, so the link is left
    // out.
    Statement& st = statement(
        "SELECT p.title, p.category, p.discount_price, p.original_price, p.sold, p.shipping, p.link, "
        "p.image, p.store_url FROM products p JOIN product_history h ON h.link = p.link "
        "WHERE p.run_id = ? AND h.run_id = ? ORDER BY p.rowid");
    Statement::ResetOnExit done{st};
    st.bind(1, run_id_).bind(2, run_id_);
    while (st.step()) {
      out.products.push_back(row_to_product(st));
      stores.push_back(st.text(8));
    }
  }
  // A store counts as harvested before when its history holds a link from another run, legacy rows
  // with an empty run_id included.
  Statement& seen_before =
      statement("SELECT EXISTS (SELECT 1 FROM product_history WHERE store_url = ? AND run_id <> ?)");
  std::unordered_map<std::string, std::size_t> first_index;  // store -> its place in first_harvests
  // Caches the answer, so the history is queried once per store, not once per product.
  std::unordered_map<std::string, bool> known;
  for (const std::string& store : stores) {
    auto it = known.find(store);
    if (it == known.end()) {
      Statement::ResetOnExit done{seen_before};
      seen_before.bind(1, store).bind(2, run_id_);
      it = known.emplace(store, seen_before.step() && seen_before.integer(0) != 0).first;
    }
    if (it->second) continue;
    // emplace keeps an existing place and inserts only for a store not met yet. For first-time
    // stores A, B, A it gives places 0, 1, 0, and first_harvests ends as A with 2 and B with 1.
    auto [place, added] = first_index.emplace(store, out.first_harvests.size());
    if (added) out.first_harvests.push_back({store, 0});
    ++out.first_harvests[place->second].count;
  }
  return out;
}

}  // namespace sg::core
