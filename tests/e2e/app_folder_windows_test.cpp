// A seller's Windows machine: the application folder under a user folder with
// Chinese and spaces in its name, named by STOREGLEAN_HOME or being the
// program's own folder. Everything the program keeps stays there, and its
// Chinese output reaches a pipe or file as UTF-8.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/os_text.h"
#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

namespace fs = std::filesystem;
using core::platform::path_from_utf8;
using core::platform::path_to_utf8;
using ::testing::Contains;

const fs::path kSellerFolder = path_from_utf8("Users/测试 用户/桌面/采集");

class AppFolder : public ::testing::Test {
 protected:
  std::string url(std::string_view key) { return core::normalize_store_url(store_.store_url(key)); }
  std::vector<core::Product> expected(std::string_view key) {
    ExpectedHarvest e(store_.catalog());
    e.add_pages(key, store_.pages_opened(key));
    return as_stored(e.products());
  }

  SampleStore store_;
};

TEST_F(AppFolder, AHarvestKeepsSettingsStoresDatabaseAndResultInAChineseFolderWithSpaces) {
  ConsoleHarvest harvest({}, kSellerFolder);
  const fs::path stores = harvest.home() / "stores.txt";
  write_file(stores, "# 店铺列表\n" + url("url") + "\n");

  const ConsoleResult r = harvest.run({"--stores", path_to_utf8(stores)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string home_shown = line_value(r.out, "Tarnwell采集V4.8 | 项目目录 ");
  ASSERT_FALSE(home_shown.empty()) << r.out;
  EXPECT_TRUE(fs::equivalent(path_from_utf8(home_shown), harvest.home())) << home_shown;
  EXPECT_THAT(output_lines(r.out), Contains("[1/1] " + url("url")));
  EXPECT_TRUE(fs::is_regular_file(harvest.data_dir() / "harvest.db"));
  const auto results = harvest.result_files();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(read_result(results[0]), expected("url"));
  // The path as Windows writes it, its own separators throughout.
  EXPECT_EQ(line_value(r.out, "本轮结果文件："), path_to_utf8(fs::path(results[0]).make_preferred()));
}

TEST_F(AppFolder, TheBrowserItStartsKeepsItsProfileInTheApplicationFolder) {
  ConsoleSettings settings;
  settings.port = free_port();  // nothing listens: the console starts the browser
  ConsoleHarvest harvest(settings, kSellerFolder);
  const ConsoleResult r = harvest.run(store_args({url("url")}));
  close_browser(settings.port);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(harvest.home() / ".chrome-profile" / "Local State")) << r.out;
  EXPECT_EQ(harvest.result_files().size(), 1u);
}

TEST_F(AppFolder, TheProgramsOwnFolderIsTheApplicationFolderWithoutStoregleanHome) {
  TempDir root;
  const fs::path folder = root.path() / kSellerFolder;
  fs::create_directories(folder);
  const fs::path program = folder / "QuarrixV4.8-CLI.exe";
  fs::copy_file(ConsoleProcess::built_program(), program);
  TempDir io;
  ConsoleProcess console(/*home=*/{}, {"--help"}, io.path(), {}, ConsoleOutput::kFile, ConsoleInput::kNone, program);
  ASSERT_EQ(console.finish(), 0) << console.err();
  // The settings file is written before the command line is read.
  EXPECT_TRUE(fs::is_regular_file(folder / "config.yaml"));
  EXPECT_NE(console.out().find("--stores"), std::string::npos) << console.out();
}

}  // namespace
}  // namespace sg::test
