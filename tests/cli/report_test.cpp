// The console's --report as a user runs it: the real executable in a fresh
// application folder, reading a real database without starting a browser.
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/store/storage.h"
#include "support/process_util.h"
#include "support/temp_dir.h"

namespace sg::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts the console program with --report and checks its exit status, its filtered standard
// output and its standard error. The fixture gives each test an empty application folder; a test
// may first put a database there, and then compares what the finished process printed. The cases
// cover no database, one run with two stores, and a file that is not a database.
const std::string kRun = "20240701120000000000000002";

class ConsoleReport : public ::testing::Test {
 protected:
  struct Outcome {
    int status = -1;
    std::vector<std::string> out;  // the lines after the preamble (banner, config warning, rules)
    std::string err;
  };
  Outcome run(const std::vector<std::string>& args) {
    test::ConsoleProcess program(home(), args, io_.path());
    Outcome r;
    // The process has to end first, so that the output read below is complete.
    r.status = program.finish();
    std::vector<std::string> lines = core::text::split(program.out(), "\n");
    // A line is dropped if a marker occurs anywhere in it, so report text containing one would
    // vanish too and shift the indexes the tests use.
    for (const std::string& line : lines)
      if (!line.empty() && line.find("生效规则") == std::string::npos && line.find("项目目录") == std::string::npos &&
          line.find("config.yaml") == std::string::npos)
        r.out.push_back(line);
    r.err = program.err();
    return r;
  }
  const fs::path& home() const { return home_.path(); }

  test::TempDir home_;
  test::TempDir io_;
};

TEST_F(ConsoleReport, WithoutAnyHarvestSaysSoAndCreatesNothing) {
  const Outcome r = run({"--report"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::vector<std::string>{"还没有采集记录。"});
  EXPECT_FALSE(fs::exists(home() / "data"));
}

TEST_F(ConsoleReport, PrintsTheNewestRunsStores) {
  // Lies outside "data", so the last check can show that a report on another database leaves that
  // folder uncreated.
  const fs::path db = home() / "elsewhere.db";
  {
    // The inner scope destroys the repository before the program opens the same file.
    core::StoreRepo repo(db, kRun);
    repo.start_run(kRun, "data/result_x.csv");
    repo.upsert_store("https://a.example/store/1");
    {
      core::StoreRepo::Batch page(repo);
      // Of 8 parsed products 2 are kept, hence 25.0%; 4 price and 2 category drops account for the
      // other 6.
      repo.record_run_page("https://a.example/store/1", 8, 2, {.price = 4, .category = 2}, {});
      page.commit();
    }
    repo.update_store("https://a.example/store/1", {.status = core::STATUS_DONE, .note = "已到末页"});
    // No page is recorded for this store, so with 0 parsed its rate prints as a dash.
    repo.upsert_store("https://a.example/store/2");
  }
  const std::string rule(68, '-');
  const std::string double_rule(68, '=');
  const Outcome r = run({"--report", "--db", db.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Fatal on a mismatch, because the checks below index up to 7.
  ASSERT_EQ(r.out.size(), 8u) << ::testing::PrintToString(r.out);
  EXPECT_EQ(r.out[0], double_rule);
  EXPECT_THAT(r.out[1], StartsWith("店铺报告：最近一轮 " + kRun + "（开始于 "));
  EXPECT_EQ(r.out[2], rule);
  EXPECT_EQ(r.out[3],
            "店铺链接 | 状态 | 页数 | 解析 | 入库 | 保留率 | 价格丢弃 | 包邮丢弃 | 销量丢弃 | 类目丢弃 | 备注");
  EXPECT_EQ(r.out[4], rule);
  EXPECT_EQ(r.out[5], "https://a.example/store/1 | 已完成 | 1 | 8 | 2 | 25.0% | 4 | 0 | 0 | 2 | 已到末页");
  EXPECT_EQ(r.out[6], "https://a.example/store/2 | 未完成 | 0 | 0 | 0 | — | 0 | 0 | 0 | 0 | ");
  EXPECT_EQ(r.out[7], double_rule);
  EXPECT_FALSE(fs::exists(home() / "data"));
}

TEST_F(ConsoleReport, ABrokenDatabaseIsTheConsolesDatabaseFailure) {
  const fs::path db = home() / "broken.db";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are written before
  // the program starts; they lack the SQLite header.
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  const Outcome r = run({"--report", "--db", db.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("[X] " + db.string() + " 不是 SQLite 数据库"));
}

}  // namespace
}  // namespace sg::cli
