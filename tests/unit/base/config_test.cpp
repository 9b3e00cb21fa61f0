/*
 * Pins down how text becomes numbers, how run ids are made and how path settings turn into the
 * files a run uses. The path tests fill fields of a HarvestConfig and compare what its resolving
 * methods return. Order matters in the run-scoped test: new_run takes account of files already on
 * disk, so each file has to be written before the next call can move on to another name.
 */
#include "core/base/config.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "support/temp_dir.h"

namespace sg::core {
namespace {

TEST(NumberText, PythonLikeReading) {
  EXPECT_EQ(parse_number_text(" 30 "), 30.0);
  EXPECT_EQ(parse_number_text("1_000.5"), 1000.5);
  EXPECT_EQ(parse_number_text(".5"), 0.5);
  EXPECT_EQ(parse_number_text("5."), 5.0);
  EXPECT_EQ(parse_number_text("-2E2"), -200.0);
  EXPECT_TRUE(std::isinf(*parse_number_text("-Infinity")));
  // An underscore has to stand singly between digits, so "1__0" and "_1" give no value, and an
  // exponent mark needs digits after it.
  for (const char* bad : {"", ".", "1__0", "_1", "1e", "0x10", "1,5", "一"})
    EXPECT_FALSE(parse_number_text(bad).has_value()) << bad;
  EXPECT_EQ(parse_int_text(" -3 "), -3);
  EXPECT_EQ(parse_int_text("+007"), 7);
  // "3.0" and "1e3" are refused although their values are whole, and the long row of nines exceeds
  // 64 bits, which gives no value instead of a wrapped one.
  for (const char* bad : {"3.0", "", "1e3", "99999999999999999999"})
    EXPECT_FALSE(parse_int_text(bad).has_value()) << bad;
}

TEST(RunContext, TextForm) {
  RunContext run{"123", "/tmp/r.csv"};
  EXPECT_EQ(run.str(), "run 123 -> /tmp/r.csv");
}

TEST(RunIds, TwentySixDigitsUniqueAcrossThreads) {
  std::mutex mu;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::string id = make_run_id();
        // The id is made before the lock is taken, so the threads can run make_run_id at the same
        // moment; the mutex guards only the set.
        std::lock_guard<std::mutex> lock(mu);
        ids.insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads make 500 ids each; a duplicate would collapse in the set and lower the count.
  EXPECT_EQ(ids.size(), 2000u);
  for (const std::string& id : ids) {
    ASSERT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  }
}

TEST(HarvestConfig, RunScopedPathsAndSuffixes) {
  test::TempDir dir;
  HarvestConfig cfg;
  cfg.out_csv = (dir.path() / "data" / "result_{stamp}.csv").string();
  EXPECT_TRUE(cfg.is_run_scoped());
  EXPECT_EQ(cfg.resolved_run_csv_path("260918_0240"), dir.path() / "data" / "result_260918_0240.csv");

  std::filesystem::create_directories(dir.path() / "data");
  RunContext first = cfg.new_run("260918_0240");
  EXPECT_EQ(first.csv_path, dir.path() / "data" / "result_260918_0240.csv");
  EXPECT_FALSE(std::filesystem::exists(first.csv_path));  // nothing is created
  std::ofstream(first.csv_path) << "x";
  // The stamp is the same, but its file now exists, so the name gains _2, and then _3 once that
  // file is there too.
  RunContext second = cfg.new_run("260918_0240");
  EXPECT_EQ(second.csv_path, dir.path() / "data" / "result_260918_0240_2.csv");
  std::ofstream(second.csv_path) << "x";
  EXPECT_EQ(cfg.new_run("260918_0240").csv_path, dir.path() / "data" / "result_260918_0240_3.csv");
  EXPECT_NE(first.run_id, second.run_id);

  // The placeholder is replaced in folder names as well as in the file name.
  cfg.out_csv = (dir.path() / "{stamp}" / "r_{stamp}.csv").string();
  EXPECT_EQ(cfg.resolved_run_csv_path("S"), dir.path() / "S" / "r_S.csv");

  // A fixed name is shared by every run, existing or not.
  cfg.out_csv = (dir.path() / "data" / "result.csv").string();
  EXPECT_FALSE(cfg.is_run_scoped());
  std::ofstream(dir.path() / "data" / "result.csv") << "x";
  EXPECT_EQ(cfg.new_run().csv_path, dir.path() / "data" / "result.csv");
}

TEST(HarvestConfig, AbsolutePathsUnchangedRelativeUnderAppDir) {
  HarvestConfig cfg;
#ifdef _WIN32
  const std::string abs = "C:/abs";  // "/abs" names a folder on the current drive there
#else
  const std::string abs = "/abs";
#endif
  cfg.db_path = abs + "/h.db";
  cfg.user_data_dir = abs + "/profile";
  EXPECT_EQ(cfg.resolved_db_path(), std::filesystem::path(abs + "/h.db"));
  EXPECT_EQ(cfg.resolved_profile_dir(), std::filesystem::path(abs + "/profile"));
  cfg.db_path = "data/harvest.db";
  EXPECT_EQ(cfg.resolved_db_path(), project_root() / "data" / "harvest.db");
  EXPECT_TRUE(project_root().is_absolute());
}

}  // namespace
}  // namespace sg::core
