/*
 * Pins down the text, number, URL, delay and regex helpers with literal inputs and exact expected
 * results. The tables give one row per rule, and a failing row prints its input or expected text,
 * so a changed rule points to its case. Cases share no state, with two exceptions to plain value
 * checks: the delay test really sleeps and reads the clock, and the last test runs two patterns on
 * six threads.
 */
#include "core/base/utils.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace sg::core {
namespace {

TEST(NormalizeWs, CollapsesUnicodeWhiteSpace) {
  // The ideographic space U+3000 counts as white space, and a run at either end is dropped rather
  // than reduced to one blank.
  EXPECT_EQ(normalize_ws(" a\tb\n\u3000c "), "a b c");
  EXPECT_EQ(normalize_ws("a\u00a0\u00a0b"), "a b");
}

TEST(EscapeControls, ControlsAreShownNotActedOn) {
  struct Case {
    // A view, not a C string, because one input holds a NUL byte: its length of 5 is given by
    // hand, or the text would end at "nul".
    std::string_view in;
    const char* out;
  };
  // The CSI literal is split because a hex escape swallows following hex digits: 9B and 31 would
  // become one escape. U+009B is the bytes C2 9B and is shown as one \x9b, the same form that a
  // stray 9B byte gets.
  const Case cases[] = {
      {"店铺 https://h/store/1", "店铺 https://h/store/1"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {"tab\tcr\rlf\n", "tab\\tcr\\rlf\\n"},
      {"c1 csi \xC2\x9B"
       "31m",
       "c1 csi \\x9b31m"},  // U+009B, a terminal's one-byte CSI
      {"bad \x9B byte", "bad \\x9b byte"},
      {std::string_view("nul\0x", 5), "nul\\x00x"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::escape_controls(c.in), c.out) << c.out;
  // With line breaks kept, the newline passes through raw while the escape byte beside it is still
  // spelled out.
  EXPECT_EQ(text::escape_controls("one\ntwo\x1b", /*keep_line_breaks=*/true), "one\ntwo\\x1b");
}

TEST(Compact, DeletesEveryWhiteSpace) {
  EXPECT_EQ(compact("汽车及零配件 > 汽车门锁系统\u3000"), "汽车及零配件>汽车门锁系统");
  EXPECT_EQ(to_halfwidth_gt("a＞b＞"), "a>b>");
}

TEST(FreeShipping, Wording) {
  struct Case {
    const char* text;
    bool free;
  };
  // Blanks between the two words are optional, but one before the colon defeats the "Shipping:
  // Free" form. A leading 不 negates the Chinese wordings, so 不包邮 must not match through the 包邮
  // inside it.
  const Case cases[] = {
      {"Free  Shipping", true},
      {"freedelivery", true},
      {"FreeShipping", true},
      {"Shipping: Free", true},
      {"Shipping : Free", false},
      {"不包邮", false},
      {"不免运费", false},
      {"免邮", true},
      {"包邮 ", true},
      {"", false},
      {"   ", false},
      {"Shipping: $2.00", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_free_shipping_text(c.text), c.free) << c.text;
}

TEST(RandomDelay, SwapsBoundsAndSleeps) {
  EXPECT_EQ(random_delay({0, 0}), 0.0);
  // A negative draw is returned as it is, not raised to zero.
  EXPECT_LT(random_delay({-2, -1}), 0.0);
  auto start = std::chrono::steady_clock::now();
  // The bounds are given in reverse, so the draw must still land between 0.01 and 0.05.
  double d = random_delay({0.05, 0.01});
  double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(d, 0.01);
  EXPECT_LE(d, 0.05);
  // The tenth of slack absorbs differences between the sleep and the clock that measures it.
  EXPECT_GE(slept, d * 0.9);
}

TEST(NowIso, Format) { EXPECT_TRUE(Regex("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$").test(now_iso())); }

TEST(Truncate, CountsCharacters) {
  std::string title60;
  for (int i = 0; i < 60; ++i) title60 += "字";
  EXPECT_EQ(truncate(title60), title60);
  std::string title61 = title60 + "尾";
  // The default limit is 60 characters, not bytes: 61 characters become the first 59 plus the
  // ellipsis, which counts towards the limit.
  std::string cut = truncate(title61);
  EXPECT_EQ(text::length(cut), 60u);
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_EQ(std::string(text::substr(cut, 0, 59)), std::string(text::substr(title61, 0, 59)));
  EXPECT_EQ(truncate("abcdef", 1), "…");
  // White space is collapsed even when the text is far below the limit.
  EXPECT_EQ(truncate("  a   b  ", 70), "a b");
}

TEST(CanonicalLink, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Query, fragment and ";" parameters go, while user, port and the case of host and path stay;
  // the scheme is lower-cased. A site-relative path stays relative, and an unclosed IPv6 bracket
  // gives an empty string instead of an error.
  const Case cases[] = {
      {"//h.example/item/1.html?pdp_npi=x#top", "https://h.example/item/1.html"},
      {"/item/1.html?x=1", "/item/1.html"},
      {"HTTPS://H.example/Item/1.html", "https://H.example/Item/1.html"},
      {"https://h.example/a;p?q=1", "https://h.example/a"},
      {"https://h.example", "https://h.example"},
      {"   ", ""},
      {"https://[::1/x", ""},
      {"https://user@H.example:8080/p?q", "https://user@H.example:8080/p"},
      {"  https://h.example/item/2.html  ", "https://h.example/item/2.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_link(c.in), c.out) << c.in;
}

TEST(SafeInt, Table) {
  EXPECT_EQ(safe_int(" 42 "), 42);
  EXPECT_EQ(safe_int("-3"), -3);
  EXPECT_EQ(safe_int("+7"), 7);
  // The second argument comes back whenever the whole text is not an integer that fits: "3.0" is
  // refused rather than cut to 3, and so are 23 digits.
  EXPECT_EQ(safe_int("3.0", 9), 9);
  EXPECT_EQ(safe_int("", 9), 9);
  EXPECT_EQ(safe_int("abc", -1), -1);
  EXPECT_EQ(safe_int("99999999999999999999999", 4), 4);
}

TEST(Url, QueryRoundTrip) {
  auto parts = url::split("https://h.example/store/1/pages/all-items.html?a=&b=x+y&c=%E4%B8%AD#f");
  ASSERT_TRUE(parts);
  // The flag keeps pairs with a blank value; without "a=" there would be two pairs and the rebuilt
  // address would differ.
  auto pairs = url::parse_query(parts->query, true);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].second, "x y");
  EXPECT_EQ(pairs[2].second, "中");
  parts->query = url::encode_query(pairs);
  EXPECT_EQ(url::unsplit(*parts), "https://h.example/store/1/pages/all-items.html?a=&b=x+y&c=%E4%B8%AD#f");
  EXPECT_EQ(url::quote_plus("a b/c~"), "a+b%2Fc~");
}

TEST(Url, HostnameDropsUserInfoAndPort) {
  EXPECT_EQ(url::hostname("Login.AliExpress.com"), "login.aliexpress.com");
  EXPECT_EQ(url::hostname("user:pw@Host.example:8080"), "host.example");
  EXPECT_EQ(url::hostname("[::1]:9222"), "[::1]");
  EXPECT_EQ(url::hostname("[::1]"), "[::1]");
  EXPECT_EQ(url::hostname(""), "");
}

TEST(Text, PythonRepr) {
  EXPECT_EQ(text::py_repr("abc"), "'abc'");
  EXPECT_EQ(text::py_repr("it's"), "\"it's\"");
  // With both kinds of quote present, single quotes enclose the text and the inner single quote is
  // escaped.
  EXPECT_EQ(text::py_repr("a'b\"c"), "'a\\'b\"c'");
  EXPECT_EQ(text::py_repr("开\n"), "'开\\n'");
  EXPECT_EQ(text::py_repr("\u3000"), "'\\u3000'");
  EXPECT_EQ(text::py_float_repr(10.0), "10.0");
  EXPECT_EQ(text::py_float_repr(0.005), "0.005");
  EXPECT_EQ(text::py_float_repr(1e-5), "1e-05");
  EXPECT_EQ(text::py_float_repr(1e16), "1e+16");
  EXPECT_EQ(text::py_float_repr(120.5), "120.5");
  // Six significant digits are kept, so the seven-digit 1000000 switches to exponent form.
  EXPECT_EQ(text::format_g(1000000.0), "1e+06");
  EXPECT_EQ(text::format_g(12.5), "12.5");
}

TEST(Regex, UnicodeSpaceAndLookBehind) {
  Regex ws("\\s+");
  EXPECT_TRUE(ws.test("\u3000"));
  Regex r("(?<!不)包邮");
  EXPECT_FALSE(r.test("不包邮"));
  EXPECT_TRUE(r.test("包邮"));
  EXPECT_THROW(Regex("("), RegexError);
  // Text that is not valid UTF-8 simply does not match; it raises no error.
  EXPECT_FALSE(Regex("a").test(std::string("\xff\xfe", 2)));
  EXPECT_EQ(Regex("\\d+").replace_all("a1b22c", "#"), "a#b#c");
}

// Matches on several threads at once share the scratch space of the engine:
// each match gets a block with room for all of its pattern's groups, also
// right after a pattern with fewer groups has handed its block back.
TEST(Regex, ThreadsMatchAtOnceWithTheirOwnGroups) {
  const Regex one("(\\d+)");
  const Regex five("(\\d)(\\d)-(\\d)(\\d)-(\\d+)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads number from t * 10000 and run 2000 steps, so no two share a number and a group
        // taken from another thread's match shows up as wrong.
        const std::string n = std::to_string(t * 10000 + i);
        const std::string page = "第 " + n + " 页", code = "号 12-34-" + n;
        const auto small = one.search(page);
        const auto big = five.search(code);
        // The count of 6 is the whole match plus five groups.
        if (!small || small->group(1) != n || !big || big->group_count() != 6 || big->group(4) != "4" ||
            big->group(5) != n)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace sg::core
