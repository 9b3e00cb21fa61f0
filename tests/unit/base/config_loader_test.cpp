/*
 * Checks how the YAML configuration is loaded, repaired, cleaned key by key and saved, and how it
 * becomes filter rules and run settings. Most tests write a text as config.yaml in a fresh
 * directory, load it and compare the data, the exact warnings, the regenerated flag and often the
 * bytes left on disk. default_config() and template_text() are the yardsticks for values and file
 * content. The active rules and the last warnings live outside the fixture, so rules are reset
 * after each test and last_warnings() is read right after the load it belongs to.
 */
#include "core/base/config_loader.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/filters.h"
#include "core/base/text.h"
#include "core/base/yaml_io.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;

// How the system names the errors of a path below a file and of a folder
// read as a file (Windows' C runtime reports them in its own words).
#ifdef _WIN32
constexpr const char* kNotADirectory = "";
constexpr const char* kIsADirectory = "";
#else
// Both continue the text "[Errno " in the prefix checks below, so they begin with the error
// number: "[Errno 20] Not a directory".
constexpr const char* kNotADirectory = "20] Not a directory";
constexpr const char* kIsADirectory = "21] Is a directory: '";
#endif

using test::read_file;

using test::write_file;

class ConfigFile : public ::testing::Test {
 protected:
  // apply_rules() and load_settings() change rules that outlive the test. Without the reset a
  // minimum price of 7.5 set by one test would still hold in the next.
  void TearDown() override { active_rules::reset_to_defaults(); }

  // Loads `yaml` written as config.yaml.
  LoadResult load_text(std::string_view yaml) {
    // Overwrites what the previous case left, so a loop can go on using one path even after the
    // loader has replaced the file.
    write_file(file(), yaml);
    return load_detailed(file());
  }
  fs::path file() const { return dir_.path() / "config.yaml"; }

  test::TempDir dir_;
};

TEST_F(ConfigFile, TemplateReadsBackAsTheDefaults) {
  // A regenerated file and the built-in defaults must mean the same, because a load that writes
  // the template returns the defaults as its data.
  EXPECT_EQ(parse_yaml(TEMPLATE_TEXT), default_config());
  const std::string_view text = TEMPLATE_TEXT;
  // The template is compared byte for byte with files on disk elsewhere, so it carries no byte
  // order mark and no "\r", and ends its last line.
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\r"), std::string_view::npos);
  // The number of settings over all sections; adding or removing a key in the schema changes it.
  EXPECT_EQ(flatten(default_config()).as_map().size(), 30u);
}

TEST_F(ConfigFile, MissingFileGetsTheTemplateOnce) {
  LoadResult first = load_detailed(file());
  EXPECT_EQ(first.warnings, std::vector<std::string>{"未找到 config.yaml，已按模板生成一份（可直接编辑）"});
  EXPECT_TRUE(first.regenerated);
  EXPECT_EQ(first.data, default_config());
  EXPECT_EQ(read_file(file()), template_text());

  // The file written by the first load is now an ordinary one: it loads without a warning and is
  // not written again.
  LoadResult second = load_detailed(file());
  EXPECT_TRUE(second.ok());
  EXPECT_FALSE(second.regenerated);
  EXPECT_EQ(second.data, default_config());

  fs::path other = dir_.path() / "sub" / "other.yaml";
  // With creation switched off the load still succeeds on defaults, but it warns and leaves
  // neither the file nor its folder behind.
  LoadResult absent = load_detailed(other, /*create_if_missing=*/false);
  EXPECT_EQ(absent.warnings, std::vector<std::string>{"未找到 other.yaml，全部使用默认值"});
  EXPECT_FALSE(fs::exists(other));

  // Parent folders are created for a fresh file.
  EXPECT_TRUE(load_detailed(other).regenerated);
  EXPECT_EQ(read_file(other), template_text());
}

TEST_F(ConfigFile, BrokenFilesAreReplacedByTheTemplate) {
  struct Case {
    const char* yaml;
    const char* warning_start;
  };
  // None of these holds a usable mapping, so the whole file is replaced. White space alone counts
  // as empty, while a lone comment, a list or plain text counts as a missing section structure.
  // The table gives only the start of each warning, since syntax errors go on with the parser's
  // details.
  const Case cases[] = {
      {" \n\t\n", "config.yaml 是空文件，已按模板重建"},
      {"# only a comment\n", "config.yaml 顶层需要是 `段:` 结构，已按模板重建"},
      {"- a\n- b\n", "config.yaml 顶层需要是 `段:` 结构，已按模板重建"},
      {"just text\n", "config.yaml 顶层需要是 `段:` 结构，已按模板重建"},
      {"crawl:\n  delay: [1, 2\n", "config.yaml 语法错误（"},
      {"crawl: {a: 1}\n---\nb: 2\n", "config.yaml 语法错误（expected a single document in the stream"},
      {"crawl:\n  max_pages: *nowhere\n", "config.yaml 语法错误（found undefined alias 'nowhere'"},
      {"crawl:\n  max_pages: !!python/object x\n", "config.yaml 语法错误（"},
      {"[a]: 1\n", "config.yaml 语法错误（while constructing a mapping"},
  };
  for (const Case& c : cases) {
    LoadResult r = load_text(c.yaml);
    ASSERT_EQ(r.warnings.size(), 1u) << c.yaml;
    EXPECT_EQ(r.warnings[0].rfind(c.warning_start, 0), 0u) << r.warnings[0];
    EXPECT_TRUE(r.regenerated);
    EXPECT_EQ(r.data, default_config());
    EXPECT_EQ(read_file(file()), template_text()) << c.yaml;
  }
  LoadResult syntax = load_text("crawl:\n  delay: [1, 2\n");
  EXPECT_NE(syntax.warnings[0].find("line 3, column 1"), std::string::npos) << syntax.warnings[0];
}

TEST_F(ConfigFile, AFileWithASyntaxErrorIsKeptAsABackupBeforeTheTemplateReplacesIt) {
  const fs::path backup = dir_.path() / "config.yaml.bak";
  // An older backup is already in place, so the test also shows that a new one overwrites it.
  write_file(backup, "an older backup\n");
  // The slips users make: a Windows path in double quotes (backslash
  // escapes), a tab for indent, a second document.
  const char* shapes[] = {
      "crawl:\n  max_pages: 50\nbrowser:\n  chrome_path: \"C:\\Program Files\\Google\\chrome.exe\"\n",
      "crawl:\n\tmax_pages: 50\n",
      "crawl:\n  max_pages: 50\n---\nbrowser:\n  port: 9333\n",
  };
  for (const char* yaml : shapes) {
    LoadResult r = load_text(yaml);
    ASSERT_EQ(r.warnings.size(), 1u) << yaml;
    EXPECT_EQ(r.warnings[0].rfind("config.yaml 语法错误（", 0), 0u) << r.warnings[0];
    EXPECT_TRUE(text::ends_with(r.warnings[0], "），已按模板重建（原文件已备份为 config.yaml.bak）")) << r.warnings[0];
    // The result names the copy, so a caller can tell the user where the old file went. The path
    // stays empty when nothing was copied.
    EXPECT_EQ(r.backup, backup);
    // The backup holds the exact bytes of the file that failed, and in later rounds no longer
    // those of the round before.
    EXPECT_EQ(read_file(backup), yaml);
    EXPECT_EQ(read_file(file()), template_text());
  }

  // Other repairs keep nothing: there is nothing of the user's to keep.
  fs::remove(backup);
  for (const char* yaml : {" \n", "# only a comment\n"}) {
    LoadResult r = load_text(yaml);
    EXPECT_TRUE(r.backup.empty());
    EXPECT_FALSE(fs::exists(backup));
  }

  // Without a copy the file is not replaced.
  fs::create_directory(backup);
  // The folder now standing at the backup's path makes the copy fail. The loader must then keep
  // the user's text and run on defaults, since replacing the file would lose the only copy.
  const std::string broken = "crawl:\n\tmax_pages: 50\n";
  LoadResult kept = load_text(broken);
  ASSERT_EQ(kept.warnings.size(), 1u);
  // This text is expected on every platform, unlike kIsADirectory, which differs on Windows.
  EXPECT_NE(kept.warnings[0].find("按模板重建失败（[Errno 21] Is a directory"), std::string::npos) << kept.warnings[0];
  EXPECT_FALSE(kept.regenerated);
  EXPECT_TRUE(kept.backup.empty());
  EXPECT_EQ(kept.data, default_config());
  EXPECT_EQ(read_file(file()), broken);
}

TEST_F(ConfigFile, BadBytesFailAndLeaveTheFileAlone) {
  // The position in the message is a byte offset counted from 0: "crawl:\n" takes 7 bytes and "
  // stores_file: " 15, so the first bad byte, 0xB5, is at 22.
  const std::string gbk = "crawl:\n  stores_file: \xB5\xEA\xC6\xCC.txt\n";
  write_file(file(), gbk);
  // Undecodable text raises an exception instead of a warning with defaults, and no template is
  // written over it. ADD_FAILURE covers the case where nothing is thrown.
  try {
    load_detailed(file());
    ADD_FAILURE() << "loaded a file that is not UTF-8";
  } catch (const ConfigDecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode byte 0xb5 in position 22: invalid start byte");
  }
  EXPECT_EQ(read_file(file()), gbk);
}

TEST_F(ConfigFile, UnwritableTemplateWarnsAndUsesTheDefaults) {
  // A path below a regular file can be neither created nor written, also as root.
  write_file(dir_.path() / "plain", "x");
  fs::path blocked = dir_.path() / "plain" / "config.yaml";
  LoadResult r = load_detailed(blocked);
  ASSERT_EQ(r.warnings.size(), 1u);
  // Only the start is compared, because the system's message goes on with the path.
  EXPECT_EQ(r.warnings[0].rfind(std::string("未找到 config.yaml，按模板生成失败（[Errno ") + kNotADirectory, 0), 0u)
      << r.warnings[0];
  EXPECT_FALSE(r.regenerated);
  EXPECT_EQ(r.data, default_config());

  // The path exists, so this takes the reading branch and not the one for a missing file, and its
  // warning is worded differently.
  fs::create_directory(file());  // a folder where the file should be cannot be read
  LoadResult unreadable = load_detailed(file());
  ASSERT_EQ(unreadable.warnings.size(), 1u);
  EXPECT_EQ(unreadable.warnings[0].rfind(std::string("读取 config.yaml 失败（[Errno ") + kIsADirectory, 0), 0u)
      << unreadable.warnings[0];
  EXPECT_EQ(unreadable.data, default_config());
}

// One key written in the file, the value it gets and the warnings it gives.
struct ValueCase {
  const char* yaml;
  const char* section;
  const char* key;
  ConfigValue want;
  // The complete list in order; an empty one means that the value was accepted or converted
  // silently.
  std::vector<std::string> warnings;
};

// An empty value is treated by key: max_pages warns and takes its default, chrome_path stays null
// and category_blacklist becomes an empty list. An explicitly empty blacklist is a choice and does
// not bring the default entries back.
TEST_F(ConfigFile, ValuesAreCleanedKeyByKey) {
  const ConfigValue default_delay = ConfigValue::list({2.0, 5.0});
  // Some wanted values equal the default, and there the empty warning list is the proof that the
  // text was understood: max_pages 30.0 becomes 30, and the delays "2-5", "2，5" and [5, 2] all
  // become [2.0, 5.0], the last by sorting. A single delay of 3 becomes the range [3.0, 3.0].
  // Whole reals and quoted digits pass as integers, while 30.5, true and 99999999999 fall back.
  // The hexadecimal case is minus 16 to the 16th power, shown as -18446744073709551616.
  const ValueCase cases[] = {
      {"crawl:\n  max_pages: 50\n", "crawl", "max_pages", 50, {}},
      {"crawl:\n  max_pages: 30.0\n", "crawl", "max_pages", 30, {}},
      {"crawl:\n  max_pages: \"40\"\n", "crawl", "max_pages", 40, {}},
      {"crawl:\n  max_pages: 30.5\n", "crawl", "max_pages", 30, {"crawl.max_pages 需要整数，实际 30.5，已用默认值 30"}},
      {"crawl:\n  max_pages: true\n", "crawl", "max_pages", 30, {"crawl.max_pages 需要整数，实际 True，已用默认值 30"}},
      {"crawl:\n  max_pages:\n", "crawl", "max_pages", 30, {"crawl.max_pages 不能为空，已用默认值 30"}},
      {"crawl:\n  max_pages: '{default}'\n",
       "crawl",
       "max_pages",
       30,
       {"crawl.max_pages 需要整数，实际 '{default}'，已用默认值 30"}},
      {"crawl:\n  max_pages: 0x10\n", "crawl", "max_pages", 16, {}},
      {"crawl:\n  max_pages: 99999999999\n",
       "crawl",
       "max_pages",
       30,
       {"crawl.max_pages 需要整数，实际 99999999999，已用默认值 30"}},
      // Integers beyond 64 bits are shown with the digits the file holds.
      {"crawl:\n  max_pages: 99999999999999999999999\n",
       "crawl",
       "max_pages",
       30,
       {"crawl.max_pages 需要整数，实际 99999999999999999999999，已用默认值 30"}},
      {"crawl:\n  max_pages: -0x1_0000_0000_0000_0000\n",
       "crawl",
       "max_pages",
       30,
       {"crawl.max_pages 需要整数，实际 -18446744073709551616，已用默认值 30"}},
      {"crawl:\n  delay: [-99999999999999999999999, 2]\n",
       "crawl",
       "delay",
       default_delay,
       {"crawl.delay 不能为负数：[-99999999999999999999999, 2]，已用默认值"}},
      {"rules:\n  category_blacklist: 99999999999999999999999\n",
       "rules",
       "category_blacklist",
       default_config().find("rules")->find("category_blacklist")
           ? *default_config().find("rules")->find("category_blacklist")
           : ConfigValue(),
       {"rules.category_blacklist 需要列表，实际是 int，已用默认值"}},
      {"anti_bot:\n  block_wait: 99999999999999999999999\n", "anti_bot", "block_wait", 1e23, {}},
      {"browser:\n  headless: 开\n", "browser", "headless", true, {}},
      {"browser:\n  headless: 'NO '\n", "browser", "headless", false, {}},
      {"browser:\n  headless: 1\n", "browser", "headless", true, {}},
      {"browser:\n  headless: on\n", "browser", "headless", true, {}},
      {"browser:\n  headless: maybe\n",
       "browser",
       "headless",
       false,
       {"browser.headless 需要 true/false，实际 'maybe'，已用默认值 False"}},
      {"browser:\n  headless: 2\n",
       "browser",
       "headless",
       false,
       {"browser.headless 需要 true/false，实际 2，已用默认值 False"}},
      {"browser:\n  backend: Raw\n",
       "browser",
       "backend",
       "auto",
       {"browser.backend 只能是 auto/playwright/raw，实际 'Raw'，已用默认值 'auto'"}},
      {"browser:\n  backend: 5\n",
       "browser",
       "backend",
       "auto",
       {"browser.backend 需要字符串，实际 5，已用默认值 'auto'"}},
      {"browser:\n  chrome_path:\n", "browser", "chrome_path", ConfigValue(), {}},
      {"browser:\n  chrome_path: /opt/c\n", "browser", "chrome_path", "/opt/c", {}},
      {"browser:\n  chrome_path: 5\n", "browser", "chrome_path", 5, {}},
      {"output:\n  out_csv: ' x.csv'\n", "output", "out_csv", " x.csv", {}},
      {"output:\n  out_csv: 2026-09-18\n",
       "output",
       "out_csv",
       "data/result_{stamp}.csv",
       {"output.out_csv 需要字符串，实际 2026-09-18，已用默认值 'data/result_{stamp}.csv'"}},
      {"anti_bot:\n  block_wait: 5\n", "anti_bot", "block_wait", 5.0, {}},
      {"anti_bot:\n  block_wait: .inf\n",
       "anti_bot",
       "block_wait",
       120.0,
       {"anti_bot.block_wait 需要数字，实际 inf，已用默认值 120.0"}},
      {"prefilter:\n  min_keep_rate: '0.01'\n", "prefilter", "min_keep_rate", 0.01, {}},
      {"crawl:\n  sort_type: price_asc\n", "crawl", "sort_type", "price_asc", {}},
      {"crawl:\n  delay: 2-5\n", "crawl", "delay", default_delay, {}},
      {"crawl:\n  delay: [5, 2]\n", "crawl", "delay", default_delay, {}},
      {"crawl:\n  delay: 2，5\n", "crawl", "delay", default_delay, {}},
      {"crawl:\n  delay: 3\n", "crawl", "delay", ConfigValue::list({3.0, 3.0}), {}},
      {"crawl:\n  delay: [1, '4']\n", "crawl", "delay", ConfigValue::list({1.0, 4.0}), {}},
      {"crawl:\n  delay: [1, 2, 3]\n", "crawl", "delay", default_delay, {"crawl.delay 只支持 1~2 个数字，已用默认值"}},
      {"crawl:\n  delay: [-1, 2]\n", "crawl", "delay", default_delay, {"crawl.delay 不能为负数：[-1, 2]，已用默认值"}},
      {"crawl:\n  delay: [1, x]\n", "crawl", "delay", default_delay, {"crawl.delay 含非数字项 'x'，已用默认值"}},
      {"crawl:\n  delay: []\n",
       "crawl",
       "delay",
       default_delay,
       {"crawl.delay 需要 1~2 个数字（示例 [2.0, 5.0]），已用默认值"}},
      {"crawl:\n  delay: ''\n", "crawl", "delay", default_delay, {"crawl.delay 含非数字项 ''，已用默认值"}},
      {"crawl:\n  delay: 2 ~ 6\n", "crawl", "delay", ConfigValue::list({2.0, 6.0}), {}},
      {"crawl:\n  delay: true\n",
       "crawl",
       "delay",
       default_delay,
       {"crawl.delay 需要 1~2 个数字（示例 [2.0, 5.0]），已用默认值"}},
      {"rules:\n  category_blacklist: []\n", "rules", "category_blacklist", ConfigValue::list(), {}},
      {"rules:\n  category_blacklist:\n", "rules", "category_blacklist", ConfigValue::list(), {}},
      {"rules:\n  category_blacklist: ' a>b '\n", "rules", "category_blacklist", ConfigValue::list({"a>b"}), {}},
      {"rules:\n  category_blacklist: [a, 1, ' ', b, a]\n",
       "rules",
       "category_blacklist",
       ConfigValue::list({"a", "b", "a"}),
       {"rules.category_blacklist[1] 不是非空字符串（1），已忽略该项",
        "rules.category_blacklist[2] 不是非空字符串（' '），已忽略该项"}},
      {"rules:\n  category_blacklist: {a: 1}\n",
       "rules",
       "category_blacklist",
       default_config().find("rules")->find("category_blacklist")
           ? *default_config().find("rules")->find("category_blacklist")
           : ConfigValue(),
       {"rules.category_blacklist 需要列表，实际是 dict，已用默认值"}},
      {"crawl:\n  store_urls: [u1, 7, u1]\n",
       "crawl",
       "store_urls",
       ConfigValue::list({"u1", "u1"}),
       {"crawl.store_urls[1] 类型不对（7），已忽略该项"}},
      {"crawl:\n  store_urls: 5.5\n",
       "crawl",
       "store_urls",
       ConfigValue::list(),
       {"crawl.store_urls 需要列表，实际是 float，已用默认值"}},
      {"crawl:\n  store_urls: u\n", "crawl", "store_urls", ConfigValue::list({"u"}), {}},
  };
  // List settings lose single bad entries instead of the whole list. The index in a warning is the
  // position in the file's list: in [a, 1, ' ', b, a] entries 1 and 2 are dropped and a, b, a
  // remain, duplicates included.
  for (const ValueCase& c : cases) {
    LoadResult r = load_text(c.yaml);
    EXPECT_EQ(r.warnings, c.warnings) << c.yaml;
    EXPECT_EQ(*r.data.find(c.section)->find(c.key), c.want)
        << c.yaml << " gave " << r.data.find(c.section)->find(c.key)->repr();
    // A bad value costs only its own key; the file itself is neither rebuilt nor reported as
    // rebuilt.
    EXPECT_FALSE(r.regenerated);
  }
}

TEST_F(ConfigFile, WarningOrderAndPartialFiles) {
  // The sections stand out of schema order on purpose, and each shows another kind of slip. The
  // empty "prefilter:" is accepted as a section without settings and gives no warning.
  LoadResult r = load_text(
      "extra: 1\n"
      "rules:\n  min_price_usd: x\n"
      "crawl:\n  nope: 1\n  max_pages: y\n"
      "output: [a]\n"
      "prefilter:\n"
      "7: z\n");
  // Known sections are reported in schema order, so crawl comes before output and rules although
  // the file starts otherwise. Unknown sections follow at the end, and the integer key 7 is shown
  // without the quotes that the text key 'extra' has.
  const std::vector<std::string> want = {
      "未知配置项 crawl.nope（已忽略）",
      "crawl.max_pages 需要整数，实际 'y'，已用默认值 30",
      "段 output 需要写成 `键: 值` 的形式，已整段使用默认值",
      "rules.min_price_usd 需要数字，实际 'x'，已用默认值 10.0",
      "未知配置段 'extra'（已忽略）",
      "未知配置段 7（已忽略）",
  };
  EXPECT_EQ(r.warnings, want);
  EXPECT_FALSE(r.regenerated);
  // Comparing the printed form checks the order of the keys as well as their values.
  EXPECT_EQ(r.data.repr(), default_config().repr());      // schema order, whatever the file's
  EXPECT_EQ(read_file(file()).rfind("extra: 1", 0), 0u);  // never rewritten by loading

  // load() returns just the values; its warnings have to be fetched with last_warnings() before
  // another load replaces them.
  ConfigValue data = load(file());
  EXPECT_EQ(last_warnings(), want);
  EXPECT_EQ(data, default_config());
}

TEST_F(ConfigFile, YamlOneOneScalarsAndMerges) {
  // These follow YAML 1.1, where many plain words and numbers read differently than in 1.2. A
  // leading zero means octal, so 010 is 8, and a colon means base 60, so 1:30 is 60 + 30 = 90. A
  // real number needs a dot, so 1e3 stays text while 1.0e+3 is 1000.0.
  ConfigValue doc = parse_yaml(
      "a: yes\nb: 'yes'\nc: ~\nd: 010\ne: 1_000\nf: 1:30\ng: 1e3\nh: 1.0e+3\ni: .5\nj: 0b101\n"
      "base: &base {x: 1, y: 2}\nk:\n  <<: *base\n  y: 3\nl: 2026-09-18 02:40:00\nm: =x\n");
  EXPECT_EQ(*doc.find("a"), ConfigValue(true));
  EXPECT_EQ(*doc.find("b"), ConfigValue("yes"));
  EXPECT_TRUE(doc.find("c")->is_null());
  EXPECT_EQ(*doc.find("d"), ConfigValue(8));
  EXPECT_EQ(*doc.find("e"), ConfigValue(1000));
  EXPECT_EQ(*doc.find("f"), ConfigValue(90));
  EXPECT_EQ(*doc.find("g"), ConfigValue("1e3"));
  EXPECT_EQ(*doc.find("h"), ConfigValue(1000.0));
  EXPECT_TRUE(doc.find("h")->is_real());
  EXPECT_EQ(*doc.find("i"), ConfigValue(0.5));
  EXPECT_EQ(*doc.find("j"), ConfigValue(5));
  // The mapping's own y: 3 wins over the y: 2 merged in from the anchor, and x comes from the
  // anchor alone.
  EXPECT_EQ(doc.find("k")->repr(), "{'x': 1, 'y': 3}");
  EXPECT_TRUE(doc.find("l")->is_timestamp());
  EXPECT_EQ(*doc.find("m"), ConfigValue("=x"));

  // An alias bomb is refused instead of filling memory.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each letter lists the one before it ten times, so a holds 10 items, b stands for 100 and j for
  // 10 to the 10th power, from a text of only a few hundred bytes.
  for (char c = 'b'; c <= 'j'; ++c)
    bomb += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
            char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
            ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
  EXPECT_THROW(parse_yaml(bomb), YamlError);
  // Nesting is limited too: 5000 open brackets must end in a YamlError and not in an exhausted
  // stack.
  EXPECT_THROW(parse_yaml(std::string(5000, '[') + std::string(5000, ']')), YamlError);
}

TEST_F(ConfigFile, ReprLikeTheFamiliarLiteralForms) {
  ConfigValue m = ConfigValue::map();
  // Text with an apostrophe switches to double quotes, and 10.0 keeps its ".0" so that a real can
  // be told from an integer. The warnings show values in this form, so a change here changes their
  // wording.
  m["k"] = ConfigValue::list({1, 2.5, "it's", true, nullptr, 10.0, 0.005});
  EXPECT_EQ(m.repr(), "{'k': [1, 2.5, \"it's\", True, None, 10.0, 0.005]}");
}

TEST_F(ConfigFile, SaveWritesAFullFileInSchemaOrder) {
  // One valid setting among things that do not belong: an unknown key, an unknown section and a
  // section that is no mapping. Saving must keep the first, drop the others and fill every gap
  // from the defaults.
  ConfigValue data = ConfigValue::map();
  data["rules"]["min_price_usd"] = 12.5;
  data["rules"]["bogus"] = 1;
  data["unknown"]["x"] = 1;
  data["browser"] = "not a mapping";
  // The folder "new" does not exist yet; save() creates it and returns the path it wrote.
  fs::path written = save(data, dir_.path() / "new" / "config.yaml");
  EXPECT_EQ(written, dir_.path() / "new" / "config.yaml");
  // Lines end as the system's text files do; read here as "\n".
  std::string yaml = text::replace_all(read_file(written), "\r\n", "\n");
  EXPECT_EQ(yaml.rfind("crawl:\n  stores_file: stores.txt\n  store_urls: []\n  max_pages: 30\n"
                       "  delay:\n  - 2.0\n  - 5.0\n",
                       0),
            0u)
      << yaml;
  // The text given for the browser section was ignored, so its keys appear with their default
  // values.
  EXPECT_NE(yaml.find("  chrome_path: null\n"), std::string::npos);
  EXPECT_NE(yaml.find("  min_price_usd: 12.5\n"), std::string::npos);
  EXPECT_NE(yaml.find("  - 汽车及零配件>汽车门锁系统\n"), std::string::npos);
  EXPECT_EQ(yaml.find("bogus"), std::string::npos);
  EXPECT_EQ(yaml.find("unknown"), std::string::npos);
  // Saving writes values only, so a saved file has none of the template's comments.
  EXPECT_EQ(yaml.find('#'), std::string::npos);

  // The saved file must load without a warning and give the defaults with the one changed price,
  // which shows that nothing was lost or altered on the way.
  LoadResult back = load_detailed(written);
  EXPECT_TRUE(back.ok()) << back.warnings[0];
  ConfigValue want = default_config_copy();
  want["rules"]["min_price_usd"] = 12.5;
  EXPECT_EQ(back.data, want);

  // Texts that would read back as something else are quoted.
  ConfigValue tricky = ConfigValue::map();
  // Written plainly, true would come back as a boolean, an empty value as null and 30 as an
  // integer. Each would then miss the string these keys hold.
  tricky["output"]["out_csv"] = "true";
  tricky["output"]["db_path"] = "";
  tricky["crawl"]["stores_file"] = "30";
  save(tricky, written);
  LoadResult quoted = load_detailed(written);
  EXPECT_EQ(*quoted.data.find("output")->find("out_csv"), ConfigValue("true"));
  EXPECT_EQ(*quoted.data.find("output")->find("db_path"), ConfigValue(""));
  EXPECT_EQ(*quoted.data.find("crawl")->find("stores_file"), ConfigValue("30"));
}

TEST_F(ConfigFile, ApplyRulesWritesTheActiveRules) {
  ConfigValue rules = ConfigValue::map();
  rules["enable_min_price"] = false;
  rules["min_price_usd"] = 3.5;
  // Blank entries are dropped, numbers become text and surrounding spaces stay, so this gives "
  // a>b " and "7". Loading from a file is stricter: it ignores a number in this list with a
  // warning.
  rules["category_blacklist"] = ConfigValue::list({" a>b ", "  ", 7});
  ConfigValue applied = apply_rules(rules);
  EXPECT_FALSE(active_rules::enable_min_price());
  EXPECT_EQ(active_rules::min_price_usd(), 3.5);
  EXPECT_TRUE(active_rules::exclude_free_shipping());  // absent keys keep their rule
  EXPECT_EQ(*active_rules::category_blacklist(), (std::vector<std::string>{" a>b ", "7"}));
  // The returned map holds the cleaned values of the given keys alone; rules that were not given
  // are not filled in.
  EXPECT_EQ(applied.repr(), "{'enable_min_price': False, 'min_price_usd': 3.5, 'category_blacklist': [' a>b ', '7']}");
}

TEST_F(ConfigFile, RunSettingsFromFileAndCommandLine) {
  LoadResult r = load_text(
      "crawl:\n  store_urls: [B, C]\n  max_pages: 50\n  export_every_store: false\n"
      "browser:\n  chrome_path: /c\n"
      "rules:\n  min_price_usd: 12\n");
  ASSERT_TRUE(r.ok());

  HarvestConfig file_only = to_harvest_config(r.data);
  EXPECT_EQ(file_only.max_pages, 50);
  EXPECT_FALSE(file_only.export_every_store);
  EXPECT_EQ(file_only.min_price_usd, 12.0);
  EXPECT_EQ(file_only.chrome_path, "/c");
  EXPECT_EQ(file_only.store_urls, (std::vector<std::string>{"B", "C"}));
  // The file does not set the blacklist, so the run settings take the built-in one.
  EXPECT_EQ(file_only.category_blacklist, default_category_blacklist());

  ConfigValue defaults = harvest_defaults(r.data);
  EXPECT_EQ(defaults.find("max_pages")->as_int(), 50);
  // The key may be absent, but it must not be present as null.
  EXPECT_FALSE(defaults.contains("chrome_path") && defaults.find("chrome_path")->is_null());
  // The file sets this key and the minimum price, yet neither is offered as a default for the
  // command line. Such settings reach the run from the file's data in to_harvest_config().
  EXPECT_FALSE(defaults.contains("export_every_store"));
  EXPECT_FALSE(defaults.contains("min_price_usd"));

  // As a command line parsed with those defaults gives it for
  // "--store A --store B --max-pages 5".
  HarvestConfig args = file_only;
  // The parsed list begins with the file's B and C as defaults, then adds A and B from the
  // options. Merging keeps the first occurrence of each, which gives B, C, A.
  args.store_urls = {"B", "C", "A", "B"};
  args.max_pages = 5;
  args.export_every_store = true;  // no option: the file's value holds
  // Settings that have an option come from `args`, so max_pages is 5 and not the file's 50. The
  // others come from the file, so export_every_store stays false although `args` says true.
  HarvestConfig both = to_harvest_config(r.data, &args);
  EXPECT_EQ(both.store_urls, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(both.max_pages, 5);
  EXPECT_EQ(both.chrome_path, "/c");
  EXPECT_FALSE(both.export_every_store);
  EXPECT_FALSE(both.retry_failed);

  // A browser path that is not text names no browser: the usual places are searched.
  ConfigValue numeric_path = default_config_copy();
  numeric_path["browser"]["chrome_path"] = 5;
  EXPECT_FALSE(to_harvest_config(numeric_path).chrome_path.has_value());

  ConfigValue weird = ConfigValue::map();
  // Flattening lifts the keys of a section to the top level and drops the section's name; a plain
  // value already at the top, like "loose", stays as it is.
  weird["crawl"]["max_pages"] = 9;
  weird["loose"] = 4;
  EXPECT_EQ(flatten(weird).repr(), "{'max_pages': 9, 'loose': 4}");
}

// The one loader of the front ends: the file's warnings, its rules in force
// and the run settings of its values.
TEST_F(ConfigFile, LoadSettingsAppliesTheRulesAndBuildsTheRunSettings) {
  // Two good settings and one unknown key: the single warning expected below is the one for
  // "bogus", and it does not keep the other values from taking effect.
  write_file(file(), "rules:\n  min_price_usd: 7.5\ncrawl:\n  max_pages: 3\n  bogus: 1\n");
  const LoadedSettings settings = load_settings(file());
  EXPECT_EQ(settings.config.max_pages, 3);
  EXPECT_EQ(settings.file.warnings.size(), 1u);
  EXPECT_EQ(last_warnings(), settings.file.warnings);
  // load_settings() puts the file's rules in force itself, with no separate apply_rules() call.
  EXPECT_DOUBLE_EQ(active_rules::min_price_usd(), 7.5);
}

}  // namespace
}  // namespace sg::core
