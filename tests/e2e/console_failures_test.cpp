// What the console tells when a harvest cannot go on: a database that another
// program holds, a file that is no database, folders that cannot be written, a
// browser that went away. One line on standard error that names the file (or
// the browser's port) and, when a database holds the progress, says so. And
// texts from outside (store lines) never drive the terminal.
#include <sqlite3.h>

#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/base/os_text.h"
#include "core/store/store_queue.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kProgressKept = "已采的进度都在库里，修好后重新运行会接着采。";

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The last line of standard error.
std::string last_error_line(const ConsoleResult& r) {
  const auto lines = output_lines(r.err);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!it->empty()) return *it;
  return "";
}

class ConsoleFailuresTest : public ::testing::Test {
 protected:
  std::string url(std::string_view key) { return core::normalize_store_url(store_.store_url(key)); }
  // A folder path below a regular file: nothing can be created there, not
  // even by root.
  fs::path under_a_file(const ConsoleHarvest& h) {
    std::ofstream(h.home() / "plain") << "x";
    return h.home() / "plain";
  }
  SampleStore store_;
};

TEST_F(ConsoleFailuresTest, DatabaseProblemsNameTheFileAndTellWhetherTheProgressIsSafe) {
  ConsoleHarvest harvest;
  const fs::path db = harvest.data_dir() / "harvest.db";
  ASSERT_EQ(harvest.run(store_args({url("tiny")})).status, 0);

  // Another program holds the database for writing.
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(core::platform::path_to_utf8(db).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const ConsoleResult locked = harvest.run(store_args({url("small")}));
    sqlite3_close(other);
    EXPECT_EQ(locked.status, 1) << locked.out << locked.err;
    EXPECT_EQ(last_error_line(locked), "[X] 数据库被另一个程序占用（database is locked）：" + db.string() +
                                           "，请先关掉同时在用它的采集。" + kProgressKept);
  }

  // The result folder cannot be written: the progress is in the database.
  const fs::path blocked = under_a_file(harvest);
  const ConsoleResult no_folder =
      harvest.run(plus(store_args({url("small")}), {"--out", (blocked / "result.csv").string()}));
  EXPECT_EQ(no_folder.status, 1);
#ifdef _WIN32
  const std::string reason = "No such file or directory";  // Windows' word for a path through a file
#else
  const std::string reason = "Not a directory";
#endif
  EXPECT_EQ(last_error_line(no_folder), "[X] 文件写不进去（" + reason + "）：" + (blocked / "result.csv").string() +
                                            "，请检查文件夹是否存在、可写，文件是否被别的程序（如表格软件）打开。" +
                                            kProgressKept);

  // A database that cannot be created holds nothing.
  const ConsoleResult no_db = harvest.run(plus(store_args({url("tiny")}), {"--db", (blocked / "harvest.db").string()}));
  EXPECT_EQ(no_db.status, 1);
  EXPECT_EQ(last_error_line(no_db), "[X] 数据库文件写不进去（unable to open database file）：" +
                                        (blocked / "harvest.db").string() +
                                        "，请检查它所在的文件夹是否存在、可写，磁盘是否已满。");

  // A file that is no database.
  const fs::path foreign = harvest.home() / "notes.db";
  std::ofstream(foreign) << std::string(4096, 'x');
  const ConsoleResult not_db = harvest.run(plus(store_args({url("tiny")}), {"--db", foreign.string()}));
  EXPECT_EQ(not_db.status, 1);
  EXPECT_EQ(last_error_line(not_db),
            "[X] " + foreign.string() +
                " 不是 SQLite 数据库（file is not a database），请把它移走，或用 --db 换一个数据库文件。");
}

TEST_F(ConsoleFailuresTest, ABrowserThatWentAwayIsNamedByItsPort) {
  TempDir profile;
  const int port = free_port();
  core::ChromeSession browser(nosandbox_wrapper(), port, profile.path() / "profile", /*headless=*/true);
  browser.start(30.0);
  ASSERT_TRUE(browser.process);
  ConsoleHarvest harvest({.port = port});
  // Page 2 takes long to come: the browser ends while the program waits for it.
  store_.add_rule("slow?store=url&page=2&seconds=30");
  auto process = harvest.start(store_args({url("url")}));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (store_.pages_opened("url").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(store_.pages_opened("url").size(), 2u) << process->out();
#ifdef _WIN32
  close_browser(port);  // under wine the browser is no Windows process to end
#else
  TestChromium::end(*browser.process);
#endif

  const std::optional<int> status = process->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1) << process->out() << process->err();
  const std::string err = process->err();
  EXPECT_THAT(err, HasSubstr("[X] 浏览器连接出错（"));
  EXPECT_THAT(err, HasSubstr("）：端口 " + std::to_string(port) + " 上的浏览器可能已被关闭或崩溃。" + kProgressKept));
  // The closing steps ran: page 1 is in the result file.
  EXPECT_THAT(process->out(), HasSubstr("  CSV 已更新："));
}

TEST_F(ConsoleFailuresTest, ControlCharactersOfAStoreLineAreShownEscaped) {
  ConsoleHarvest harvest;
  const fs::path stores = harvest.home() / "stores.txt";
  std::ofstream(stores) << url("tiny") << "?from=\x1b[2J\x1b]0;owned\x07\n";
  const ConsoleResult r = harvest.run({"--stores", stores.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("[1/1] " + url("tiny") + "?from=\\x1b[2J"));
  for (char c : r.out + r.err) {
    const unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "raw control byte " << static_cast<int>(byte);
  }
}

TEST_F(ConsoleFailuresTest, LinesThatAreNoStoreLinksAreSkippedAndAStoreThatCannotBeOpenedEndsAlone) {
  int closed_port = 0;
  {
    HttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
    closed_port = gone.port();
  }
  const std::string unreachable = "127.0.0.1:" + std::to_string(closed_port) + "/store/1011/pages/all-items.html";
  ConsoleHarvest harvest;
  const fs::path stores = harvest.home() / "stores.txt";
  std::ofstream(stores) << "not a url\n"
                        << "htps://127.0.0.1:" << store_.port() << "/store/1002/pages/all-items.html\n"
                        << "javascript:document.title='ran'\n"
                        << "file:///etc/hosts\n"
                        << unreachable << "  # pasted without a scheme\n"
                        << url("tiny") << "\n";
  const ConsoleResult r = harvest.run({"--stores", stores.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string skipped = "行不是店铺链接，已跳过：";
  EXPECT_THAT(r.out, HasSubstr("  stores.txt 第 1 " + skipped + "not a url\n"));
  EXPECT_THAT(r.out, HasSubstr("  stores.txt 第 2 " + skipped + "htps://127.0.0.1:"));
  EXPECT_THAT(r.out, HasSubstr("  stores.txt 第 3 " + skipped + "javascript:document.title='ran'\n"));
  EXPECT_THAT(r.out, HasSubstr("  stores.txt 第 4 " + skipped + "file:///etc/hosts\n"));

  // The line without a scheme is taken as https; nothing answers there, and
  // the queue goes on with the next store.
  const auto lines = output_lines(r.out);
  EXPECT_THAT(lines, ::testing::Contains("[1/2] https://" + unreachable));
  EXPECT_THAT(lines, ::testing::Contains("[2/2] " + url("tiny")));
  EXPECT_THAT(lines,
              ::testing::Contains("  - https://" + unreachable + "  → 打开店铺页失败：net::ERR_CONNECTION_REFUSED"));
  EXPECT_THAT(lines, ::testing::Contains("全部完成。"));
  const auto states = harvest.stores();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].status, core::STATUS_ABANDONED);
  EXPECT_EQ(states[0].note, "打开店铺页失败：net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(states[1].status, core::STATUS_DONE);
  EXPECT_EQ(store_.pages_opened("url"), std::vector<int>{});
}

}  // namespace
}  // namespace sg::test
