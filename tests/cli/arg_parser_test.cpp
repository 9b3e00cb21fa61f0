// The console's command line: every option, the file's values as the
// effective defaults, the errors as the console shows them, and the help.
#include "cli/arg_parser.h"

#include <gtest/gtest.h>

#include "core/base/config.h"
#include "core/base/config_loader.h"
#include "core/base/text.h"

namespace sg::cli {
namespace {

// One number n gives {n, n}, two numbers are put in ascending order ("5-2" gives {2, 5}), and
// empty or blank text falls back to {2, 5}. A hyphen is read as a separator and not as a sign, so
// "-3" gives {3, 3}. That is also why "1e3" is accepted here while "1e-3" is rejected below.
TEST(ParseDelayArg, AcceptedForms) {
  using P = std::pair<double, double>;
  struct Case {
    const char* text;
    P want;
  };
  const Case cases[] = {
      {"2-5", {2, 5}}, {"2~5", {2, 5}}, {"2,5", {2, 5}},       {"2，5", {2, 5}},        {"2 5", {2, 5}},
      {"3", {3, 3}},   {"-3", {3, 3}},  {"5-2", {2, 5}},       {" 1.5 - 4 ", {1.5, 4}}, {"", {2, 5}},
      {"   ", {2, 5}}, {"0", {0, 0}},   {"1e3", {1000, 1000}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_delay_arg(c.text), c.want) << c.text;
}

// Text that is not a finite number gets the first message, a wrong count gets the second: "1-2-3"
// holds three numbers and "-" holds none. The message quotes the input untrimmed, and the quotes
// change to double ones when the text itself has an apostrophe, as in " it's ".
TEST(ParseDelayArg, RejectedWithExactTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"abc", "--delay 无法解析：'abc'（示例：2-5）"},         {"1e-3", "--delay 无法解析：'1e-3'（示例：2-5）"},
      {"inf", "--delay 无法解析：'inf'（示例：2-5）"},         {"2~nan", "--delay 无法解析：'2~nan'（示例：2-5）"},
      {"1-2-3", "--delay 只支持 1~2 个数字：'1-2-3'"},         {"-", "--delay 只支持 1~2 个数字：'-'"},
      {" it's ", "--delay 无法解析：\" it's \"（示例：2-5）"},
  };
  for (const Case& c : cases) {
    try {
      parse_delay_arg(c.text);
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const DelayArgError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// ---- The console parser -------------------------------------------------------

HarvestArgs parse_ok(const std::vector<std::string>& argv, core::ConfigValue defaults = core::ConfigValue()) {
  // A bad command line makes parse throw ArgParseError, which is not caught here and so fails the
  // calling test; an empty optional means that help was asked for.
  auto args = build_arg_parser(std::move(defaults)).parse(argv);
  EXPECT_TRUE(args.has_value());
  return args.value_or(HarvestArgs{});
}

std::string parse_error(const std::vector<std::string>& argv) {
  try {
    build_arg_parser().parse(argv);
  } catch (const ArgParseError& e) {
    return e.what();
  }
  // A marker that equals none of the expected messages, so a command line accepted by mistake
  // fails the comparison. A help request ends here too, because the result of parse is not looked
  // at.
  return "(accepted)";
}

// An empty command line shows the code defaults; then one long command line sets the options
// together, with values such as 5 pages against the default 30, so that an ignored option is
// noticed.
TEST(ArgParser, CodeDefaultsAndEveryOption) {
  HarvestArgs d = parse_ok({});
  EXPECT_EQ(d.stores_file, "stores.txt");
  EXPECT_EQ(d.max_pages, 30);
  EXPECT_EQ(d.delay, core::DEFAULT_DELAY);
  EXPECT_FALSE(d.chrome_path.has_value());
  EXPECT_TRUE(d.resume);
  EXPECT_FALSE(d.check);
  EXPECT_FALSE(d.report);

  HarvestArgs a = parse_ok({"--stores",
                            "s.txt",
                            "--store",
                            "A",
                            "--store=B",
                            "--max-pages",
                            "5",
                            "--delay",
                            "-3",
                            "--out",
                            "o.csv",
                            "--db",
                            "x.db",
                            "--port",
                            "9333",
                            "--chrome",
                            "/c",
                            "--user-data-dir",
                            "p",
                            "--headless",
                            "--backend",
                            "raw",
                            "--nav-mode",
                            "click",
                            "--on-block",
                            "wait",
                            "--block-wait",
                            "1.5",
                            "--block-retry",
                            "2",
                            "--no-prefilter",
                            "--min-rate",
                            "0.1",
                            "--low-pages",
                            "3",
                            "--empty-pages",
                            "4",
                            "--sort",
                            "none",
                            "--zero-sold-pages",
                            "6",
                            "--no-resume",
                            "--no-login-check",
                            "--retry-failed",
                            "--login",
                            "--check",
                            "--report",
                            "-v"});
  EXPECT_EQ(a.stores_file, "s.txt");
  // --store adds to a list in the order given, whether the value follows as the next argument or
  // after "=".
  EXPECT_EQ(a.store_urls, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.max_pages, 5);
  EXPECT_EQ(a.delay, (std::pair<double, double>{3, 3}));
  EXPECT_EQ(a.out_csv, "o.csv");
  EXPECT_EQ(a.db_path, "x.db");
  EXPECT_EQ(a.port, 9333);
  EXPECT_EQ(a.chrome_path, "/c");
  EXPECT_EQ(a.user_data_dir, "p");
  EXPECT_TRUE(a.headless);
  EXPECT_EQ(a.backend, core::BrowserBackend::kRaw);
  EXPECT_EQ(a.nav_mode, core::NavMode::kClick);
  EXPECT_EQ(a.on_block, core::BlockPolicy::kWait);
  EXPECT_EQ(a.block_wait, 1.5);
  EXPECT_EQ(a.block_retry, 2);
  EXPECT_FALSE(a.enable_prefilter);
  EXPECT_EQ(a.min_keep_rate, 0.1);
  EXPECT_EQ(a.low_rate_pages, 3);
  EXPECT_EQ(a.empty_pages, 4);
  EXPECT_EQ(a.sort_type, core::SortType::kNone);
  EXPECT_EQ(a.zero_sold_pages, 6);
  EXPECT_FALSE(a.resume);
  EXPECT_FALSE(a.login_check);
  EXPECT_TRUE(a.retry_failed && a.login && a.check && a.report && a.verbose);

  EXPECT_EQ(parse_ok({"--max-pages", "5", "--max-pages", "7"}).max_pages, 7);  // the last one counts
  // Values that look like options without being one stay values.
  HarvestArgs negative = parse_ok({"--min-rate", "-0.5", "--port", "-1", "--out", "-x.csv", "--store=--check"});
  EXPECT_EQ(negative.min_keep_rate, -0.5);
  EXPECT_EQ(negative.port, -1);
  EXPECT_EQ(negative.out_csv, "-x.csv");
  // The "=" ties the text to --store, so "--check" becomes a store entry and the flag of that name
  // stays off.
  EXPECT_EQ(negative.store_urls, std::vector<std::string>{"--check"});
  EXPECT_FALSE(negative.check);
  // -h ends parsing with an empty optional and no exception, even after valid options.
  EXPECT_FALSE(build_arg_parser().parse({"--max-pages", "5", "-h"}).has_value());
}

// The map handed to build_arg_parser is flat, with no crawl or browser sections. Its values
// replace the code defaults and are in turn replaced by options, except that stores are added up.
TEST(ArgParser, FileDefaultsAreTheEffectiveDefaults) {
  core::ConfigValue file = core::ConfigValue::map();
  file["max_pages"] = 50;
  file["delay"] = core::ConfigValue::list({1.0, 4.0});
  file["resume"] = false;
  file["store_urls"] = core::ConfigValue::list({"B", "C"});
  file["block_wait"] = 90.0;
  file["chrome_path"] = nullptr;

  HarvestArgs a = parse_ok({"--store", "A"}, file);
  EXPECT_EQ(a.max_pages, 50);
  EXPECT_EQ(a.delay, (std::pair<double, double>{1, 4}));
  EXPECT_FALSE(a.resume);
  EXPECT_EQ(a.store_urls, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_FALSE(parse_ok({"--no-resume"}, file).resume);  // no option turns it back on
  // An empty delay means the code default {2, 5} and not the file's {1, 4}.
  EXPECT_EQ(parse_ok({"--delay", ""}, file).delay, core::DEFAULT_DELAY);
  // "--opt=" gives the empty value and never takes the next argument.
  HarvestArgs empty = parse_ok({"--delay=", "--out=", "--check"}, file);
  EXPECT_EQ(empty.delay, core::DEFAULT_DELAY);
  EXPECT_EQ(empty.out_csv, "");
  // True only if the empty "--out=" before it left --check to be read as a flag.
  EXPECT_TRUE(empty.check);
  EXPECT_EQ(parse_ok({"--max-pages", "5"}, file).max_pages, 5);

  // The help text is built from the same defaults as parsing, so it shows 50 from the file where
  // the plain parser shows 30. Whole floats are printed without a fraction: 90.0 appears as 90.
  std::string help = build_arg_parser(file).format_help();
  EXPECT_NE(help.find("单店铺最多翻页数（默认 50）"), std::string::npos);
  EXPECT_NE(help.find("--on-block wait 时每次等待的秒数（默认 90）"), std::string::npos);
  std::string plain = build_arg_parser().format_help();
  EXPECT_NE(plain.find("单店铺最多翻页数（默认 30）"), std::string::npos);
  EXPECT_NE(plain.find("（默认 120）"), std::string::npos);
  EXPECT_NE(plain.find("预筛阈值：单页入库率低于此值记一次低产页（默认 0.005）"), std::string::npos);
  EXPECT_NE(plain.find("店铺商品页排序（默认 orders_desc）。"), std::string::npos);
}

// Follows the full path: harvest_defaults turns the sectioned settings into parser defaults, parse
// applies the command line, and to_harvest_config joins the result with the same settings.
TEST(ArgParser, CommandLineOverFileOverCodeDefaults) {
  core::ConfigValue data = core::default_config_copy();
  data["crawl"]["store_urls"] = core::ConfigValue::list({"B", "C"});
  data["crawl"]["max_pages"] = 50;
  data["crawl"]["export_every_store"] = false;
  data["browser"]["chrome_path"] = "/c";
  auto args =
      build_arg_parser(core::harvest_defaults(data)).parse({"--store", "A", "--store", "B", "--max-pages", "5"});
  ASSERT_TRUE(args);
  core::HarvestConfig both = core::to_harvest_config(data, &*args);
  // B is given in both places but is kept once: B, C from the file plus A, B from the command line
  // give B, C, A.
  EXPECT_EQ(both.store_urls, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(both.max_pages, 5);
  EXPECT_EQ(both.chrome_path, "/c");
  // No argument sets this value, so false can only have come from data.
  EXPECT_FALSE(both.export_every_store);
  EXPECT_FALSE(both.retry_failed);
}

// Numbers must match their type in full ("5.0" is no int), choices are case-sensitive, and an
// option that lacks its value is reported itself, even when another option follows. "--max-pages="
// does have a value, the empty one, so its error is an invalid int and not a missing argument.
TEST(ArgParser, ErrorsNameTheOptionAndTheProblem) {
  struct Case {
    std::vector<std::string> argv;
    const char* problem;
  };
  const Case cases[] = {
      {{"--max-pages", "abc"}, "argument --max-pages: invalid int value: 'abc'"},
      {{"--max-pages", "5.0"}, "argument --max-pages: invalid int value: '5.0'"},
      {{"--block-wait", "x"}, "argument --block-wait: invalid float value: 'x'"},
      {{"--backend", "Raw"}, "argument --backend: invalid choice: 'Raw' (choose from 'auto', 'playwright', 'raw')"},
      {{"--delay", "abc"}, "argument --delay: --delay 无法解析：'abc'（示例：2-5）"},
      {{"--delay", "1-2-3"}, "argument --delay: --delay 只支持 1~2 个数字：'1-2-3'"},
      {{"--max-pages"}, "argument --max-pages: expected one argument"},
      {{"--max-pages=", "--port", "1"}, "argument --max-pages: invalid int value: ''"},
      {{"--bogus", "x"}, "unrecognized arguments: --bogus x"},
      {{"extra"}, "unrecognized arguments: extra"},
      {{"--headless=false"}, "argument --headless: ignored explicit argument 'false'"},
      // The next option is never taken for a missing value.
      {{"--out", "--no-resume"}, "argument --out: expected one argument"},
      {{"--store", "--check"}, "argument --store: expected one argument"},
      {{"--chrome", "--headless", "--check"}, "argument --chrome: expected one argument"},
      {{"--db", "-v"}, "argument --db: expected one argument"},
      {{"--stores", "-h"}, "argument --stores: expected one argument"},
      {{"--max-pages", "--port=9"}, "argument --max-pages: expected one argument"},
      {{"--out", "o.csv", "--sort", "--"}, "argument --sort: expected one argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.argv), c.problem) << c.argv[0];

  std::string shown = build_arg_parser().format_error("argument --x: bad");
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(shown.rfind("usage: harvest [-h] [--stores STORES]", 0), 0u);
  EXPECT_TRUE(core::text::ends_with(shown, "\nharvest: error: argument --x: bad\n"));
}

TEST(ArgParser, HelpLayout) {
  std::string help = build_arg_parser().format_help();
  EXPECT_NE(help.find("\n速卖通店铺批量采集器（接管本机真实 Chrome，CDP 驱动，无人值守翻页）\n"), std::string::npos);
  // Two spaces, the 13 characters of the option names and nine spaces put the description at
  // column 24, counted from 0.
  EXPECT_NE(help.find("  -v, --verbose         输出调试日志\n"), std::string::npos);
  const std::string tail =
      "常用示例：\n"
      "  QuarrixV4.8-CLI --check\n"
      "      只验证能否拉起 Chrome 并连上 CDP（不访问速卖通）\n"
      "\n"
      "  QuarrixV4.8-CLI --login\n"
      "      打开 Chrome 让你登录速卖通，登录态保存在独立 profile 里\n"
      "\n"
      "  QuarrixV4.8-CLI --stores stores.txt --max-pages 30 --delay 2-5 --out \"data/result_{stamp}.csv\"\n"
      "      按店铺列表批量采集（默认每轮写一个独立结果文件）\n"
      "\n"
      "  QuarrixV4.8-CLI --store " +
      core::aliexpress_home() +
      "store/1102647331 --max-pages 5\n"
      "      只采单个店铺\n";
  EXPECT_TRUE(core::text::ends_with(help, tail)) << help;
}

}  // namespace
}  // namespace sg::cli
