// The harvest database: one SQLite file holding the current run's products,
// every store's progress (so that a store can be resumed after its last saved
// page) and the list of runs with their result files.
//
// StoreRepo is the only writer of that file. Every statement is prepared with
// bound parameters. Every writing operation commits before it returns, unless
// it runs inside a StoreRepo::Batch, which commits several operations at once
// (a page's products and its counters are then recorded together or not at
// all). SQLite's durable defaults are kept (rollback journal, synchronous
// FULL); a lock held by another connection is waited for up to a busy timeout,
// then reported as a DatabaseError.
//
// A repository and its connection belong to the thread that created them.
#ifndef SG_CORE_STORE_STORAGE_H_
#define SG_CORE_STORE_STORAGE_H_

#include <array>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/base/enum_text.h"
#include "core/base/filters.h"
#include "core/base/product.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sg::core {

// Where a store stands. "abandoned" is the failed status: given up by the
// prefilter, stopped, or met a block; offered for a retry.
enum class StoreStatus { kPending, kDone, kAbandoned };
// The texts of the `status` column.
inline constexpr std::array<EnumText<StoreStatus>, 3> STORE_STATUS_TEXTS = {
    {{StoreStatus::kPending, "pending"}, {StoreStatus::kDone, "done"}, {StoreStatus::kAbandoned, "abandoned"}}};
constexpr std::string_view to_text(StoreStatus status) { return enum_text(STORE_STATUS_TEXTS, status); }

inline constexpr StoreStatus STATUS_PENDING = StoreStatus::kPending;
inline constexpr StoreStatus STATUS_DONE = StoreStatus::kDone;
inline constexpr StoreStatus STATUS_ABANDONED = StoreStatus::kAbandoned;
// The statuses offered for a retry.
inline constexpr std::array<StoreStatus, 1> FAILED_STATUSES = {STATUS_ABANDONED};

// A failure reported by SQLite; what() is SQLite's own message.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message, std::filesystem::path file = {})
      : std::runtime_error(message), code_(code), file_(std::move(file)) {}
  // SQLite's extended result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
  int code() const { return code_; }
  // The code as a user can act on it: another program holds the file, the
  // file is no database or a damaged one, it (or its folder) cannot be
  // written or opened, or something else.
  enum class Cause { kLocked, kNotADatabase, kCorrupt, kCannotWrite, kOther };
  Cause cause() const;
  // The database file, when known.
  const std::filesystem::path& file() const { return file_; }

 private:
  int code_;
  std::filesystem::path file_;
};

// One row of `stores`: a store's saved progress.
struct StoreState {
  std::string url;
  StoreStatus status = STATUS_PENDING;  // a column text this program does not know reads as pending
  int pages_done = 0;
  int parsed_total = 0;
  int kept_total = 0;
  int last_page = 0;
  std::string note;
  std::string updated_at;

  bool operator==(const StoreState&) const = default;
};

// The fields update_store sets: exactly those that hold a value (a zero or an
// empty text counts as given).
struct StoreUpdate {
  std::optional<StoreStatus> status = {};
  std::optional<int> pages_done = {};
  std::optional<int> parsed_total = {};
  std::optional<int> kept_total = {};
  std::optional<int> last_page = {};
  std::optional<std::string> note = {};

  bool empty() const { return !status && !pages_done && !parsed_total && !kept_total && !last_page && !note; }
};

// One row of `runs`.
struct RunRecord {
  std::string run_id;
  std::string csv_path;
  std::string started_at;
  std::string finished_at;

  bool operator==(const RunRecord&) const = default;
};

// Products in insertion order and the row of the last one (the row asked
// from when there are none).
struct ProductsSince {
  std::vector<Product> products;
  long long last_row = 0;
};

// One row of `run_stores`: what one store was worth in one run. Its counters
// are this run's alone (a resumed store's earlier pages are not in them).
struct RunStoreRow {
  std::string url;
  StoreStatus status = STATUS_PENDING;  // as this run left the store
  int pages = 0;
  int parsed = 0;
  int kept = 0;
  DropCounts dropped;
  std::string note;
  bool skipped = false;  // done before this run began and not crawled again

  bool operator==(const RunStoreRow&) const = default;
};

// The columns of `run_stores` that make a RunStoreRow, in the order
// run_store_from_columns reads them.
inline constexpr const char* RUN_STORE_COLUMNS =
    "url, status, pages, parsed, kept, drop_price, drop_shipping, drop_sold, drop_category, note, skipped";
// A RunStoreRow from a query over RUN_STORE_COLUMNS: `q.text(i)` and
// `q.integer(i)` read column i.
template <typename Query>
RunStoreRow run_store_from_columns(const Query& q) {
  auto number = [&q](int i) { return static_cast<int>(q.integer(i)); };
  RunStoreRow r;
  r.url = q.text(0);
  r.status = enum_from_text(STORE_STATUS_TEXTS, q.text(1)).value_or(STATUS_PENDING);
  r.pages = number(2);
  r.parsed = number(3);
  r.kept = number(4);
  r.dropped = {number(5), number(6), number(7), number(8)};
  r.note = q.text(9);
  r.skipped = q.integer(10) != 0;
  return r;
}

// The products a run saw first, and the stores of those products that no
// earlier run had harvested (every product of such a store counts as new).
struct NewProducts {
  std::vector<Product> products;  // insertion order
  struct FirstHarvest {
    std::string store_url;
    long long count = 0;
  };
  std::vector<FirstHarvest> first_harvests;  // in the order their first product came
};

class StoreRepo {
 public:
  class Batch;

  // Creates the file's parent directories when missing, opens the database
  // and runs init_db. On any failure the connection is closed again and the
  // failure passes through (DatabaseError for SQLite's, filesystem_error for
  // the directory). An operation waits up to `busy_timeout` seconds for a
  // lock held by another connection, then fails with "database is locked".
  explicit StoreRepo(std::filesystem::path db_path, std::string run_id = "", double busy_timeout = DB_BUSY_TIMEOUT);
  // Closes the connection (see close()).
  virtual ~StoreRepo();

  StoreRepo(const StoreRepo&) = delete;
  StoreRepo& operator=(const StoreRepo&) = delete;

  // Creates the tables when missing, upgrades an older layout (a `products`
  // table without `run_id`: its rows become legacy rows) and makes sure the
  // run index exists. Idempotent.
  void init_db();

  // Closes the connection; never fails, closing twice is harmless. A batch
  // still open at that point is rolled back, never half committed. Every
  // later operation fails with DatabaseError.
  void close() noexcept;
  bool is_open() const { return db_ != nullptr; }

  const std::filesystem::path& db_path() const { return db_path_; }
  // The run whose products this repository sees; empty means every product.
  const std::string& run_id() const { return run_id_; }

  // ---- Stores ----

  // Registers a store with `status`; an existing row is left exactly as it is.
  // With a run id the store also gets its row of this run (run_stores), once.
  void upsert_store(const std::string& url, StoreStatus status = STATUS_PENDING);
  std::optional<StoreState> get_store(const std::string& url);
  // Sets the given fields and `updated_at` on the store's row. Nothing given:
  // nothing is written. A URL without a row changes nothing. A status or note
  // given is also set on the store's row of this run.
  virtual void update_store(const std::string& url, const StoreUpdate& fields);
  // Every store, in registration order.
  std::vector<StoreState> list_stores();
  // Back to "pending" with zero counters and an empty note.
  void reset_store(const std::string& url);
  // The stores whose status is one of FAILED_STATUSES, in registration order.
  std::vector<StoreState> list_failed_stores();
  // The same stores of the database at `db_path`, most recently updated
  // first, for a reader beside a running harvest: through a read-only
  // connection of its own (the file is never created, set up or changed)
  // that waits up to `busy_timeout` seconds for a writer's lock. Throws
  // DatabaseError (a missing file among them).
  static std::vector<StoreState> read_failed_stores(const std::filesystem::path& db_path,
                                                    double busy_timeout = DB_BUSY_TIMEOUT);

  // ---- Runs ----

  // Makes `run_id` (unless empty) this repository's run and records it; a run
  // recorded before keeps its start and finish times and gets the new path.
  void start_run(const std::string& run_id, const std::string& csv_path = "");
  // Stamps `finished_at` of the given run, else of this repository's run; no
  // run id at all: nothing happens.
  void finish_run(const std::string& run_id = "");
  std::optional<RunRecord> get_run(const std::string& run_id);
  // The run recorded last (a run recorded again keeps its place).
  std::optional<RunRecord> latest_run();
  // Deletes the products and the store rows (run_stores) of every other run
  // (legacy products stay) and returns how many products were deleted.
  // Without a run id: nothing, 0. The product history is never pruned.
  long long prune_other_runs();
  // Products that belong to no run (stored before runs existed).
  long long count_legacy_products();

  // ---- Products ----

  // Inserts the products with non-blank links (trimmed) under this run and
  // `store_url`, all with one timestamp; a link stored before (by any run) is
  // left as it was. Returns the number of rows inserted.
  virtual int save_products(const std::vector<Product>& products, const std::string& store_url = "");
  // This run's products (every product without a run id), optionally of one
  // store only, in insertion order.
  std::vector<Product> iter_products(const std::string& store_url = "");
  // This run's products (every product without a run id).
  long long count_products();
  // This run's products stored after the product row `after_row` (0: all of
  // them), in insertion order, with the row of the last one: a writer that
  // holds everything up to a row asks only for what came since. Rows only
  // grow, so the products of a later batch always come after that row.
  ProductsSince products_since(long long after_row);

  // ---- What a run was worth, and what it saw first ----

  // Adds one page to the store's row of this run: one page, its parsed and
  // kept counts and its drops by reason; and records the kept products'
  // links in the history of every link ever harvested (a link known before
  // keeps its first run). Meant for the page's batch, beside save_products.
  // Without a run id: nothing.
  void record_run_page(const std::string& store_url, int parsed, int kept, const DropCounts& dropped,
                       const std::vector<Product>& kept_products);
  // Marks the store's row of this run as skipped: done before, not crawled.
  void mark_store_skipped(const std::string& store_url);
  // The store rows of `run_id`, in registration order.
  std::vector<RunStoreRow> list_run_stores(const std::string& run_id);
  // This run's products whose links no earlier run had harvested.
  NewProducts new_products();

 protected:
  // Runs `notice` once what was just written is in the file: at once outside
  // a batch, else when the outermost batch commits. A batch that rolls back
  // drops the notices given inside it, so nobody hears of a write that a
  // failure or a kill could still undo. Notices must not throw.
  void after_commit(std::function<void()> notice);

 private:
  friend class Batch;
  class Statement;

  void migrate();
  void create_history();
  void exec(const char* sql);
  // The prepared statement for `sql`, reset and ready for binding.
  Statement& statement(const std::string& sql);
  sqlite3* connection() const;
  [[noreturn]] void fail() const;

  void begin();
  void commit();
  void rollback() noexcept;
  void run_notices() noexcept;

  std::filesystem::path db_path_;
  std::string run_id_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
  int batch_depth_ = 0;
  std::vector<std::function<void()>> notices_;  // waiting for the outermost commit
  std::vector<std::size_t> notice_marks_;       // notices_.size() where each open batch began
};

// A scope whose writes are committed together. Inside it the repository's
// writing operations do not commit on their own; commit() commits them all at
// once, and a batch left without commit() (an exception) rolls them all back.
// Batches nest: an inner one commits or rolls back only its own part, the
// outermost decides what reaches the file.
//
//   StoreRepo::Batch batch(repo);
//   repo.save_products(kept, store_url);
//   repo.update_store(store_url, {.pages_done = 3});
//   batch.commit();
class StoreRepo::Batch {
 public:
  explicit Batch(StoreRepo& repo);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Throws DatabaseError when the commit fails; the batch then rolls back
  // when it goes out of scope.
  void commit();

 private:
  StoreRepo& repo_;
  bool done_ = false;
};

}  // namespace sg::core

#endif  // SG_CORE_STORE_STORAGE_H_
