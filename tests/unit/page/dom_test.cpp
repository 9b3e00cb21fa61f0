#include "core/page/dom.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sg::core::dom {
namespace {

// Ids of the elements a selector finds, in result order.
std::string ids(const Element& scope, std::string_view css) {
  std::string out;
  for (const Element& e : scope.select(css)) {
    if (!out.empty()) out += ",";
    out += std::string(e.attr_or_empty("id"));
  }
  return out;
}

const char* kTree = R"(<html><body>
<div id="d1" class="card-out-wrapper x">
  <nav id="n1" aria-label="Breadcrumb Nav"><a id="a1" href="/item/1.html">A</a><span id="s1">S</span></nav>
  <div id="d2" class="Price--sale price" style="text-decoration: line-through">
    <a id="a2" href="//h/product/2" rel="next" title="go">B</a>
  </div>
</div>
<div id="d3" exp_type="XRcmd-ItemExposure" data-x=""><span id="s2" numberoflines="2" class="a  b">C</span></div>
<ul id="u1" class="comet-pagination"><li id="l1" class="next-pagination-item next-disabled" disabled>1</li></ul>
</body></html>)";

TEST(Selector, MatchesInDocumentOrderEachOnce) {
  auto doc = Document::parse(kTree);
  ASSERT_TRUE(doc);
  Element root = doc->root();
  struct Case { const char* css; const char* ids; };
  const Case cases[] = {
      {"div", "d1,d2,d3"},
      {"a, div", "d1,a1,d2,a2,d3"},  // document order, not list order
      {"div, div.x", "d1,d2,d3"},    // each element once
      {"*[id^='s']", "s1,s2"},
      {".card-out-wrapper", "d1"},
      {"div.card-out-wrapper.x", "d1"},
      {".card-out", ""},  // classes are whole tokens
      {"div[class*='card-out-wrapper']", "d1"},
      {"#a2", "a2"},
      {"[rel='next']", "a2"},
      {"[rel='NEXT']", ""},
      {"[rel='NEXT' i]", "a2"},
      {"nav[aria-label*='breadcrumb' i]", "n1"},
      {"nav[aria-label*='breadcrumb']", ""},
      {"[class*='price']", "d2"},
      {"[class*='PRICE' i]", "d2"},
      {"[class~='price']", "d2"},
      {"[href$='.html']", "a1"},
      {"[data-x]", "d3"},
      {"[data-x='']", "d3"},
      {"[data-x*='']", ""},  // an empty substring never matches
      {"[disabled]", "l1"},
      {"span[numberoflines='2']", "s2"},
      {"SPAN[NumberOfLines='2']", "s2"},  // names ignore case in HTML
      {"div[exp_type='XRcmd-ItemExposure']", "d3"},
      {"div a", "a1,a2"},
      {"div div a", "a2"},
      {"nav span, ul li", "s1,l1"},
      {"  div  \n a ", "a1,a2"},
      {"[style*='line-through'] a[href*='/product/']", "a2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(root, c.css), c.ids) << c.css;
}

TEST(Selector, QueryOnElementLooksOnlyBelowIt) {
  auto doc = Document::parse(kTree);
  Element d1 = doc->root().select_one("#d1");
  EXPECT_EQ(ids(d1, "div"), "d2");           // never the element itself
  // Ancestor parts of a chain match anywhere above the result, as in CSS:
  // the queried element and its own ancestors count.
  EXPECT_EQ(ids(d1, "div a"), "a1,a2");
  EXPECT_EQ(ids(d1, "body a"), "a1,a2");
  EXPECT_EQ(ids(d1, "[class*='card'] a"), "a1,a2");
  EXPECT_EQ(ids(d1, "[class*='card'] div a"), "a2");
  EXPECT_EQ(ids(d1, "ul a"), "");
  Element d3 = doc->root().select_one("#d3");
  EXPECT_EQ(ids(d3, "a"), "");
  EXPECT_FALSE(d3.select_one("a"));
}

TEST(Selector, RejectsWhatItDoesNotSupport) {
  const char* rejected[] = {"",         "div > a",   "a + b",     "a ~ b",      "a:hover",
                            "a::before", "[href|='x']", "[href",  "[href='x]",  "div,",
                            ",div",     "a\\:b",     "[x='a\\'b']", "[='x']",   "..x",
                            "#",        "[x='v' q]", "div !",     "a, > b"};
  for (const char* css : rejected) EXPECT_THROW(Selector{css}, SelectorError) << css;
  auto doc = Document::parse(kTree);
  EXPECT_THROW(doc->root().select("li:first-child"), SelectorError);
}

TEST(Element, TextMarkupAndClass) {
  auto doc = Document::parse(
      "<div id=c class=' card\titem  ' title='a&amp;b \"q\"'>Free<b>shipping</b> &amp; "
      "<script>var freeShipping = 1 < 2;</script><style>.x{}</style><!-- note -->"
      "<img src='//ae01.alicdn.com/kf/a.jpg?x=1&amp;y=2' alt=\"汽车\"><br>"
      "</div>");
  Element card = doc->root().select_one("#c");
  EXPECT_EQ(card.text(), "Freeshipping & ");
  EXPECT_EQ(card.class_text(), "card item");
  EXPECT_EQ(card.outer_html(),
            "<div id=\"c\" class=\" card\titem  \" title=\"a&amp;b &quot;q&quot;\">Free<b>shipping</b> &amp; "
            "<script>var freeShipping = 1 < 2;</script><style>.x{}</style><!-- note -->"
            "<img src=\"//ae01.alicdn.com/kf/a.jpg?x=1&amp;y=2\" alt=\"汽车\"><br></div>");
  EXPECT_EQ(card.select_one("script").text(), "");
  EXPECT_EQ(card.attr("title").value(), "a&b \"q\"");
  EXPECT_FALSE(card.attr("missing"));
  EXPECT_TRUE(card.has_element_children());
  EXPECT_EQ(card.parent().name(), "body");
}

TEST(Element, TemplateContentIsNoTextButStaysInTheMarkup) {
  const std::string html =
      "<div id=c>Free<template><span>5 sold</span></template>shipping</div>";
  for (bool fallback : {false, true}) {
    auto doc = fallback ? Document::parse_with_fallback(html) : Document::parse(html);
    ASSERT_TRUE(doc) << fallback;
    Element card = doc->root().select_one("#c");
    EXPECT_EQ(card.text(), "Freeshipping");
    EXPECT_EQ(card.select_one("template").text(), "");
    EXPECT_EQ(card.select_one("span").text(), "");  // inside the template too
    EXPECT_EQ(card.outer_html(), "<div id=\"c\">Free<template><span>5 sold</span></template>shipping</div>");
  }
}

TEST(Document, ReadsUtf8WhateverThePageDeclares) {
  auto doc = Document::parse("<html><head><meta charset=\"gbk\"></head><body><p>汽车门锁\u3000系统</p></body></html>");
  EXPECT_EQ(doc->root().select_one("p").text(), "汽车门锁\u3000系统");
  // Bad bytes become U+FFFD and do not garble the rest of the page.
  auto bad = Document::parse(std::string("<p>a\xff") + "b</p><p>汽车</p>");
  auto ps = bad->root().select("p");
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].text(), "a\uFFFDb");
  EXPECT_EQ(ps[1].text(), "汽车");
}

TEST(Document, EmptyGivesNoDocument) {
  EXPECT_FALSE(Document::parse(""));
  EXPECT_FALSE(Document::parse_with_fallback(""));
  EXPECT_TRUE(Document::parse(" "));
}

TEST(Document, FallbackParserGivesTheSameModel) {
  auto a = Document::parse(kTree);
  auto b = Document::parse_with_fallback(kTree);
  ASSERT_TRUE(a && b);
  for (const char* css : {"div", "a, span", "[class*='price' i] a", "[disabled]", "span[numberoflines='2']"}) {
    EXPECT_EQ(ids(a->root(), css), ids(b->root(), css)) << css;
  }
  EXPECT_EQ(a->root().select_one("#d1").text(), b->root().select_one("#d1").text());
  EXPECT_EQ(b->root().select_one("#d2").outer_html(), a->root().select_one("#d2").outer_html());
}

TEST(Document, DeepNestingAndLongScripts) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div class='x'>";
  deep += "<a href='/item/1.html'>deep</a>";
  auto doc = Document::parse(deep);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().select(".x a").size(), 1u);
  EXPECT_EQ(doc->root().text(), "deep");
  EXPECT_GT(doc->root().select_one("div").outer_html().size(), 20000u * 15);

  std::string big = "<script>" + std::string(11 * 1024 * 1024, 'x') + "</script><p id=after>after</p>";
  auto big_doc = Document::parse(big);
  EXPECT_EQ(big_doc->root().select_one("#after").text(), "after");
  EXPECT_EQ(big_doc->root().select_one("script").outer_html().size(), 11u * 1024 * 1024 + 17);
}

}  // namespace
}  // namespace sg::core::dom
