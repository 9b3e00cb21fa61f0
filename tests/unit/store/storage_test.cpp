#include "core/store/storage.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names a status code so; the store's own constant is meant here.
#undef STATUS_PENDING
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "unit/store/store_test_util.h"

namespace sg::core {
namespace {

using test::RawDb;
using test::TempDir;

const std::string kStore = "https://www.example.com/store/1";
const std::string kOtherStore = "https://www.example.com/store/2";

Product product(const std::string& link, const std::string& title = "Lamp") {
  return Product{title, "Home>Lighting", "$12.90", "$20.00", "31", "不包邮", link, "https://img.example.com/a.jpg"};
}

std::vector<std::string> links_of(const std::vector<Product>& products) {
  std::vector<std::string> out;
  for (const Product& p : products) out.push_back(p.link);
  return out;
}

// Files, sockets and the like this process holds open.
#ifdef _WIN32
int open_fd_count() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return static_cast<int>(n);
}
#else
int open_fd_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}
#endif

void create_old_layout(const std::filesystem::path& db) {
  RawDb raw(db);
  raw.exec(test::read_file(std::filesystem::path(SG_FIXTURES_DIR) / "store/old_layout.sql"));
}

TEST(StoreRepoOpen, CreatesDirectoriesSchemaAndIndexes) {
  TempDir dir;
  const auto db = dir / "a/b/harvest.db";
  { StoreRepo repo(db); }
  ASSERT_TRUE(std::filesystem::exists(db));
  RawDb raw(db);
  for (const char* index : {"idx_products_store", "idx_products_run"}) {
    EXPECT_EQ(raw.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                    "AND name = '") +
                        index + "'"),
              1)
        << index;
  }
  // Every column is NOT NULL: a NULL title is refused, a missing one is ''.
  EXPECT_THROW(raw.exec("INSERT INTO products (link, title) VALUES ('x', NULL)"), std::runtime_error);
  raw.exec("INSERT INTO stores (url) VALUES ('s')");
  EXPECT_EQ(raw.scalar("SELECT status || '|' || pages_done || '|' || note FROM stores"), "pending|0|");
}

TEST(StoreRepoOpen, MigratesTheOlderLayoutOnce) {
  TempDir dir;
  const auto db = dir / "old.db";
  create_old_layout(db);
  {
    StoreRepo repo(db);
    EXPECT_EQ(repo.count_legacy_products(), 3);
    EXPECT_EQ(repo.count_products(), 3);
    // The stores' progress survives the upgrade.
    auto store = repo.get_store(kOtherStore);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->status, STATUS_ABANDONED);
    EXPECT_EQ(store->last_page, 5);
    // Legacy rows stay out of a run's view and are never pruned.
    repo.start_run("r1");
    repo.save_products(
        {product("https://www.example.com/item/1001.html"), product("https://www.example.com/item/3001.html")}, kStore);
    EXPECT_EQ(links_of(repo.iter_products()), std::vector<std::string>{"https://www.example.com/item/3001.html"});
    EXPECT_EQ(repo.prune_other_runs(), 0);
  }
  RawDb raw(db);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM products WHERE run_id = ''"), 3);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_products_run'"), 1);
  const std::string schema = raw.scalar("SELECT group_concat(sql, ';') FROM sqlite_master");

  // A second open finds nothing to do.
  { StoreRepo again(db); }
  EXPECT_EQ(raw.scalar("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM products"), 4);
}

TEST(StoreRepoOpen, NotADatabaseFailsCleanlyWithoutLeakingTheConnection) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  test::write_file(db, std::string("this is a text file, not a database\n") + std::string(4096, 'x'));
  const int fds = open_fd_count();
  try {
    StoreRepo repo(db);
    FAIL() << "opened a text file as a database";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
    EXPECT_STREQ(e.what(), "file is not a database");
  }
  EXPECT_EQ(open_fd_count(), fds);
}

TEST(StoreRepoOpen, LockHeldTooLongIsADatabaseError) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  StoreRepo repo(db, "r1", /*busy_timeout=*/0.3);
  repo.upsert_store(kStore);

  RawDb other(db);
  other.exec("BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  try {
    repo.update_store(kStore, {.pages_done = 1});
    FAIL() << "wrote through another connection's exclusive lock";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    EXPECT_STREQ(e.what(), "database is locked");
  }
  // It waited for the lock before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_THROW(StoreRepo(db, "", 0.1), DatabaseError);

  // Once the lock is gone the same repository works on.
  other.exec("ROLLBACK");
  repo.update_store(kStore, {.pages_done = 1});
  EXPECT_EQ(repo.get_store(kStore)->pages_done, 1);
}

TEST(StoreRepoOpen, CloseIsIdempotentAndLaterUseFails) {
  TempDir dir;
  StoreRepo repo(dir / "harvest.db");
  repo.close();
  repo.close();
  EXPECT_FALSE(repo.is_open());
  EXPECT_THROW(repo.list_stores(), DatabaseError);
  EXPECT_THROW(repo.upsert_store(kStore), DatabaseError);
}

TEST(StoreRepoStores, UpsertKeepsAnExistingRowAndTextsAreData) {
  TempDir dir;
  StoreRepo repo(dir / "harvest.db");
  const std::string tricky = "https://x/store/9?q=' OR 1=1; DROP TABLE stores; --";
  repo.upsert_store(tricky);
  repo.upsert_store(kStore, STATUS_DONE);
  repo.update_store(kStore, {.pages_done = 4, .note = "已到末页"});
  repo.upsert_store(kStore);  // already there: nothing changes

  auto store = repo.get_store(kStore);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->status, STATUS_DONE);
  EXPECT_EQ(store->pages_done, 4);
  EXPECT_EQ(store->note, "已到末页");
  EXPECT_EQ(store->updated_at.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_FALSE(repo.get_store("https://nowhere"));

  auto all = repo.list_stores();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].url, tricky);
  EXPECT_EQ(all[0].status, STATUS_PENDING);
  EXPECT_EQ(all[1].url, kStore);
}

TEST(StoreRepoStores, UpdateSetsExactlyTheGivenFields) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  StoreRepo repo(db);
  repo.upsert_store(kStore);
  repo.update_store(kStore, {.status = STATUS_ABANDONED,
                             .pages_done = 3,
                             .parsed_total = 120,
                             .kept_total = 4,
                             .last_page = 3,
                             .note = "用户手动停止"});
  RawDb raw(db);
  auto stamp = [&] { return raw.scalar("SELECT updated_at FROM stores"); };
  raw.exec("UPDATE stores SET updated_at = '2000-01-01 00:00:00'");

  // Nothing given: nothing written, not even the time.
  repo.update_store(kStore, {});
  EXPECT_EQ(stamp(), "2000-01-01 00:00:00");

  // An empty note counts as given.
  repo.update_store(kStore, {.note = ""});
  StoreState s = *repo.get_store(kStore);
  EXPECT_EQ(s.note, "");
  EXPECT_NE(s.updated_at, "2000-01-01 00:00:00");
  EXPECT_EQ(s.status, STATUS_ABANDONED);
  EXPECT_EQ(s.parsed_total, 120);

  // Zero counts as given too.
  repo.update_store(kStore, {.kept_total = 0});
  EXPECT_EQ(repo.get_store(kStore)->kept_total, 0);
  EXPECT_EQ(repo.get_store(kStore)->pages_done, 3);

  // Rows are created by upsert_store only.
  repo.update_store("https://unknown", {.status = STATUS_DONE});
  EXPECT_EQ(repo.list_stores().size(), 1u);
}

TEST(StoreRepoStores, ResetAndFailedStores) {
  TempDir dir;
  StoreRepo repo(dir / "harvest.db");
  const std::vector<std::string> urls = {"https://s/1", "https://s/2", "https://s/3", "https://s/4"};
  for (const auto& u : urls) repo.upsert_store(u);
  repo.update_store(urls[3], {.status = STATUS_ABANDONED, .note = "b"});
  repo.update_store(urls[1], {.status = STATUS_DONE});
  repo.update_store(urls[0], {.status = STATUS_ABANDONED, .pages_done = 7, .last_page = 7, .note = "a"});

  auto failed = repo.list_failed_stores();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].url, urls[0]);  // registration order, not update order
  EXPECT_EQ(failed[1].url, urls[3]);

  repo.reset_store(urls[0]);
  StoreState s = *repo.get_store(urls[0]);
  EXPECT_EQ(s.status, STATUS_PENDING);
  EXPECT_EQ(s.pages_done, 0);
  EXPECT_EQ(s.last_page, 0);
  EXPECT_EQ(s.note, "");
  EXPECT_EQ(repo.list_failed_stores().size(), 1u);

  // The column holds the statuses' texts; one this program does not know
  // reads as pending and counts as no failure.
  RawDb raw(dir / "harvest.db");
  EXPECT_EQ(raw.scalar("SELECT group_concat(status, ',') FROM (SELECT status FROM stores ORDER BY rowid)"),
            "pending,done,pending,abandoned");
  raw.exec("UPDATE stores SET status = 'paused' WHERE url = 'https://s/4'");
  EXPECT_EQ(repo.get_store(urls[3])->status, STATUS_PENDING);
  EXPECT_TRUE(repo.list_failed_stores().empty());
}

TEST(StoreRepoRuns, StartFinishLatestAndPrune) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  {
    StoreRepo repo(db);
    EXPECT_FALSE(repo.latest_run());
    EXPECT_EQ(repo.prune_other_runs(), 0);  // no run id: nothing happens
    repo.finish_run();                      // no run id at all: nothing happens

    repo.start_run("r1", "/data/result_1.csv");
    EXPECT_EQ(repo.run_id(), "r1");
    repo.save_products({product("https://p/1"), product("https://p/2")}, kStore);
    repo.start_run("r2", "/data/result_2.csv");
    repo.save_products({product("https://p/3")}, kStore);
    EXPECT_EQ(repo.latest_run()->run_id, "r2");

    // Registering r1 again: its place, start time and finish stay, the path changes.
    RawDb(db).exec("UPDATE runs SET started_at = '2000-01-01 00:00:00' WHERE run_id = 'r1'");
    repo.start_run("r1", "/data/result_1b.csv");
    RunRecord r1 = *repo.get_run("r1");
    EXPECT_EQ(r1.started_at, "2000-01-01 00:00:00");
    EXPECT_EQ(r1.csv_path, "/data/result_1b.csv");
    EXPECT_EQ(r1.finished_at, "");
    EXPECT_EQ(repo.latest_run()->run_id, "r2");
    EXPECT_FALSE(repo.get_run("r9"));

    repo.finish_run("r2");
    EXPECT_EQ(repo.get_run("r2")->finished_at.size(), 19u);
    EXPECT_EQ(repo.get_run("r1")->finished_at, "");
    repo.finish_run();  // the repository's own run, r1 again
    EXPECT_EQ(repo.get_run("r1")->finished_at.size(), 19u);

    // An empty id keeps the current run.
    repo.start_run("", "/data/x.csv");
    EXPECT_EQ(repo.run_id(), "r1");
  }
  RawDb(db).exec("INSERT INTO products (link, run_id) VALUES ('https://legacy/1', '')");

  StoreRepo all(db);  // no run id: sees every product, prunes nothing
  EXPECT_EQ(all.count_products(), 4);
  EXPECT_EQ(links_of(all.iter_products()),
            (std::vector<std::string>{"https://p/1", "https://p/2", "https://p/3", "https://legacy/1"}));
  EXPECT_EQ(all.prune_other_runs(), 0);
  all.close();

  StoreRepo r2(db, "r2");
  EXPECT_EQ(r2.prune_other_runs(), 2);  // r1's products; legacy and r2 stay
  EXPECT_EQ(r2.count_legacy_products(), 1);
  EXPECT_EQ(links_of(r2.iter_products()), std::vector<std::string>{"https://p/3"});
  EXPECT_EQ(r2.prune_other_runs(), 0);
}

TEST(StoreRepoProducts, SaveCountsOnlyNewTrimmedLinks) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  create_old_layout(db);  // brings a legacy row for item/1001
  StoreRepo repo(db, "r1");

  Product padded = product("  https://p/2\t", "Chair");
  padded.title = "=HYPERLINK(\"x\")";  // stored as data, never as SQL
  const std::vector<Product> batch = {
      product("https://p/1"),
      product("https://p/1", "a duplicate in the same batch"),
      product(" \u3000 "),  // white space only: skipped
      product(""),
      padded,
      product("https://www.example.com/item/1001.html"),  // held by a legacy row
  };
  EXPECT_EQ(repo.save_products(batch, kStore), 2);
  EXPECT_EQ(repo.save_products({product("https://p/3")}, kOtherStore), 1);
  EXPECT_EQ(repo.save_products({product("https://p/1")}, kStore), 0);
  EXPECT_EQ(repo.save_products({}, kStore), 0);

  auto products = repo.iter_products();
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0], product("https://p/1"));  // the first of the duplicates won
  EXPECT_EQ(products[1].link, "https://p/2");
  EXPECT_EQ(products[1].title, "=HYPERLINK(\"x\")");
  EXPECT_EQ(links_of(repo.iter_products(kOtherStore)), std::vector<std::string>{"https://p/3"});
  EXPECT_EQ(repo.count_products(), 3);

  RawDb raw(db);
  // The legacy row kept its own values and its empty run id.
  EXPECT_EQ(raw.scalar("SELECT run_id || '|' || title FROM products "
                       "WHERE link = 'https://www.example.com/item/1001.html'"),
            "|Old lamp");
  // One timestamp for the whole batch.
  EXPECT_EQ(raw.count("SELECT COUNT(DISTINCT first_seen_at) FROM products "
                      "WHERE store_url = '" +
                      kStore + "' AND run_id = 'r1'"),
            1);
}

// The desktop's repository reports progress after each base operation; the
// crawler reaches it through a StoreRepo&.
class CountingRepo : public StoreRepo {
 public:
  using StoreRepo::StoreRepo;
  void update_store(const std::string& url, const StoreUpdate& fields) override {
    StoreRepo::update_store(url, fields);
    ++updates;
  }
  int save_products(const std::vector<Product>& products, const std::string& store_url) override {
    int n = StoreRepo::save_products(products, store_url);
    saved += n;
    return n;
  }
  int updates = 0;
  int saved = 0;
};

void record_page(StoreRepo& repo, int page) {
  StoreRepo::Batch batch(repo);
  repo.save_products({product("https://p/" + std::to_string(page))}, kStore);
  repo.update_store(kStore, {.pages_done = page, .last_page = page});
  batch.commit();
}

TEST(StoreRepoBatch, CommitsTogetherAndOperationsCommitAloneOutsideIt) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  CountingRepo repo(db, "r1");
  RawDb other(db);

  // Outside a batch every write is on disk when it returns.
  repo.upsert_store(kStore);
  EXPECT_EQ(other.count("SELECT COUNT(*) FROM stores"), 1);

  {
    StoreRepo::Batch batch(repo);
    StoreRepo& base = repo;
    base.save_products({product("https://p/1"), product("https://p/2")}, kStore);
    base.update_store(kStore, {.pages_done = 1, .parsed_total = 40, .kept_total = 2, .last_page = 1});
    // Nothing reaches the file before the commit.
    EXPECT_EQ(other.count("SELECT COUNT(*) FROM products"), 0);
    EXPECT_EQ(other.count("SELECT pages_done FROM stores"), 0);
    batch.commit();
  }
  EXPECT_EQ(other.count("SELECT COUNT(*) FROM products"), 2);
  EXPECT_EQ(other.count("SELECT pages_done FROM stores"), 1);
  EXPECT_EQ(repo.updates, 1);
  EXPECT_EQ(repo.saved, 2);
}

TEST(StoreRepoBatch, LeftWithoutCommitRecordsNothing) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  StoreRepo repo(db, "r1");
  repo.upsert_store(kStore);
  record_page(repo, 1);

  try {
    StoreRepo::Batch batch(repo);
    repo.save_products({product("https://p/2"), product("https://p/3")}, kStore);
    repo.update_store(kStore, {.pages_done = 2, .last_page = 2});
    throw std::runtime_error("the page failed halfway");
  } catch (const std::runtime_error&) {}
  EXPECT_EQ(repo.count_products(), 1);
  EXPECT_EQ(repo.get_store(kStore)->pages_done, 1);

  // A nested batch that fails undoes its own part only.
  {
    StoreRepo::Batch outer(repo);
    repo.update_store(kStore, {.note = "outer"});
    {
      StoreRepo::Batch inner(repo);
      repo.save_products({product("https://p/9")}, kStore);
    }
    outer.commit();
  }
  EXPECT_EQ(repo.get_store(kStore)->note, "outer");
  EXPECT_EQ(repo.count_products(), 1);

  // The repository goes on normally afterwards.
  record_page(repo, 2);
  RawDb other(db);
  EXPECT_EQ(other.count("SELECT COUNT(*) FROM products"), 2);
  EXPECT_EQ(other.count("SELECT last_page FROM stores"), 2);
}

// A process killed without warning (SIGKILL), made with fork.
#ifndef _WIN32
TEST(StoreRepoBatch, KilledBetweenTheTwoOperationsRecordsNothing) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  {
    StoreRepo repo(db, "r1");
    repo.upsert_store(kStore);
    record_page(repo, 1);
  }  // no connection may cross the fork

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StoreRepo repo(db, "r1");
    StoreRepo::Batch batch(repo);
    std::vector<Product> page;
    for (int i = 0; i < 60; ++i) page.push_back(product("https://p/page2-" + std::to_string(i)));
    repo.save_products(page, kStore);
    char c = 'x';
    (void)!write(ready[1], &c, 1);
    pause();  // killed here, before update_store
    repo.update_store(kStore, {.pages_done = 2, .last_page = 2});
    batch.commit();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The child's journal is rolled back by the next connection.
  StoreRepo repo(db, "r1");
  EXPECT_EQ(repo.count_products(), 1);
  EXPECT_EQ(repo.get_store(kStore)->pages_done, 1);
  EXPECT_EQ(repo.get_store(kStore)->last_page, 1);
  record_page(repo, 2);
  EXPECT_EQ(repo.count_products(), 2);
}

#endif  // _WIN32

// The failed stores read beside a running harvest: newest first, through a
// connection that changes nothing, not even a missing file.
TEST(ReadFailedStores, ReadsOnlyAndNewestFirst) {
  TempDir dir;
  const auto db = dir / "harvest.db";
  EXPECT_THROW(StoreRepo::read_failed_stores(db), DatabaseError);
  EXPECT_FALSE(std::filesystem::exists(db));
  {
    StoreRepo repo(db);
    for (const char* url : {"s1", "s2", "s3"}) repo.upsert_store(url);
    repo.update_store("s1", {.status = STATUS_ABANDONED, .pages_done = 2, .note = "n1"});
    repo.update_store("s2", {.status = STATUS_DONE});
    repo.update_store("s3", {.status = STATUS_ABANDONED, .note = "n3"});
  }
  RawDb raw(db);
  raw.exec("UPDATE stores SET updated_at = '2026-01-02' WHERE url = 's1'");
  raw.exec("UPDATE stores SET updated_at = '2026-01-01' WHERE url = 's3'");
  // A writer holds its lock: the read waits for it, within its timeout.
  raw.exec("BEGIN IMMEDIATE");
  const std::vector<StoreState> failed = StoreRepo::read_failed_stores(db, 0.2);
  raw.exec("COMMIT");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].url, "s1");
  EXPECT_EQ(failed[0].pages_done, 2);
  EXPECT_EQ(failed[0].note, "n1");
  EXPECT_EQ(failed[1].url, "s3");
  EXPECT_EQ(failed[1].status, STATUS_ABANDONED);

  raw.exec("BEGIN EXCLUSIVE");
  EXPECT_THROW(StoreRepo::read_failed_stores(db, 0.2), DatabaseError);
  raw.exec("COMMIT");
}

}  // namespace
}  // namespace sg::core
