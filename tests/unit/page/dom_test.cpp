/*
 * Checks the HTML tree, its CSS selector subset, and regions, which are views of an element with
 * some subtrees cut out. A test parses literal markup into a Document, reaches elements from
 * root() by selector, and compares ids, text or serialised markup. Two parsers can stand behind
 * the same model, so some cases run on both when the fallback is built in. The later tests use
 * very deep or very large pages, where work that recursed once per level would exhaust the stack.
 */
#include "core/page/dom.h"

#include <pthread.h>

#include <functional>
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

// Shared by the selector tests and the parser comparison. It deliberately holds odd cases: an
// empty attribute, one without a value, a class list with two blanks, and a div nested in a div. A
// new element or id here changes the expected lists below.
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
  struct Case {
    const char* css;
    const char* ids;
  };
  // Attribute values compare by case unless the "i" flag is given, whereas tag and attribute names
  // never do. For "[class*='price']" d2 matches through its second class; "Price--sale" alone
  // would need the flag.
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
  // The document must stay in scope while its elements are in use, so it is held in a local
  // variable.
  Element d1 = doc->root().select_one("#d1");
  EXPECT_EQ(ids(d1, "div"), "d2");  // never the element itself
  // Ancestor parts of a chain match anywhere above the result, as in CSS:
  // the queried element and its own ancestors count.
  EXPECT_EQ(ids(d1, "div a"), "a1,a2");
  EXPECT_EQ(ids(d1, "body a"), "a1,a2");
  EXPECT_EQ(ids(d1, "[class*='card'] a"), "a1,a2");
  // Link a1 drops out because it sits in the nav: no div lies between it and the card. For a2 the
  // chain is d1, then d2, then the link.
  EXPECT_EQ(ids(d1, "[class*='card'] div a"), "a2");
  EXPECT_EQ(ids(d1, "ul a"), "");
  Element d3 = doc->root().select_one("#d3");
  EXPECT_EQ(ids(d3, "a"), "");
  // Without a match, select_one gives an element that tests false.
  EXPECT_FALSE(d3.select_one("a"));
}

TEST(Selector, RejectsWhatItDoesNotSupport) {
  const char* rejected[] = {"",      "div > a",   "a + b",     "a ~ b", "a:hover", "a::before",   "[href|='x']",
                            "[href", "[href='x]", "div,",      ",div",  "a\\:b",   "[x='a\\'b']", "[='x']",
                            "..x",   "#",         "[x='v' q]", "div !", "a, > b"};
  // Unsupported or malformed selectors throw when they are built, so a mistake cannot pass for a
  // selector that found nothing. This covers valid CSS outside the subset too, such as child and
  // sibling combinators, pseudo-classes and escapes.
  for (const char* css : rejected) EXPECT_THROW(Selector{css}, SelectorError) << css;
  auto doc = Document::parse(kTree);
  // Passing the text straight to select() goes through the same check.
  EXPECT_THROW(doc->root().select("li:first-child"), SelectorError);
}

TEST(Element, TextMarkupAndClass) {
  auto doc = Document::parse(
      "<div id=c class=' card\titem  ' title='a&amp;b \"q\"'>Free<b>shipping</b> &amp; "
      "<script>var freeShipping = 1 < 2;</script><style>.x{}</style><!-- note -->"
      "<img src='//ae01.alicdn.com/kf/a.jpg?x=1&amp;y=2' alt=\"汽车\"><br>"
      "</div>");
  Element card = doc->root().select_one("#c");
  // Texts are joined with nothing between them, hence "Freeshipping". Script, style and comment
  // content is left out, and entities are decoded.
  EXPECT_EQ(card.text(), "Freeshipping & ");
  EXPECT_EQ(card.class_text(), "card item");
  // Markup is rebuilt from the tree: attributes get double quotes, "&" and inner quotes are
  // escaped again, and the class keeps its raw white space, unlike class_text(). Script content is
  // written unescaped, so its "<" survives.
  EXPECT_EQ(card.outer_html(),
            "<div id=\"c\" class=\" card\titem  \" title=\"a&amp;b &quot;q&quot;\">Free<b>shipping</b> &amp; "
            "<script>var freeShipping = 1 < 2;</script><style>.x{}</style><!-- note -->"
            "<img src=\"//ae01.alicdn.com/kf/a.jpg?x=1&amp;y=2\" alt=\"汽车\"><br></div>");
  // A script has no text even when it is asked directly.
  EXPECT_EQ(card.select_one("script").text(), "");
  EXPECT_EQ(card.attr("title").value(), "a&b \"q\"");
  EXPECT_FALSE(card.attr("missing"));
  EXPECT_TRUE(card.has_element_children());
  EXPECT_EQ(card.parent().name(), "body");
}

TEST(Element, TemplateContentIsNoTextButStaysInTheMarkup) {
  const std::string html = "<div id=c>Free<template><span>5 sold</span></template>shipping</div>";
  for (bool fallback : {false, true}) {
    // A build without the second parser still tests the first one.
    if (fallback && !Document::has_fallback_parser()) continue;
    auto doc = fallback ? Document::parse_with_fallback(html) : Document::parse(html);
    ASSERT_TRUE(doc) << fallback;
    Element card = doc->root().select_one("#c");
    EXPECT_EQ(card.text(), "Freeshipping");
    EXPECT_EQ(card.select_one("template").text(), "");
    // Selectors do reach into a template; what they find there just has no text.
    EXPECT_EQ(card.select_one("span").text(), "");  // inside the template too
    EXPECT_EQ(card.outer_html(), "<div id=\"c\">Free<template><span>5 sold</span></template>shipping</div>");
  }
}

TEST(Document, ReadsUtf8WhateverThePageDeclares) {
  // The declared charset is wrong on purpose: obeying it would garble the Chinese text.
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
  // A single blank is enough for a document; only empty input gives none.
  EXPECT_TRUE(Document::parse(" "));
}

TEST(Document, FallbackParserGivesTheSameModel) {
  if (!Document::has_fallback_parser()) GTEST_SKIP() << "built without the fallback parser";
  auto a = Document::parse(kTree);
  auto b = Document::parse_with_fallback(kTree);
  ASSERT_TRUE(a && b);
  // Equal id lists show that both parsers build the same order and nesting; the text and markup
  // comparisons below cover the content.
  for (const char* css : {"div", "a, span", "[class*='price' i] a", "[disabled]", "span[numberoflines='2']"}) {
    EXPECT_EQ(ids(a->root(), css), ids(b->root(), css)) << css;
  }
  EXPECT_EQ(a->root().select_one("#d1").text(), b->root().select_one("#d1").text());
  EXPECT_EQ(b->root().select_one("#d2").outer_html(), a->root().select_one("#d2").outer_html());
}

TEST(Document, DeepNestingAndLongScripts) {
  std::string deep;
  // The tags are never closed, so the parser has to close 20,000 open elements at the end of
  // input.
  for (int i = 0; i < 20000; ++i) deep += "<div class='x'>";
  deep += "<a href='/item/1.html'>deep</a>";
  auto doc = Document::parse(deep);
  ASSERT_TRUE(doc);
  // The link has 20,000 matching ancestors but must be returned once.
  EXPECT_EQ(doc->root().select(".x a").size(), 1u);
  EXPECT_EQ(doc->root().text(), "deep");
  // An opening tag is written back as 15 characters, so 20,000 of them plus the closing tags must
  // exceed the product.
  EXPECT_GT(doc->root().select_one("div").outer_html().size(), 20000u * 15);

  std::string big = "<script>" + std::string(11 * 1024 * 1024, 'x') + "</script><p id=after>after</p>";
  auto big_doc = Document::parse(big);
  EXPECT_EQ(big_doc->root().select_one("#after").text(), "after");
  // The 17 extra characters are the opening tag (8) and the closing tag (9): the 11 MB script is
  // neither cut nor split.
  EXPECT_EQ(big_doc->root().select_one("script").outer_html().size(), 11u * 1024 * 1024 + 17);
}

// Runs `fn` on a thread with a 1 MB stack, as small as a worker thread's may be.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
  // `fn` through its argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The cast only fits the void* parameter; the thread turns the pointer back into one to const.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  // Waiting here keeps `fn`, which is held by reference, alive for as long as the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Document, HundredThousandLevelsOnASmallStack) {
  constexpr int kLevels = 100000;
  std::string deep;
  for (int i = 0; i < kLevels; ++i) deep += i % 2 ? "<span class='crumb'>" : "<div class='x'>";
  deep += "<a href='/item/1.html'>deep</a>";
  for (int i = 0; i < kLevels; ++i) deep += i % 2 ? "</span>" : "</div>";
  // Spread over 100,000 levels, the 1 MB stack leaves about 10 bytes per level, less than any call
  // frame needs. Parsing, selecting, text, serialising and destroying the document all happen in
  // this function, so each must work without recursing per level.
  on_small_stack([&] {
    auto doc = Document::parse(deep);
    ASSERT_TRUE(doc);
    Element top = doc->root().select_one("div");
    EXPECT_EQ(doc->root().select(".x .crumb a").size(), 1u);
    // Tags alternate and the first is a div, so half of the levels are spans, all of them below
    // `top`.
    EXPECT_EQ(top.select("span").size(), std::size_t{kLevels / 2});
    EXPECT_EQ(top.text(), "deep");
    EXPECT_EQ(Region(top).texts().all(), "deep");
    EXPECT_GT(top.outer_html().size(), std::size_t{kLevels} * 15);
    EXPECT_TRUE(Selector(".x a").matches(doc->root().select_one("a")));
  });
}

TEST(Region, CutSubtreesAreNotSeen) {
  auto doc = Document::parse(
      "<div id=r class=k><b id=b1>one</b><div id=c1 class=k><b id=b2>two</b><div id=c2><b id=b3>three</b>"
      "</div></div><p id=p1><b id=b4>four</b></p></div>");
  Element r = doc->root().select_one("#r");
  // The second cut lies inside the first, so overlapping cuts must be accepted.
  Region region(r, {doc->root().select_one("#c1"), doc->root().select_one("#c2")});
  std::string seen;
  region.visit(Selector(".k b, p"), [&](const Element& e) {
    seen += std::string(e.attr_or_empty("id")) + " ";
    // Returning true lets the visit go on to the next match.
    return true;
  });
  // Here b1 and b4 match ".k b" through the region's own root, which counts as an ancestor, and p1
  // matches "p". Document order holds across the two parts of the selector.
  EXPECT_EQ(seen, "b1 p1 b4 ");
  EXPECT_EQ(region.text(), "onefour");
  EXPECT_EQ(region.outer_html(),
            "<div id=\"r\" class=\"k\"><b id=\"b1\">one</b><p id=\"p1\"><b id=\"b4\">four</b></p></div>");
  // The texts of nested elements are slices of the region's text.
  Texts texts = region.texts();
  EXPECT_EQ(texts.all(), "onefour");
  EXPECT_EQ(texts.of(doc->root().select_one("#p1")), "four");
  EXPECT_EQ(texts.of(doc->root().select_one("#b2")), "");  // cut away
  // A region without cuts over the same element sees the text that the first one left out.
  EXPECT_EQ(Region(r).texts().of(doc->root().select_one("#c1")), "twothree");
  // Containment is a matter of the tree, so the cuts of a region do not affect it.
  EXPECT_TRUE(r.contains(doc->root().select_one("#b3")));
  EXPECT_FALSE(doc->root().select_one("#b3").contains(r));
}

}  // namespace
}  // namespace sg::core::dom
