// The console program as a user runs it: the real executable in a fresh
// application folder (STOREGLEAN_HOME), its output and exit status.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/config_loader.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "support/process_util.h"
#include "support/temp_dir.h"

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

// The empty element after the final line break is kept here, so the last line of output is at
// size() - 2.
std::vector<std::string> lines_of(const std::string& s) { return core::text::split(s, "\n"); }

// Each test gets its own two temporary folders, but runs within one test share them: the
// config.yaml left by one run is what the next one reads.
class ConsoleEntry : public ::testing::Test {
 protected:
  // Runs QuarrixV4.8-CLI with `args` in the test's application folder.
  Outcome run(const std::vector<std::string>& args) {
    test::ConsoleProcess program(home(), args, io_.path());
    Outcome result;
    result.status = program.finish();
    result.out = program.out();
    result.err = program.err();
    return result;
  }

  // A self-check that cannot reach any browser, so it ends at once.
  std::vector<std::string> failing_check() {
    // /nonexistent rules out starting a browser, and a free port rules out joining one that
    // already listens.
    return {"--check", "--chrome", "/nonexistent", "--port", std::to_string(test::free_port())};
  }

  const fs::path& home() const { return home_.path(); }
  fs::path config() const { return home() / "config.yaml"; }
  void write_config(std::string_view yaml) { std::ofstream(config(), std::ios::binary) << yaml; }

  test::TempDir home_;
  test::TempDir io_;
};

// A time and two spaces mark a line written by the log, which tells warnings from the plain lines
// around them.
const core::Regex kLogLine("^\\d\\d:\\d\\d:\\d\\d  ");
const char* kDefaultRules = "生效规则：最低价 $10 | 排除包邮 开 | 排除0销量 开 | 分类黑名单 5 条";

// Even a plain request for help creates config.yaml when there is none. The second part shows that
// the defaults in the help come from the file, 50 in place of 30.
TEST_F(ConsoleEntry, HelpInAnEmptyFolderWritesTheTemplate) {
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::read_file(config()), core::template_text());
  EXPECT_THAT(r.out, StartsWith("usage: harvest [-h]"));
  EXPECT_THAT(r.out, HasSubstr("单店铺最多翻页数（默认 30）"));
  EXPECT_THAT(r.out, HasSubstr("\n常用示例：\n"));
  EXPECT_EQ(r.err, "");

  write_config("crawl:\n  max_pages: 50\n");
  Outcome again = run({"-h"});
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.out, HasSubstr("单店铺最多翻页数（默认 50）"));
  EXPECT_EQ(test::read_file(config()), "crawl:\n  max_pages: 50\n");  // a good file is never rewritten
}

TEST_F(ConsoleEntry, PreambleBeforeTheModeLine) {
  Outcome r = run(failing_check());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  // The program prints the resolved path, so the temporary folder is resolved too in case it is
  // reached through a symbolic link.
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

// An unknown key is reported and skipped while the other settings still apply: 关 counts as false,
// an empty blacklist counts 0, and the rule that is not mentioned keeps its default 开.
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
  // This file gives no warning, so the rules are at index 1. The price shows a fraction only when
  // it has one: $12.5 here, $10 by default.
  EXPECT_EQ(lines_of(run(failing_check()).out)[1],
            "生效规则：最低价 $12.5 | 排除包邮 开 | 排除0销量 开 | 分类黑名单 5 条");
}

TEST_F(ConsoleEntry, CommandLineErrorsEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--delay", "abc"}, "harvest: error: argument --delay: --delay 无法解析：'abc'（示例：2-5）"},
      {{"--delay", "1~2~3"}, "harvest: error: argument --delay: --delay 只支持 1~2 个数字：'1~2~3'"},
      {{"--max-pages", "many"}, "harvest: error: argument --max-pages: invalid int value: 'many'"},
      {{"--sort", "newest"},
       "harvest: error: argument --sort: invalid choice: 'newest' (choose from 'orders_desc', "
       "'bestmatch_sort', 'price_asc', 'price_desc', 'none')"},
      {{"--port"}, "harvest: error: argument --port: expected one argument"},
      {{"--out", "--no-resume"}, "harvest: error: argument --out: expected one argument"},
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
  EXPECT_EQ(test::read_file(config()), core::template_text());  // written before the command line was read
}

// The position is a zero-based byte offset: "crawl:" and its line break take 7 bytes and the
// indented key with its colon and space 15, so 0xb5 stands at 22. Unlike a syntax error, this
// stops the program and leaves the file untouched.
TEST_F(ConsoleEntry, SettingsFileThatIsNotUtf8EndsWithStatusOne) {
  const std::string gbk = "crawl:\n  stores_file: \xB5\xEA.txt\n";
  write_config(gbk);
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("'utf-8' codec can't decode byte 0xb5 in position 22"));
  EXPECT_EQ(test::read_file(config()), gbk);
}

// The bracket is never closed, so the YAML cannot be parsed. The broken text is kept in
// config.yaml.bak, the template takes its place, and the run goes on with the default rules.
TEST_F(ConsoleEntry, BrokenFileIsKeptRepairedAndTheRunGoesOn) {
  const std::string broken = "crawl: [unclosed\n";
  write_config(broken);
  Outcome r = run(failing_check());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr("config.yaml：config.yaml 语法错误（"));
  EXPECT_THAT(r.out, HasSubstr("），已按模板重建（原文件已备份为 config.yaml.bak）\n" + std::string(kDefaultRules)));
  EXPECT_EQ(test::read_file(config()), core::template_text());
  EXPECT_EQ(test::read_file(home() / "config.yaml.bak"), broken);
}

TEST_F(ConsoleEntry, HelpOrACommandLineErrorStillTellsThatTheFileWasReplaced) {
  // In double-quoted YAML a backslash starts an escape, and \C is not a valid one, so an ordinary
  // Windows path makes a syntax error.
  const std::string windows_path = "browser:\n  chrome_path: \"C:\\Program Files\\Chrome\\chrome.exe\"\n";
  write_config(windows_path);
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: harvest [-h]"));
  EXPECT_THAT(help.err, StartsWith("config.yaml：config.yaml 语法错误（"));
  EXPECT_THAT(help.err, HasSubstr("（原文件已备份为 config.yaml.bak）\n"));
  EXPECT_EQ(test::read_file(home() / "config.yaml.bak"), windows_path);

  // YAML forbids tabs as indentation, so this is the second broken file. The warning goes to
  // standard error before the usage text.
  write_config("crawl:\n\tmax_pages: 5\n");
  Outcome bad = run({"--max-pages", "x"});
  EXPECT_EQ(bad.status, 2);
  std::vector<std::string> lines = lines_of(bad.err);
  ASSERT_GE(lines.size(), 3u) << bad.err;
  EXPECT_THAT(lines[0], StartsWith("config.yaml：config.yaml 语法错误（"));
  EXPECT_THAT(bad.err, HasSubstr("\nusage: harvest [-h]"));
  EXPECT_EQ(lines[lines.size() - 2], "harvest: error: argument --max-pages: invalid int value: 'x'");

  // A sound file gives nothing extra.
  Outcome quiet = run({"--help"});
  // The run before replaced the broken file with the template, so this one finds a sound file.
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace sg::cli
