// The launcher on Windows (under wine): Chrome, then Edge, under the folders
// that ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA name, found through a
// stand-in browser program put there; and how a browser is started.
#include <chrono>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/os_text.h"
#include "core/browser/chrome_launcher.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace sg::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::platform::path_from_utf8;
using core::platform::path_to_utf8;

const fs::path kStandIn = fs::path(SG_BINARY_DIR) / "bin" / "sg-fake-browser.exe";

// Three install folders of a seller's machine, set as the environment names
// them, with Chinese and spaces in the user's folder.
class InstallFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    program_files_ = root_.path() / "Program Files";
    program_files_x86_ = root_.path() / "Program Files (x86)";
    local_app_data_ = root_.path() / path_from_utf8("Users/测试 用户/AppData/Local");
    env_.set("ProgramFiles", path_to_utf8(program_files_));
    env_.set("ProgramFiles(x86)", path_to_utf8(program_files_x86_));
    env_.set("LOCALAPPDATA", path_to_utf8(local_app_data_));
  }
  // Puts the stand-in browser at `base`/`tail` and returns its path.
  fs::path install(const fs::path& base, const std::string& tail) {
    const fs::path exe = base / path_from_utf8(tail);
    fs::create_directories(exe.parent_path());
    fs::copy_file(kStandIn, exe, fs::copy_options::overwrite_existing);
    return exe;
  }

  TempDir root_;
  ScopedEnv env_;
  fs::path program_files_, program_files_x86_, local_app_data_;
};

TEST_F(InstallFolders, ChromeIsFoundBeforeEdgeInTheOrderOfTheFolders) {
  EXPECT_EQ(core::find_chrome(), std::nullopt);
  const auto edge = install(local_app_data_, "Microsoft/Edge/Application/msedge.exe");
  EXPECT_EQ(core::find_chrome(), edge);  // only Edge installed
  const auto edge_x86 = install(program_files_x86_, "Microsoft/Edge/Application/msedge.exe");
  EXPECT_EQ(core::find_chrome(), edge_x86);
  const auto canary = install(local_app_data_, "Google/Chrome SxS/Application/chrome.exe");
  EXPECT_EQ(core::find_chrome(), canary);  // any Chrome before Edge
  const auto user_chrome = install(local_app_data_, "Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(core::find_chrome(), user_chrome);
  const auto chrome_x86 = install(program_files_x86_, "Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(core::find_chrome(), chrome_x86);
  const auto chrome = install(program_files_, "Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(core::find_chrome(), chrome);
  EXPECT_EQ(core::find_chrome(edge), edge);  // an explicit path wins
}

TEST_F(InstallFolders, TheSameFolderTwiceInOtherLetterCaseIsLookedInOnce) {
  std::string upper = path_to_utf8(program_files_);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  env_.set("ProgramFiles(x86)", upper);
  EXPECT_EQ(core::chrome_candidates().size(), 5u);
  env_.set("ProgramFiles(x86)", "");  // set but empty: its rows are skipped
  EXPECT_EQ(core::chrome_candidates().size(), 5u);
  env_.set("ProgramFiles(x86)", std::nullopt);  // not set: the usual folder
  EXPECT_EQ(core::chrome_candidates().size(), 7u);
}

TEST_F(InstallFolders, TheBrowserStartsWithTheFixedArgumentsAndItsOutputDiscarded) {
  const auto chrome = install(local_app_data_, "Google/Chrome/Application/chrome.exe");
  const fs::path profile = root_.path() / path_from_utf8("桌面/采集 目录/.chrome-profile");
  const auto process = core::launch_chrome(chrome, 9333, profile, /*headless=*/true, "about:blank");
  ASSERT_TRUE(process.wait_for_exit(60s));
  EXPECT_TRUE(fs::is_directory(profile));

  std::ifstream in(chrome.parent_path() / "launched.txt", std::ios::binary);
  std::string command_line, out, err;
  std::getline(in, command_line);
  std::getline(in, out);
  std::getline(in, err);
  std::string expected = "\"" + path_to_utf8(chrome) + "\"";
  for (const std::string& arg : core::chrome_arguments(9333, profile, true, "about:blank")) {
    expected += " " + (arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"");
  }
  EXPECT_EQ(command_line, expected);
  EXPECT_EQ(out, "null");
  EXPECT_EQ(err, "null");
}

}  // namespace
}  // namespace sg::test
