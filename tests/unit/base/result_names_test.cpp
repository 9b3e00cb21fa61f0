#include "core/base/result_names.h"

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/config.h"
#include "core/base/os_text.h"
#include "support/temp_dir.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;

void write_aged(const fs::path& p, int minutes_ago) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "x\n";
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
}

// The settings name the newest file of their result pattern.
TEST(NewestResultCsv, LastModifiedFileOfThePattern) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  for (const auto& [name, age] : std::vector<std::pair<std::string, int>>{{"result_260918_0240.csv", 60},
                                                                          {"result_260918_0240_2.csv", 30},
                                                                          {"result_260919_0900.csv", 90},
                                                                          {"other.csv", 1}})
    write_aged(data / name, age);
  fs::create_directories(data / "result_dir.csv");  // a folder that matches
  struct Case {
    const char* pattern;  // relative to the data folder
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"result_{stamp}.csv", "result_260918_0240_2.csv"},  // by time, not by name
           {"{stamp}_{stamp}.csv", "result_260918_0240_2.csv"},
           {"fixed.csv", "fixed.csv"},
           {"r_{stamp}.xlsx", "r_{stamp}.xlsx"},          // no match names the pattern
           {"{stamp}/result.csv", "{stamp}/result.csv"},  // a stamp in a folder
           {"nowhere/result_{stamp}.csv", "nowhere/result_{stamp}.csv"},
       }) {
    HarvestConfig settings;
    settings.out_csv = (data / c.pattern).string();
    EXPECT_EQ(settings.newest_result_csv(), data / c.expected) << c.pattern;
  }
}

TEST(NewestResultCsv, SideFilesNeverCount) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  for (const auto& [name, age] : std::vector<std::pair<std::string, int>>{
           {"result_1.csv", 30}, {"报告_result_1.csv", 1}, {"新品_result_1.csv", 2}})
    write_aged(data / fs::path(std::u8string(name.begin(), name.end())), age);
  // A loose pattern matches the side files by name; they never count.
  for (const char* pattern : {"{stamp}.csv", "{stamp}result_{stamp}.csv", "result_{stamp}.csv"})
    EXPECT_EQ(newest_result_file(data / pattern).filename(), "result_1.csv") << pattern;
}

// Chinese in the pattern, in the folder and in other files beside the results
// (a seller's own copy): found by name as any other, on every system.
TEST(NewestResultCsv, ChineseNamesAreMatchedAsText) {
  test::TempDir dir;
  const fs::path data = dir.path() / platform::path_from_utf8("采集 数据");
  for (const auto& [name, age] : std::vector<std::pair<std::string, int>>{
           {"结果_260918_0240.csv", 30}, {"结果_260919_0900.csv", 60}, {"我的副本.csv", 1}, {"新品_结果_1.csv", 2}})
    write_aged(data / platform::path_from_utf8(name), age);
  EXPECT_EQ(platform::path_to_utf8(newest_result_file(data / platform::path_from_utf8("结果_{stamp}.csv")).filename()),
            "结果_260918_0240.csv");
  // A loose pattern takes the newest of them all, the seller's copy too.
  EXPECT_EQ(platform::path_to_utf8(newest_result_file(data / "{stamp}.csv").filename()), "我的副本.csv");
}

TEST(ResultCsvPattern, EmptyPathStandsForTheDefault) {
  HarvestConfig settings;
  settings.out_csv = "";
  EXPECT_EQ(settings.result_csv_pattern(), resolve_in_app_dir(fs::path(std::string(DEFAULT_OUT_CSV))));
  settings.out_csv = "out/r_{stamp}.csv";
  EXPECT_EQ(settings.result_csv_pattern(), settings.resolved_csv_path());
}

}  // namespace
}  // namespace sg::core
