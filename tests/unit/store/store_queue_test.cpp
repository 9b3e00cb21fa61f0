/*
 * Checks how store links get into the queue and when harvesting a store should be given up. The
 * link half passes text through list loading, single-link completion, pasted lines and already
 * listed entries, comparing the resulting order, the duplicates removed and the exact log lines.
 * The other half feeds page results into StoreProgress and reads back its streaks, totals and the
 * message that should_abandon gives. Each test builds its own scratch directory or counters, so
 * the tests share no state and can run in any order.
 */
#include "core/store/store_queue.h"

#include <gtest/gtest.h>

#include "core/base/logging.h"
#include "core/base/text.h"
#include "support/log_capture.h"
#include "unit/store/store_test_util.h"

namespace sg::core {
namespace {

using test::LogCapture;
using test::TempDir;
using Urls = std::vector<std::string>;

TEST(LoadStores, ReadsTheFileThenTheExtraUrls) {
  TempDir dir;
  const auto file = dir / "stores.txt";
  // Mixes CRLF, LF and a lone CR, each of which ends a line. The fourth line holds just blanks,
  // including an ideographic space, and counts as empty. In a file line everything from the first
  // # is dropped, so store/2#frag loses both its fragment and its remark.
  test::write_file(file,
                   "\xEF\xBB\xBF"  // a byte-order mark from a Windows editor
                   "https://s.com/store/1/pages/all-items.html\r\n"
                   "  https://s.com/store/2#frag   # my favourite\r\n"
                   "# only a comment\n"
                   " \t \u3000\n"
                   "https://s.com/store/1/pages/all-items.html\n"
                   "https://s.com/store/3/\r"
                   "https://s.com/store/3");
  // Extra URLs follow a different # rule: a leading # drops the entry, but a later one stays part
  // of the link, so store/6#frag comes through whole.
  const Urls extra = {"  https://s.com/store/4  ", "#https://s.com/store/5", "", "https://s.com/store/6#frag",
                      "https://s.com/store/2"};
  // File entries come first and the first occurrence wins, so the extra store/2 adds nothing.
  // Links are compared as written: store/3/ and store/3 differ by a slash and both stay.
  EXPECT_EQ(load_stores(file.string(), extra),
            (Urls{"https://s.com/store/1/pages/all-items.html", "https://s.com/store/2", "https://s.com/store/3/",
                  "https://s.com/store/3", "https://s.com/store/4", "https://s.com/store/6#frag"}));
}

TEST(LoadStores, MissingFileIsOnlyAWarning) {
  LogCapture log;
  TempDir dir;
  const std::string missing = (dir / "nope.txt").string();
  EXPECT_EQ(load_stores(missing, {"https://s.com/store/1"}), Urls{"https://s.com/store/1"});
  // A directory is not a store list either.
  EXPECT_EQ(load_stores(dir.path().string()), Urls{});
  // An empty name means: no file at all, and no warning.
  EXPECT_EQ(load_stores("", {}), Urls{});
  // Exactly two warnings, in call order: one for the missing file and one for the directory. The
  // call with an empty name adds no line.
  EXPECT_EQ(log.text(), "店铺列表文件不存在，已忽略：" + missing + "\n" + "店铺列表文件不存在，已忽略：" +
                            dir.path().string() + "\n");
}

TEST(LoadStores, TakesOnlyStoreLinksAndNamesTheLinesItSkips) {
  TempDir dir;
  const auto file = dir / "stores.txt";
  test::write_file(file,
                   "# my stores\n"
                   "https://s.com/store/1\n"
                   "not a url\n"
                   "www.s.com/store/2   # pasted without a scheme\n"
                   "\n"
                   "htps://s.com/store/1002/pages/all-items.html\n"
                   "javascript:alert(1)\x1b[2J\n"
                   "https://www.s.com/store/2\n"
                   "file:///C:/stores.html\n");
  LogCapture log;
  EXPECT_EQ(load_stores(file.string(), {"s.com/store/3", "mailto:shop@s.com"}),
            (Urls{"https://s.com/store/1", "https://www.s.com/store/2", "https://s.com/store/3"}));
  EXPECT_EQ(log.text(),
            "stores.txt 第 3 行不是店铺链接，已跳过：not a url\n"
            "stores.txt 第 6 行不是店铺链接，已跳过：htps://s.com/store/1002/pages/all-items.html\n"
            "stores.txt 第 7 行不是店铺链接，已跳过：javascript:alert(1)\\x1b[2J\n"
            "stores.txt 第 9 行不是店铺链接，已跳过：file:///C:/stores.html\n"
            "不是店铺链接，已跳过：mailto:shop@s.com\n");
}

TEST(StoreLink, HttpAndHttpsWithAHostOnlyAndHttpsForALinkWithoutScheme) {
  // A colon alone does not make a scheme: localhost:8080 is host and port and gets https, while
  // javascript:alert(1) is refused. Accepted text keeps its letter case, user part, port and
  // query.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://s.com/store/1", "https://s.com/store/1"},
      {"HTTP://S.com/Store/1?x=a:b", "HTTP://S.com/Store/1?x=a:b"},
      {"https://user@s.com/store/1", "https://user@s.com/store/1"},
      {"https://[::1]:8080/store/1", "https://[::1]:8080/store/1"},
      {"https://店铺.example/store/1", "https://店铺.example/store/1"},
      // Without a scheme: https in front.
      {"www.aliexpress.com/store/1102/pages/all-items.html",
       "https://www.aliexpress.com/store/1102/pages/all-items.html"},
      {"//www.aliexpress.com/store/1102", "https://www.aliexpress.com/store/1102"},
      {"127.0.0.1:8080/store/1", "https://127.0.0.1:8080/store/1"},
      {"localhost:8080", "https://localhost:8080"},
      {"s.com/store/1?from=a:b", "https://s.com/store/1?from=a:b"},
      // No store link.
      {"not a url", std::nullopt},
      {"htps://s.com/store/1002", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"javascript:", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"ftp://s.com/store/1", std::nullopt},
      {"https://", std::nullopt},
      {"http:/s.com/store/1", std::nullopt},
      {"https://a b/store/1", std::nullopt},
      {"https://s.com\x1b[2J/store/1", std::nullopt},
      {"https://[::1/store/1", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [text, link] : cases) EXPECT_EQ(store_link(text), link) << text;
}

TEST(LoadStores, InvalidUtf8IsADecodingError) {
  TempDir dir;
  const auto file = dir / "stores.txt";
  // The first line is 21 bytes plus a newline, and the text before the bad byte on the second line
  // is 14 more, so 0xC9 sits at zero-based offset 36 of the whole file.
  test::write_file(file, "https://s.com/store/1\nhttps://s.com/\xC9\xE8\xB1\xB8\n");
  try {
    load_stores(file.string());
    FAIL() << "GBK bytes read as UTF-8";
  } catch (const text::DecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("can't decode byte 0xc9 in position 36"), std::string::npos) << e.what();
  }
}

TEST(NormalizeStoreUrl, Cases) {
  // The order of steps shows in the #top case: cutting the fragment leaves a slash and a blank, so
  // the blank must go before the trailing slash can. Text with nothing but slashes or a fragment
  // ends up empty.
  const std::pair<const char*, const char*> cases[] = {
      {"  https://s.com/store/1/pages/all-items.html  ", "https://s.com/store/1/pages/all-items.html"},
      {"https://s.com/store/1///", "https://s.com/store/1"},
      {"https://s.com/store/1/ #top", "https://s.com/store/1"},
      {"https://S.com/Store/1?sort=x", "https://S.com/Store/1?sort=x"},
      {"#only", ""},
      {"", ""},
      {"///", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_store_url(in), out) << in;
}

// One step of the streak table: parsed and kept are the input, and the two streaks are the values
// expected after that page, with all earlier rows already applied.
struct Page {
  int parsed;
  int kept;
  int low_rate_streak;
  int empty_streak;
};

TEST(StoreProgress, RecordPageStreaks) {
  StoreProgress p("https://s.com/store/1");
  const Page pages[] = {
      {30, 0, 1, 0},                   // 30 products, none kept: low-yield
      {29, 0, 1, 0},                   // under 30: the streak is left as it was
      {40, 0, 2, 0},  {0, 0, 0, 1},    // empty: breaks the low streak, starts the empty one
      {0, 0, 0, 2},   {29, 29, 0, 0},  // ends the empty streak; too small to touch the low one
      {40, 0, 1, 0},  {200, 1, 0, 0},  // exactly 0.005: not below
      {201, 1, 1, 0},                  // just below
  };
  int page_no = 0;
  for (const Page& page : pages) {
    p.record_page(page.parsed, page.kept, ++page_no);
    EXPECT_EQ(p.low_rate_streak(), page.low_rate_streak) << "page " << page_no;
    EXPECT_EQ(p.empty_streak(), page.empty_streak) << "page " << page_no;
  }
  EXPECT_EQ(p.pages_done, 9);
  // 30+29+40+29+40+200+201 parsed; the two empty pages add nothing here but do count in
  // pages_done. Kept is 29+1+1.
  EXPECT_EQ(p.parsed_total, 569);
  EXPECT_EQ(p.kept_total, 31);
  EXPECT_EQ(p.last_page, 9);
  p.record_page(10, 0, 4);  // a lower page number never lowers last_page
  EXPECT_EQ(p.last_page, 9);
}

TEST(StoreProgress, LowYieldNeedsEnoughSample) {
  // The streak reaches its limit of 3 on page 3, yet the verdict waits for the sample to grow: 5
  // pages of 40 give the 200 products that suffice.
  StoreProgress p("u", DEFAULT_MIN_KEEP_RATE, /*low_rate_limit=*/3);
  for (int page = 1; page <= 4; ++page) {
    p.record_page(40, 0, page);
    EXPECT_FALSE(p.should_abandon()) << "page " << page;  // 160 products or 4 pages: too few
  }
  p.record_page(40, 0, 5);
  // The message gives the actual streak of 5, not the limit of 3. The 0% is the default threshold
  // rounded to a whole percent.
  EXPECT_EQ(p.should_abandon(), "连续 5 页入库率低于 0%（累计入库率 0.0%，样本 200 条 / 5 页）");
}

TEST(StoreProgress, ResumedCountsCountTowardsTheSample) {
  StoreProgress p("u", 0.01, /*low_rate_limit=*/2);
  p.pages_done = 10;
  p.parsed_total = 800;
  p.kept_total = 3;
  p.last_page = 10;
  // Restoring the totals does not restore a streak, so two fresh low pages are needed to reach the
  // limit of 2. The restored 800 products and 10 pages do count in the sample.
  EXPECT_EQ(p.low_rate_streak(), 0);
  p.record_page(60, 0, 11);
  EXPECT_FALSE(p.should_abandon());
  p.record_page(60, 0, 12);
  // 3 of 920 kept: 0.326...%
  EXPECT_EQ(p.should_abandon(), "连续 2 页入库率低于 1%（累计入库率 0.3%，样本 920 条 / 12 页）");
}

TEST(StoreProgress, EmptyPagesAndDisabledPrefilter) {
  StoreProgress p("u");
  p.record_page(0, 0, 1);
  EXPECT_FALSE(p.should_abandon());
  // Empty pages need no minimum sample: the second in a row is enough with the default limit,
  // although nothing has been parsed.
  p.record_page(0, 0, 2);
  EXPECT_EQ(p.should_abandon(), "连续 2 页解析出 0 条商品（页面结构异常或被拦截）");

  StoreProgress off("u", DEFAULT_MIN_KEEP_RATE, 1, 1, /*enabled=*/false);
  // Alternates empty pages with pages of 300 products and none kept, so either limit of 1 would be
  // met again and again if the check were enabled.
  for (int page = 1; page <= 20; ++page) off.record_page(page % 2 ? 0 : 300, 0, page);
  EXPECT_FALSE(off.should_abandon());

  StoreProgress zero("u", DEFAULT_MIN_KEEP_RATE, 8, /*empty_limit=*/0);
  EXPECT_TRUE(zero.should_abandon());  // a limit of 0 is met at once
}

TEST(StoreProgress, PercentagesRoundHalfToEven) {
  struct Case {
    double min_keep_rate;
    const char* shown;
  };
  // The thresholds 0.5%, 1.5% and 2.5% are ties at whole percents and go to the even neighbour: 0,
  // 2 and 2.
  const Case cases[] = {{0.005, "0%"}, {0.01, "1%"}, {0.015, "2%"}, {0.025, "2%"}, {0.2, "20%"}};
  for (const Case& c : cases) {
    // With a limit of 0 the initial streak of 0 already qualifies, so the counters can be set
    // directly without recording a page.
    StoreProgress p("u", c.min_keep_rate, /*low_rate_limit=*/0);
    p.pages_done = 5;
    p.parsed_total = 400;
    p.kept_total = 1;  // 0.25% kept: a tie at one decimal, shown as 0.2%
    EXPECT_EQ(p.should_abandon(),
              std::string("连续 0 页入库率低于 ") + c.shown + "（累计入库率 0.2%，样本 400 条 / 5 页）");
  }
}

TEST(StoreProgress, Describe) {
  StoreProgress p;
  // With nothing parsed the rate is 0.0 rather than a division by zero.
  EXPECT_EQ(p.describe(), "已采 0 页 / 解析 0 条 / 入库 0 条 / 入库率 0.0%");
  EXPECT_EQ(p.keep_rate(), 0.0);
  p.record_page(60, 1, 1);
  p.record_page(60, 0, 2);
  p.record_page(0, 0, 3);
  // The empty third page raises the page count but leaves the rate at 1 of 120, or 0.83%, shown as
  // 0.8%.
  EXPECT_EQ(p.describe(), "已采 3 页 / 解析 120 条 / 入库 1 条 / 入库率 0.8%");
}

// Pasted lines: only what looks like a link and is a store link is taken,
// with the scheme completed, each link once.
TEST(ReadStoreLinks, TakesPastedLinksOnce) {
  struct Case {
    const char* text;
    Urls links;
    Urls skipped;
  };
  // Blank and comment lines appear in neither list. Refused lines are returned as text, in input
  // order, so the caller can show them.
  const Case cases[] = {
      {"# note\n\n   \n  # another", {}, {}},
      {"//www.AliExpress.com/store/1\n  aliexpress.ru/store/2  \r",
       {"https://www.AliExpress.com/store/1", "https://aliexpress.ru/store/2"},
       {}},
      {"https://www.aliexpress.com/store/1\nwww.aliexpress.com/store/1\nHTTPS://x.test/s",
       {"https://www.aliexpress.com/store/1", "HTTPS://x.test/s"},
       {}},
      // "foo" would be a host name, but a pasted line must look like a link;
      // one that looks like one but names no host is no store link either.
      {"store 1\nhttp://127.0.0.1/store/9\nfoo\nhtps://aliexpress.com/store/3\njavascript:alert(1)//aliexpress.x",
       {"http://127.0.0.1/store/9"},
       {"store 1", "foo", "htps://aliexpress.com/store/3", "javascript:alert(1)//aliexpress.x"}},
  };
  for (const Case& c : cases) {
    const StoreLinks read = read_store_links(std::string_view(c.text));
    EXPECT_EQ(read.links, c.links) << c.text;
    EXPECT_EQ(read.skipped, c.skipped) << c.text;
  }
}

// Entries named elsewhere are completed and kept once, but not tested: the
// start reads them as pasted lines.
TEST(ListedStoreLinks, CompletesWithoutTesting) {
  // The first two entries become the same link once https is added, so one remains. The last is
  // trimmed and kept although it names no host.
  EXPECT_EQ(listed_store_links({" 127.0.0.1:1/store/5", "//127.0.0.1:1/store/5", "", " # note", "http:store-1 "}),
            (Urls{"https://127.0.0.1:1/store/5", "http:store-1"}));
  // Reading the same entries as pasted lines applies the link test, which drops http:store-1.
  EXPECT_EQ(read_store_links(Urls{"https://127.0.0.1:1/store/5", "http:store-1"}).links,
            (Urls{"https://127.0.0.1:1/store/5"}));
}

}  // namespace
}  // namespace sg::core
