/*
 * Runs the paging helpers over tables of cases: a page number is written into a URL, read back
 * from one, and looked for in the markup of a page. detect_pagination fills a PaginationInfo,
 * which the decision functions then judge and describe() prints. Numbers that cannot be known stay
 * nullopt throughout, so the cases tell "unknown" apart from a real value.
 */
#include "core/page/page_nav.h"

#include <gtest/gtest.h>

namespace sg::core {
namespace {

// A page key already present gets the new value in place and keeps its spelling, and a repeated
// key is changed at both spots. With p=2&page=5 it is page that changes and p stays. Without a
// page key, page=N is appended before the fragment. An encoded space comes back as a plus sign,
// and a URL that cannot be split is returned unchanged.
TEST(BuildPageUrl, KeepsEveryOtherPartAndParameter) {
  struct Case {
    const char* base;
    long long page;
    const char* url;
  };
  const Case cases[] = {
      {"https://h/store/1/pages/all-items.html", 3, "https://h/store/1/pages/all-items.html?page=3"},
      {"https://h/store/1/pages/all-items.html?SortType=orders_desc", 3,
       "https://h/store/1/pages/all-items.html?SortType=orders_desc&page=3"},
      {"https://h/s?PageNo=2&x=1", 3, "https://h/s?PageNo=3&x=1"},
      {"https://h/s?p=2&page=5", 3, "https://h/s?p=2&page=3"},
      {"https://h/s?a=&page=1&b=x+y", 2, "https://h/s?a=&page=2&b=x+y"},
      {"https://h/s?page=1&page=7", 4, "https://h/s?page=4&page=4"},
      {"https://h/s?_PGN=1", 2, "https://h/s?_PGN=2"},
      {"https://h/s?q=%E6%B1%BD%E8%BD%A6%20a%2Fb", 2, "https://h/s?q=%E6%B1%BD%E8%BD%A6+a%2Fb&page=2"},
      {"HTTPS://User@H:8443/a;v=1?x=1#frag", 2, "https://User@H:8443/a;v=1?x=1&page=2#frag"},
      {"/relative/path", 2, "/relative/path?page=2"},
      {"https://[bad/x", 2, "https://[bad/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_page_url(c.base, c.page), c.url) << c.base;
}

// The first page-like key with a non-empty value settles the answer, even when that value is
// unusable: page=abc&p=2 gives nothing, while page=&p=2 goes on to p. Zero and negative numbers
// count as unknown, and pageSize is not a page key.
TEST(CurrentPageFromUrl, FirstPageLikeKeyDecides) {
  struct Case {
    const char* url;
    std::optional<long long> page;
  };
  const Case cases[] = {
      {"https://h/s?page=4", 4},
      {"https://h/s?PAGE=4", 4},
      {"https://h/s?page=0", std::nullopt},
      {"https://h/s?page=abc&p=2", std::nullopt},
      {"https://h/s?x=1&pageNo=7", 7},
      {"https://h/s?page=&p=2", 2},
      {"https://h/s", std::nullopt},
      {"https://h/s?_pgn=-3", std::nullopt},
      {"https://h/s?pageSize=60&p=%203%20", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(current_page_from_url(c.url), c.page) << c.url;
}

TEST(DetectPagination, Cases) {
  struct Case {
    const char* body;
    const char* url;
    PaginationInfo info;
  };
  // A page number in the markup beats the URL, and an empty attribute is passed over. An
  // unreadable one ends the search in the markup: with currentpage 'x' the later 5 is ignored and
  // the URL's 9 is used. A total of 0 becomes unknown.
  const Case cases[] = {
      {"<div><div currentpage='3' totalpage='29'><span>1</span></div></div>", "", {true, false, 3, 29}},
      {"<i currentpage=''></i><b data-current-page='2'></b>", "https://h/s?page=9", {true, false, 2, std::nullopt}},
      {"<i currentpage='x' totalpage='0'></i><b currentpage='5'></b>",
       "https://h/s?page=9",
       {true, false, 9, std::nullopt}},
      {"<div class='next-pagination'><button class='next-next' aria-disabled=' TRUE '>next</button></div>",
       "",
       {true, true, std::nullopt, std::nullopt}},
      {"<ul class='x'><li class='next-pagination-item next-prev-disabled'>prev</li></ul>",
       "",
       {true, true, std::nullopt, std::nullopt}},
      {"<ul><li class='next-next-wrap'><span class='IS-DISABLED'>next</span></li></ul>",
       "",
       {false, false, std::nullopt, std::nullopt}},
      {"<a rel='next' disabled>next</a>", "", {true, true, std::nullopt, std::nullopt}},
      {"<div class='Comet-Pager'><a class='x-Pagination-Next'>next</a></div>",
       "",
       {true, false, std::nullopt, std::nullopt}},
      {"<p>no pager</p>", "https://h/s?page=4", {false, false, 4, std::nullopt}},
      {"<p>no pager</p>", "", {}},
  };
  for (const Case& c : cases) {
    std::string html = std::string("<html><body>") + c.body + "</body></html>";
    EXPECT_EQ(detect_pagination(html, c.url), c.info) << c.body << " -> " << detect_pagination(html, c.url).describe();
  }
  // With no HTML the URL is not consulted either, so the result stays at its defaults despite
  // page=3.
  EXPECT_EQ(detect_pagination("", "https://h/s?page=3"), PaginationInfo{});
}

TEST(PaginationDecisions, LastPageSignalAndNoPager) {
  PaginationInfo counted{true, false, 3, 29};
  // The number passed must exceed the total to count as past the end: 30 does with a total of 29,
  // 29 itself does not.
  EXPECT_TRUE(is_last_page(counted, 30));
  EXPECT_FALSE(is_last_page(counted, 29));
  PaginationInfo disabled{false, true, std::nullopt, std::nullopt};
  EXPECT_TRUE(is_last_page(disabled, 1));
  EXPECT_TRUE(shows_pagination(disabled));
  PaginationInfo nothing;
  // Without a total or a disabled next button there is no evidence of an end, however high the
  // number.
  EXPECT_FALSE(is_last_page(nothing, 1000));
  EXPECT_FALSE(shows_pagination(nothing));
  EXPECT_TRUE(is_no_pager_page(nothing));
  EXPECT_TRUE(shows_pagination(PaginationInfo{false, false, std::nullopt, 2}));
  EXPECT_FALSE(is_no_pager_page(counted));
}

TEST(PaginationInfo, Describe) {
  EXPECT_EQ(PaginationInfo{}.describe(), "has_pager=False");
  EXPECT_EQ((PaginationInfo{true, false, 3, 29}).describe(), "has_pager=True cur=3 total=29");
  EXPECT_EQ((PaginationInfo{false, true, std::nullopt, 5}).describe(), "has_pager=False total=5 next_disabled=1");
}

}  // namespace
}  // namespace sg::core
