// The console program as a user runs it: the real executable in a fresh
// application folder (STOREGLEAN_HOME), its output and exit status.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config_loader.h"
#include "core/regex.h"
#include "core/text.h"
#include "unit/base/temp_dir.h"

extern char** environ;

namespace sg::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& s) { return core::text::split(s, "\n"); }

// A loopback port nobody listens on (bound, read, released).
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class ConsoleEntry : public ::testing::Test {
 protected:
  // Runs QuarrixV4.8-CLI with `args` in the test's application folder.
  Outcome run(const std::vector<std::string>& args) {
    const std::string exe = SG_BINARY_DIR "/bin/QuarrixV4.8-CLI";
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env = {"STOREGLEAN_HOME=" + home().string()};
    for (char** e = environ; *e; ++e)
      if (!core::text::starts_with(*e, "STOREGLEAN_HOME=")) env.emplace_back(*e);
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const fs::path out = io_.path() / "out", err = io_.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome result;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << exe;
      return result;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
  }

  // A self-check that cannot reach any browser, so it ends at once.
  std::vector<std::string> failing_check() {
    return {"--check", "--chrome", "/nonexistent", "--port", std::to_string(unused_port())};
  }

  const fs::path& home() const { return home_.path(); }
  fs::path config() const { return home() / "config.yaml"; }
  void write_config(std::string_view yaml) { std::ofstream(config(), std::ios::binary) << yaml; }

  test::TempDir home_;
  test::TempDir io_;
};

const core::Regex kLogLine("^\\d\\d:\\d\\d:\\d\\d  ");
const char* kDefaultRules = "生效规则：最低价 $10 | 排除包邮 开 | 排除0销量 开 | 分类黑名单 5 条";

TEST_F(ConsoleEntry, HelpInAnEmptyFolderWritesTheTemplate) {
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_all(config()), core::TEMPLATE_TEXT);
  EXPECT_THAT(r.out, StartsWith("usage: harvest [-h]"));
  EXPECT_THAT(r.out, HasSubstr("单店铺最多翻页数（默认 30）"));
  EXPECT_THAT(r.out, HasSubstr("\n常用示例：\n"));
  EXPECT_EQ(r.err, "");

  write_config("crawl:\n  max_pages: 50\n");
  Outcome again = run({"-h"});
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.out, HasSubstr("单店铺最多翻页数（默认 50）"));
  EXPECT_EQ(read_all(config()), "crawl:\n  max_pages: 50\n");  // a good file is never rewritten
}

TEST_F(ConsoleEntry, PreambleBeforeTheModeLine) {
  Outcome r = run(failing_check());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "Tarnwell采集V4.8 | 项目目录 " + fs::canonical(home()).string());
  EXPECT_TRUE(kLogLine.test(lines[1])) << lines[1];
  EXPECT_THAT(lines[1], HasSubstr("  config.yaml：未找到 config.yaml，已按模板生成一份（可直接编辑）"));
  EXPECT_EQ(lines[2], kDefaultRules);
  EXPECT_EQ(r.status, 1) << r.out << r.err;

  // The next start finds the file and has nothing to warn about.
  Outcome quiet = run(failing_check());
  lines = lines_of(quiet.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], kDefaultRules);
}

TEST_F(ConsoleEntry, FileRulesAndWarningsReachTheConsole) {
  write_config(
      "crawl:\n  bogus: 1\n"
      "rules:\n  enable_min_price: false\n  category_blacklist: []\n  exclude_zero_sold: 关\n");
  Outcome r = run(failing_check());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_TRUE(kLogLine.test(lines[1]));
  EXPECT_THAT(lines[1], HasSubstr("  config.yaml：未知配置项 crawl.bogus（已忽略）"));
  EXPECT_EQ(lines[2], "生效规则：最低价 不启用 | 排除包邮 开 | 排除0销量 关 | 分类黑名单 0 条");

  write_config("rules:\n  min_price_usd: 12.5\n");
  EXPECT_EQ(lines_of(run(failing_check()).out)[1],
            "生效规则：最低价 $12.5 | 排除包邮 开 | 排除0销量 开 | 分类黑名单 5 条");
}

TEST_F(ConsoleEntry, CommandLineErrorsEndWithStatusTwo) {
  struct Case { std::vector<std::string> args; const char* error; };
  const Case cases[] = {
      {{"--delay", "abc"}, "harvest: error: argument --delay: --delay 无法解析：'abc'（示例：2-5）"},
      {{"--delay", "1~2~3"}, "harvest: error: argument --delay: --delay 只支持 1~2 个数字：'1~2~3'"},
      {{"--max-pages", "many"}, "harvest: error: argument --max-pages: invalid int value: 'many'"},
      {{"--sort", "newest"},
       "harvest: error: argument --sort: invalid choice: 'newest' (choose from 'orders_desc', "
       "'bestmatch_sort', 'price_asc', 'price_desc', 'none')"},
      {{"--port"}, "harvest: error: argument --port: expected one argument"},
      {{"--what"}, "harvest: error: unrecognized arguments: --what"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << "nothing runs after a command-line error";
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("usage: harvest [-h]"));
    EXPECT_EQ(lines[lines.size() - 2], c.error);  // the last line, before the final line break
  }
  EXPECT_EQ(read_all(config()), core::TEMPLATE_TEXT);  // written before the command line was read
}

TEST_F(ConsoleEntry, SettingsFileThatIsNotUtf8EndsWithStatusOne) {
  const std::string gbk = "crawl:\n  stores_file: \xB5\xEA.txt\n";
  write_config(gbk);
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("'utf-8' codec can't decode byte 0xb5 in position 22"));
  EXPECT_EQ(read_all(config()), gbk);
}

TEST_F(ConsoleEntry, BrokenFileIsRepairedAndTheRunGoesOn) {
  write_config("crawl: [unclosed\n");
  Outcome r = run(failing_check());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr("config.yaml：config.yaml 语法错误（"));
  EXPECT_EQ(read_all(config()), core::TEMPLATE_TEXT);
  EXPECT_THAT(r.out, HasSubstr(kDefaultRules));
}

}  // namespace
}  // namespace sg::cli
