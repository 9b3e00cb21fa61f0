// The store report and the product history: the run_stores rows written with
// each page, the links first seen by a run, an older database gaining both
// tables, the read-only report read, and the files beside the result file.
#include "core/store/store_report.h"

#include <gtest/gtest.h>

#include "core/base/os_text.h"
#include "core/store/exporter.h"
#include "core/store/side_files.h"
#include "core/store/storage.h"
#include "unit/store/store_test_util.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::TempDir;

// A path from UTF-8 text on every system (Windows' narrow paths are not UTF-8).
fs::path u8path(const std::string& text) { return platform::path_from_utf8(text); }

const std::string kStore = "https://www.example.com/store/1";
const std::string kNewStore = "https://www.example.com/store/2";
// The before_report.sql fixture holds kOldRun and kStore in its rows, and the older-database tests
// compare against both. Change them here and in the fixture together.
const std::string kOldRun = "20240601120000000000000001";
const std::string kRun = "20240701120000000000000002";

// The link is built from the id and is what identifies a product, so using an id twice means
// seeing the same product again. The fields are filled by position and must follow the order in
// Product.
Product product(const std::string& id, const std::string& title = "Lamp") {
  return Product{
      title, "Home>Lighting", "$12.90", "$20.00", "31", "不包邮", "https://www.example.com/item/" + id + ".html", ""};
}

// Keeps the order of the input, so comparing the result also checks the order in which products
// were returned.
std::vector<std::string> links_of(const std::vector<Product>& products) {
  std::vector<std::string> out;
  for (const Product& p : products) out.push_back(p.link);
  return out;
}

void create_before_report(const fs::path& db) {
  // The temporary connection creates the file, runs the whole script and closes at the end of the
  // statement, before a test opens the database through other code.
  RawDb(db).exec(test::read_file(fs::path(SG_FIXTURES_DIR) / "store/before_report.sql"));
}

// One page recorded as the crawler records it: products, counters and the
// run's page tally in one batch.
void record_page(StoreRepo& repo, const std::string& store, const std::vector<Product>& kept, int parsed,
                 DropCounts dropped = {}) {
  // Everything up to commit() stands or falls together. Leaving the scope without it undoes the
  // page, which APageRolledBackLeavesNoTrace relies on.
  StoreRepo::Batch batch(repo);
  repo.save_products(kept, store);
  // The kept count comes from the product list itself, so the tally and the saved products cannot
  // disagree.
  repo.record_run_page(store, parsed, static_cast<int>(kept.size()), dropped, kept);
  repo.update_store(store, {.pages_done = 1});
  batch.commit();
}

TEST(RunStores, PagesAddUpAndTheEndingIsTheRunsOwn) {
  TempDir dir;
  StoreRepo repo(dir / "h.db", kRun);
  repo.start_run(kRun);
  repo.upsert_store(kStore);
  repo.upsert_store(kStore);  // registered twice: still one row
  record_page(repo, kStore, {product("1"), product("2")}, 10, {.price = 5, .shipping = 2, .sold = 1});
  record_page(repo, kStore, {product("3")}, 6, {.price = 1, .category = 4});
  repo.update_store(kStore, {.status = STATUS_ABANDONED, .note = "预筛放弃"});
  repo.upsert_store(kNewStore, STATUS_DONE);
  repo.mark_store_skipped(kNewStore);

  const std::vector<RunStoreRow> rows = repo.list_run_stores(kRun);
  ASSERT_EQ(rows.size(), 2u);
  // Both pages are summed: 10+6 parsed, 2+1 kept, 5+1 dropped for price. Drop counts a page does
  // not name are zero, so shipping stays 2, sold 1 and category 4. Status and note come from the
  // later update_store call.
  EXPECT_EQ(rows[0], (RunStoreRow{kStore, STATUS_ABANDONED, 2, 16, 3, {6, 2, 1, 4}, "预筛放弃", false}));
  EXPECT_EQ(rows[1], (RunStoreRow{kNewStore, STATUS_DONE, 0, 0, 0, {}, "", true}));
  // 3 of 16 is 18.75%, shown as 18.8%. The four drop columns run price, shipping, sold, category.
  EXPECT_EQ(report_cells(rows[0]),
            (std::array<std::string, 11>{kStore, "失败", "2", "16", "3", "18.8%", "6", "2", "1", "4", "预筛放弃"}));
  // The row's stored note is empty; this text comes from its skipped flag.
  EXPECT_EQ(report_cells(rows[1])[10], "本轮跳过（已采完）");
  EXPECT_EQ(report_cells(rows[1])[5], "—");
}

TEST(RunStores, APageRolledBackLeavesNoTrace) {
  TempDir dir;
  StoreRepo repo(dir / "h.db", kRun);
  repo.start_run(kRun);
  repo.upsert_store(kStore);
  {
    // The inner scope ends the batch through its destructor, which is the path taken when a page
    // fails before commit().
    StoreRepo::Batch batch(repo);
    repo.save_products({product("1")}, kStore);
    repo.record_run_page(kStore, 4, 1, {.price = 3}, {product("1")});
  }  // no commit: the page was never recorded
  // The row itself exists because upsert_store ran before the batch, so indexing [0] is valid and
  // only the page tally is undone.
  EXPECT_EQ(repo.list_run_stores(kRun)[0].pages, 0);
  // Counted over a separate connection, which sees just what was committed.
  EXPECT_EQ(RawDb(dir / "h.db").count("SELECT COUNT(*) FROM product_history"), 0);
}

TEST(RunStores, ANewRunPrunesTheOthersRowsButNeverTheHistory) {
  TempDir dir;
  {
    // The inner scope closes the first run's repository before the second opens the same file, as
    // with two separate program starts.
    StoreRepo first(dir / "h.db", kOldRun);
    first.start_run(kOldRun);
    first.upsert_store(kStore);
    record_page(first, kStore, {product("1")}, 1);
  }
  StoreRepo second(dir / "h.db", kRun);
  second.start_run(kRun);
  EXPECT_EQ(second.prune_other_runs(), 1);
  EXPECT_TRUE(second.list_run_stores(kOldRun).empty());
  // The history must outlive its run: new_products needs it to tell a link seen before from a new
  // one.
  EXPECT_EQ(RawDb(dir / "h.db").count("SELECT COUNT(*) FROM product_history"), 1);
}

TEST(ReportTexts, StatusAndKeepRate) {
  EXPECT_EQ(report_status_text(STATUS_DONE), "已完成");
  EXPECT_EQ(report_status_text(STATUS_ABANDONED), "失败");
  EXPECT_EQ(report_status_text(STATUS_PENDING), "未完成");
  // Nothing parsed gives a dash, while 0 kept of 7 is a real 0.0%. One kept of 2000 is 0.05% and
  // comes out as 0.1%.
  const struct {
    int parsed, kept;
    const char* text;
  } cases[] = {{0, 0, "—"}, {3, 1, "33.3%"}, {8, 8, "100.0%"}, {7, 0, "0.0%"}, {2000, 1, "0.1%"}};
  for (const auto& c : cases) EXPECT_EQ(keep_rate_text(c.parsed, c.kept), c.text) << c.parsed << "/" << c.kept;
}

TEST(NewProducts, OnlyLinksNoEarlierRunHarvested) {
  TempDir dir;
  {
    StoreRepo first(dir / "h.db", kOldRun);
    first.start_run(kOldRun);
    first.upsert_store(kStore);
    record_page(first, kStore, {product("1"), product("2")}, 2);
  }
  StoreRepo second(dir / "h.db", kRun);
  second.start_run(kRun);
  second.prune_other_runs();  // the first run's products go, their history stays
  second.upsert_store(kStore);
  second.upsert_store(kNewStore);
  record_page(second, kStore, {product("2"), product("3")}, 2);
  record_page(second, kNewStore, {product("7"), product("8")}, 2);
  record_page(second, kStore, {product("3"), product("4")}, 2);  // 3 again: one row

  const NewProducts fresh = second.new_products();
  // Link 2 is known from the first run. The rest come in the order this run first met them across
  // stores, so 4 follows 7 and 8 although it belongs to the same store as 3.
  EXPECT_EQ(links_of(fresh.products),
            (std::vector<std::string>{product("3").link, product("7").link, product("8").link, product("4").link}));
  // A first harvest is a store without history from earlier runs, where every link counts as new:
  // here kNewStore with 7 and 8. kStore was harvested by the first run and is not listed.
  ASSERT_EQ(fresh.first_harvests.size(), 1u);
  EXPECT_EQ(fresh.first_harvests[0].store_url, kNewStore);
  EXPECT_EQ(fresh.first_harvests[0].count, 2);
}

TEST(OlderDatabase, GainsTheNewTablesKeepsItsRowsAndReadsNothingAsNew) {
  TempDir dir;
  const fs::path db = dir / "h.db";
  create_before_report(db);
  for (int open = 0; open < 2; ++open) {  // a second open changes nothing
    // Constructing the repository is what upgrades the file; no run is started. The second pass
    // proves that the history is not filled in twice.
    StoreRepo repo(db);
    RawDb raw(db);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM products"), 3);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM stores"), 1);
    // Old page tallies cannot be recovered, so run_stores starts empty, while the history gets one
    // row for each of the 3 stored products.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM run_stores"), 0);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM product_history"), 3);
    // The copied history row carries the old run, store and time, not those of the upgrade.
    // Otherwise old products could pass for new ones.
    EXPECT_EQ(raw.scalar("SELECT run_id || '|' || store_url || '|' || first_seen_at FROM product_history "
                         "WHERE link = 'https://www.example.com/item/2.html'"),
              kOldRun + "|" + kStore + "|2024-06-01 12:11:00");
  }
  // The next run finds only what the old database had never seen.
  StoreRepo repo(db, kRun);
  repo.start_run(kRun);
  repo.prune_other_runs();
  repo.upsert_store(kStore);
  record_page(repo, kStore, {product("1"), product("2"), product("5")}, 3);
  EXPECT_EQ(links_of(repo.new_products().products), std::vector<std::string>{product("5").link});
  // The copied history also marks kStore as harvested before, so its one new link does not make
  // this a first harvest.
  EXPECT_TRUE(repo.new_products().first_harvests.empty());
}

TEST(LoadStoreReport, NoDatabaseNoRunAndAnOlderDatabase) {
  TempDir dir;
  const fs::path missing = dir / "data/harvest.db";
  EXPECT_FALSE(load_store_report(missing).has_value());
  EXPECT_FALSE(fs::exists(dir / "data"));  // neither the file nor its folder made

  { StoreRepo empty(dir / "empty.db"); }
  // A database with its tables but no run gives no report, the same result as a missing file.
  EXPECT_FALSE(load_store_report(dir / "empty.db").has_value());

  create_before_report(dir / "old.db");
  const auto old = load_store_report(dir / "old.db");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->run.run_id, kOldRun);
  // The run is found although this file has no run_stores table; the missing table reads as no
  // rows.
  EXPECT_TRUE(old->rows.empty());
  EXPECT_EQ(RawDb(dir / "old.db").count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'run_stores'"), 0)
      << "the read-only report must not upgrade the file";
}

TEST(LoadStoreReport, NewestRunWithItsRowsAndNewProducts) {
  TempDir dir;
  {
    StoreRepo first(dir / "h.db", kOldRun);
    first.start_run(kOldRun);
    first.upsert_store(kStore);
    record_page(first, kStore, {product("1")}, 5);
  }
  StoreRepo repo(dir / "h.db", kRun);
  repo.start_run(kRun, "data/result_x.csv");
  repo.upsert_store(kStore);
  record_page(repo, kStore, {product("1"), product("2")}, 4, {.sold = 2});
  const auto report = load_store_report(dir / "h.db");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->run.csv_path, "data/result_x.csv");
  // The first run was not pruned, so its row for the same store is still there. One row means that
  // the report is filtered by run.
  ASSERT_EQ(report->rows.size(), 1u);
  EXPECT_EQ(report->rows[0].kept, 2);
  // Both products count as kept, but product 1 is in the first run's history, which leaves product
  // 2 as new.
  EXPECT_EQ(report->new_products, 1);
}

TEST(LoadStoreReport, ABrokenOrLockedDatabaseIsADatabaseError) {
  TempDir dir;
  // 4096 bytes of x lack the header SQLite expects at the start of a file, so this is reported as
  // no database rather than as one without runs.
  test::write_file(dir / "not.db", std::string(4096, 'x'));
  try {
    load_store_report(dir / "not.db");
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.cause(), DatabaseError::Cause::kNotADatabase);
  }

  { StoreRepo(dir / "h.db", kRun).start_run(kRun); }
  RawDb holder(dir / "h.db");
  // Holds the file from a second connection, so the report has to fail with the locked cause
  // instead of returning an empty result.
  holder.exec("BEGIN EXCLUSIVE");
  try {
    load_store_report(dir / "h.db", 0.2);
    // ADD_FAILURE records the failure without leaving the test, so the ROLLBACK below is still
    // reached.
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.cause(), DatabaseError::Cause::kLocked);
  }
  holder.exec("ROLLBACK");
}

TEST(SideFiles, NamesAndWhatCountsAsOne) {
  // The prefix goes before the file name and the folder stays, so side files land beside their
  // result file.
  EXPECT_EQ(side_file_path("data/result_1.csv", REPORT_FILE_PREFIX), u8path("data/报告_result_1.csv"));
  EXPECT_EQ(side_file_path("out.csv", NEW_PRODUCTS_FILE_PREFIX), u8path("新品_out.csv"));
  // The match needs the full prefix, underscore included, at the start of the file name. A
  // prefixed folder, a prefix further in, or the word without its underscore does not count.
  const struct {
    const char* path;
    bool side;
  } cases[] = {{"data/报告_result_1.csv", true},
               {"新品_1.csv", true},
               {"data/result_1.csv", false},
               {"报告_dir/result_1.csv", false},
               {"1_报告_.csv", false},
               {"报告.csv", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_side_file(u8path(c.path)), c.side) << c.path;
}

TEST(SideFiles, WrittenInTheResultFilesFormAndRemovedWithNothingNew) {
  TempDir dir;
  const fs::path csv = dir / "data/result_1.csv";
  StoreRepo repo(dir / "h.db", kRun);
  repo.start_run(kRun, csv.string());
  repo.upsert_store(kStore);
  record_page(repo, kStore, {product("1", "=HYPERLINK(1)"), product("2")}, 9, {.price = 7});

  SideFiles files = write_side_files(repo, csv, true);
  EXPECT_TRUE(files.error.empty()) << files.error;
  const std::string report = test::read_file(dir.path() / u8path("data/报告_result_1.csv"));
  // 2 of 9 is 22.2%. No ending was set, so the status reads as unfinished, and the empty note
  // leaves a trailing comma. The file starts with a UTF-8 byte-order mark.
  EXPECT_EQ(report, "\xEF\xBB\xBF店铺链接,状态,页数,解析,入库,保留率,价格丢弃,包邮丢弃,销量丢弃,类目丢弃,备注\n" +
                        kStore + ",未完成,1,9,2,22.2%,7,0,0,0,\n");
  const fs::path new_file = dir.path() / u8path("data/新品_result_1.csv");
  const std::vector<CsvRow> rows = read_csv(new_file);
  // The database is fresh, so both products are new and both are listed.
  ASSERT_EQ(rows.size(), 2u);
  // The title is stored with a leading apostrophe, so a spreadsheet shows the text instead of
  // evaluating it.
  EXPECT_EQ(rows[0].at("商品标题"), "'=HYPERLINK(1)");  // the formula guard
  EXPECT_EQ(files.new_products_path, new_file);

  // A fixed result name reused by a run that saw nothing new: the old file goes.
  StoreRepo next(dir / "h.db", "20240801120000000000000003");
  // This run shares the result path but records no page, so it has no new products to write.
  next.start_run("20240801120000000000000003", csv.string());
  next.prune_other_runs();
  files = write_side_files(next, csv, true);
  EXPECT_TRUE(files.error.empty());
  EXPECT_FALSE(fs::exists(new_file));
}

TEST(SideFiles, AFailureIsReportedNotThrown) {
  TempDir dir;
  const fs::path csv = dir / "result_1.csv";
  // The folder bears the exact name of the report file, so the file cannot be opened for writing.
  // The failure has to arrive in files.error, and an exception here would fail the test.
  fs::create_directories(dir.path() / u8path("报告_result_1.csv"));  // a folder where the report should go
  StoreRepo repo(dir / "h.db", kRun);
  repo.start_run(kRun, csv.string());
  const SideFiles files = write_side_files(repo, csv, true);
  EXPECT_FALSE(files.error.empty());
}

}  // namespace
}  // namespace sg::core
