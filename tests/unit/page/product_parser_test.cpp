/*
 * Exercises the listing parser from its small helpers up to whole pages. Most tests build a page
 * from card() and page(), run either one inner step from product_parser_detail or parse_list_page,
 * and compare strings; two read saved fixtures. An empty string stands for "nothing found" in the
 * fields checked here. The order of sources matters as much as the sources themselves, so many
 * cases hold two competing answers and expect a particular one to win.
 */
#include "core/page/product_parser.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/page/page_nav.h"

namespace sg::core {
namespace {

namespace pd = product_parser_detail;

// Image hosts here are the marketplace's defaults (ae01 label, alicdn.com,
// aliexpress-media.com).
const std::string kImg = "//ae01.alicdn.com/kf/";

// The wrapper's class is one that the parser's card selectors match. Cards built with the default
// link share one product, and the parser keeps one record per link, so a test that wants several
// records must pass different links.
std::string card(const std::string& inner, const std::string& link = "//www.aliexpress.com/item/1.html") {
  return "<div class=\"card-out-wrapper\"><a href=\"" + link + "\">" + inner + "</a></div>";
}

std::string page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

// Uses EXPECT because ASSERT needs a function returning void. With no records it hands back an
// empty Product, so front() is not called on an empty vector and the caller's own comparison still
// runs.
Product only_record(const std::string& html, const std::string& url = "") {
  auto records = parse_list_page(html, url);
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? Product{} : records.front();
}

dom::Element first_card(const dom::Document& doc) { return doc.root().select_one("div.card-out-wrapper"); }

// Binary mode and the stream buffer copy keep the bytes as they are, including a NUL. A file that
// cannot be opened gives an empty string, which shows up as failed checks in the test using it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SG_FIXTURES_DIR) + "/pages/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(CleanImageUrl, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A doubled scheme loses its first half only at the very start; further inside the URL it is
  // part of the path and stays. Text before the scheme is dropped and a line break ends the URL.
  // The trailing _.webp or _.avif goes, but a size such as _350x350.jpg must stay because the
  // picture choice depends on it. What has no http or https address left becomes empty.
  const Case cases[] = {
      {"https://https://ae01.alicdn.com/a.jpg", "https://ae01.alicdn.com/a.jpg"},
      {"https://http://ae01.alicdn.com/a.jpg", "http://ae01.alicdn.com/a.jpg"},
      {"http://x.com/https://ae01.alicdn.com/a.jpg", "http://x.com/https://ae01.alicdn.com/a.jpg"},
      {"//ae01.alicdn.com/a.jpg_.webp", "https://ae01.alicdn.com/a.jpg"},
      {"  //ae01.alicdn.com/a.jpg_350x350.jpg_.avif ", "https://ae01.alicdn.com/a.jpg_350x350.jpg"},
      {"a.jpg_.AVIF", ""},
      {"junk HTTPS://ae01.alicdn.com/a.jpg\nnext line", "HTTPS://ae01.alicdn.com/a.jpg"},
      {"data:image/png;base64,AAAA", ""},
      {"blob:https://www.aliexpress.com/1234", "https://www.aliexpress.com/1234"},
      {"blob:null/1234", ""},
      {"/kf/a.jpg", ""},
      {"chrome-extension://abc/a.png", ""},
      {"javascript:void(0)", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_image_url(c.in), c.out) << c.in;
}

TEST(ImageSize, AreaAndIcons) {
  struct Case {
    const char* url;
    long long area;
    bool icon;
  };
  // The area is width times height, and the icon limit is on the area, not on a side: 120x120 is
  // 14400 and passes, 119x121 is 14399 and is an icon, while 200x100 passes with 20000 despite its
  // short side. An area of 0 here means that no size was found, which does not make the picture an
  // icon.
  const Case cases[] = {
      {"https://ae01.alicdn.com/kf/a.jpg_350x350q75.jpg", 122500, false},
      {"https://ae01.alicdn.com/kf/a.jpg_220x220.jpg", 48400, false},
      {"https://ae01.alicdn.com/kf/S1887a/154x64.png", 9856, true},
      {"https://ae01.alicdn.com/kf/a_120x120.png", 14400, false},
      {"https://ae01.alicdn.com/kf/a_119x121.png", 14399, true},
      {"https://ae01.alicdn.com/kf/a_200x100.png", 20000, false},
      {"https://ae01.alicdn.com/kf/a_350x350.jpg?x=1.5", 0, false},  // the size must precede the last extension
      {"https://ae01.alicdn.com/kf/a.jpg", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pd::image_area(c.url), c.area) << c.url;
    EXPECT_EQ(pd::is_tiny_icon(c.url), c.icon) << c.url;
  }
}

TEST(ExtractImage, PicksTheLargestRealPicture) {
  struct Case {
    std::string inner;
    std::string image;
  };
  // The ranking is a sized picture, then one without a size, then an icon. In the first case
  // 154x64 is an icon, 220x220 gives 48400 and 350x350 gives 122500, so the last wins, with its
  // _.avif ending removed.
  const Case cases[] = {
      // A badge, a 220 and a 350 picture of the product: the 350 one.
      {"<img src='" + kImg + "S1887a285b60743859ac7bdbfca5e0896Z/154x64.png'><img src='" + kImg +
           "p.jpg_220x220.jpg'><img src='" + kImg + "p.jpg_350x350.jpg_.avif'>",
       "https://ae01.alicdn.com/kf/p.jpg_350x350.jpg"},
      // Only the badge: it is taken all the same.
      {"<img src='" + kImg + "b/154x64.png'>", "https://ae01.alicdn.com/kf/b/154x64.png"},
      // Equal areas: the first found wins; the markup scan comes first.
      {"<img data-src='https://img.alicdn.com/q_300x300.jpg'><i data-x='" + kImg + "p_300x300.jpg'></i>",
       "https://ae01.alicdn.com/kf/p_300x300.jpg"},
      // A size beats no size; no size beats an icon.
      {"<img src='" + kImg + "nosize.jpg'><img src='" + kImg + "p_200x200.jpg'>",
       "https://ae01.alicdn.com/kf/p_200x200.jpg"},
      {"<img src='" + kImg + "i_50x50.png'><img src='" + kImg + "nosize.jpg'>",
       "https://ae01.alicdn.com/kf/nosize.jpg"},
      // A zero size is still a size (an icon), not "no size".
      {"<img src='" + kImg + "z_0x0.jpg'><img src='" + kImg + "nosize.jpg'>", "https://ae01.alicdn.com/kf/nosize.jpg"},
      // Inline background images, but not data: styles; other hosts never.
      {"<div style=\"background-image: url('https://ae-pic-a1.aliexpress-media.com/kf/bg_400x400.jpg')\"></div>"
       "<img src='https://cdn.other.com/x_900x900.jpg'>",
       "https://ae-pic-a1.aliexpress-media.com/kf/bg_400x400.jpg"},
      {"<div style=\"background: url(data:image/png;base64,xx), url(https://img.alicdn.com/z_500x500.jpg)\"></div>",
       ""},
      {"<img src='/relative/p_500x500.jpg'>", ""},
  };
  for (const Case& c : cases) {
    auto doc = dom::Document::parse(page(card(c.inner)));
    // The pair holds the picture first and the alt text second.
    EXPECT_EQ(pd::extract_image(first_card(*doc)).first, c.image) << c.inner;
  }
}

TEST(ExtractImage, SrcsetGivesEveryUrlAndFirstAltIsKept) {
  auto doc = dom::Document::parse(page(card(
      "<img alt='  '><img srcset='https://img.alicdn.com/a.jpg 1x, https://img.alicdn.com/b.jpg 2x' alt=' Car  key '>"
      "<img alt='second'>")));
  std::vector<std::string> candidates;
  dom::Element img = first_card(*doc).select("img")[1];
  for (const std::string& piece : {std::string(img.attr_or_empty("srcset"))})
    pd::push_image_candidate(candidates, piece);
  // Neither srcset URL has a size, so they tie and the first one stays. The blank alt of the first
  // image is skipped, inner runs of spaces shrink to one, and the later 'second' is not reached.
  auto [image, alt] = pd::extract_image(first_card(*doc));
  EXPECT_EQ(image, "https://img.alicdn.com/a.jpg");
  EXPECT_EQ(alt, "Car key");
  // Here the second srcset entry has a size and the first has none, so b_400x400 wins. That can
  // happen only if the parser looks past the first URL of a srcset.
  auto records = parse_list_page(
      page(card("<img srcset='https://img.alicdn.com/a.jpg 1x, https://img.alicdn.com/b_400x400.jpg 2x'>")));
  EXPECT_EQ(records.at(0).image, "https://img.alicdn.com/b_400x400.jpg");
}

TEST(Prices, FromTheLinkParameter) {
  struct Case {
    const char* link;
    const char* discount;
    const char* original;
  };
  // Decoded, the first parameter reads 4@dis!USD!25.80!12.90!!!, with the original price before
  // the discounted one. A single amount is the discounted price and leaves the original empty.
  // Amounts are rewritten with a dollar sign, no thousands separator and two decimals, so 1,234.5
  // becomes $1234.50. Both 0.00 and 1000000 are refused.
  const Case cases[] = {
      {"https://h/item/1.html?pdp_npi=4%40dis%21USD%2125.80%2112.90%21%21%21", "$12.90", "$25.80"},
      {"https://h/item/1.html?pdp_npi=4%40dis%21USD%2112.90%21%21%21", "$12.90", ""},
      {"https://h/item/1.html?pdp_npi=4%40dis%21USD%21US%20%241%2C234.5%21%2412.9", "$12.90", "$1234.50"},
      {"https://h/item/1.html?pdp_npi=4%40dis%21USD%210.00%211000000%21", "", ""},  // out of range
      {"https://h/item/1.html?pdp_npi=4%40dis%21USD%211.2.3%21", "", ""},           // unreadable
      {"https://h/item/1.html?x=1", "", ""},
      {"https://[bad/item/1.html?pdp_npi=4%40dis%21USD%2125.80", "", ""},
  };
  for (const Case& c : cases) {
    auto [d, o] = pd::extract_prices_from_pdp_npi(c.link);
    EXPECT_EQ(d, c.discount) << c.link;
    EXPECT_EQ(o, c.original) << c.link;
  }
}

TEST(Prices, FromTheMarkup) {
  struct Case {
    const char* inner;
    const char* discount;
    const char* original;
  };
  // In a price element the currency must stand before the number, so '12.5 元' gives nothing.
  // Shipping prices are passed over, and struck-through text supplies the original price. An
  // aria-label counts when it starts with the dollar sign, but not as 'US $7.50'. In a
  // baseline-aligned row the first amount is the discount and a different second one the original;
  // two equal amounts leave the original empty.
  const Case cases[] = {
      {"<div class='price-sale'>US $1,234.56</div>", "US $1234.56", ""},
      {"<div class='price-sale'>€12,99</div>", "€12.99", ""},
      {"<div class='price-sale'>1.234,56 €</div>", "", ""},
      {"<div class='price-sale'>12.5 元</div>", "", ""},
      {"<div class='price-sale'>¥ 1.234,56元 each</div>", "¥1234.56", ""},
      {"<div class='shipping-price'>US $3.00</div><div class='price'>US $9.00</div>", "US $9.00", ""},
      {"<div class='price'>US $9.00</div><div class='price-del' style='text-decoration: line-through'>US $19.00</div>",
       "US $9.00", "US $19.00"},
      {"<div class='price-del' style='text-decoration:line-through'>$19</div>", "", "$19"},
      {"<span aria-label=' $ 7.50 '>x</span><div class='price'>US $9.00</div>", "$ 7.50", ""},
      {"<span aria-label='US $7.50'>x</span><div class='price'>US $9.00</div>", "US $9.00", ""},
      {"<div class='price'>US $9.00</div><span style='text-decoration: line-through'>C$ 20</span>", "US $9.00", "C$20"},
      {"<div style='display:flex; align-items: baseline'>$12.00 $15.50</div>", "$12.00", "$15.50"},
      {"<div style='display:flex; align-items: baseline'>US $<b>9</b>.99</div>", "$9.99", ""},
      {"<div style='align-items: baseline'>12.00 12.00</div>", "$12.00", ""},
      {"<div style='align-items: baseline'>0.00</div>", "", ""},
      {"<div class='price'>no price here</div>", "", ""},
  };
  for (const Case& c : cases) {
    auto doc = dom::Document::parse(page(card(c.inner)));
    // This link carries no pdp_npi parameter, so the prices have to come from the markup.
    auto [d, o] = pd::extract_prices(first_card(*doc), "https://h/item/1.html");
    EXPECT_EQ(d, c.discount) << c.inner;
    EXPECT_EQ(o, c.original) << c.inner;
  }
  // The link's parameter wins over the markup, even with no original.
  auto doc = dom::Document::parse(
      page(card("<div class='price'>US $9.00</div><span style='text-decoration: line-through'>$20</span>")));
  // The parameter holds one amount, 12.90. The struck-through $20 in the markup must not fill the
  // empty original, because the two sources are not mixed within one record.
  auto [d, o] = pd::extract_prices(first_card(*doc), "https://h/item/1.html?pdp_npi=4%40dis%21USD%2112.90");
  EXPECT_EQ(d, "$12.90");
  EXPECT_EQ(o, "");
}

TEST(Prices, InnerSteps) {
  // When both separators occur, the last one is the decimal mark, so 1.234,5 becomes 1234.5. A
  // lone comma is judged by the digits after it: three make it a thousands separator (1,234 to
  // 1234), two a decimal mark (12,99 to 12.99). Text without a number comes back as it was.
  EXPECT_EQ(pd::normalize_price("  US $ 1.234,5  "), "US $1234.5");
  EXPECT_EQ(pd::normalize_price("12.5 元 off"), "12.5元");
  EXPECT_EQ(pd::normalize_price("1,234"), "1234");
  EXPECT_EQ(pd::normalize_price("12,99 RMB"), "12.99RMB");
  EXPECT_EQ(pd::normalize_price("free"), "free");
  // Unlike normalize_price, grab_price needs a currency sign, so a bare 12.00 in running text is
  // not taken for a price.
  EXPECT_EQ(pd::grab_price("only 12.00"), "");
  EXPECT_EQ(pd::grab_price("Now CA $ 5,00!"), "CA $5.00");
  EXPECT_EQ(pd::price_num("US $1234.56"), 1234.56);
  // -1 marks text that is not one readable number. It cannot be confused with a real price, and
  // pick_price passes over such entries as well as zeros.
  EXPECT_EQ(pd::price_num("1.2.3"), -1.0);
  EXPECT_EQ(pd::price_num("none"), -1.0);
  // The flag chooses the largest price when true and the smallest when false. On a tie the text
  // with a currency sign is preferred, so '$3.50' beats the earlier '3.50'; between '$5.00' and
  // '$5' the first one stays.
  EXPECT_EQ(pd::pick_price({"$5.00", "3.50", "0", "$3.50", "x"}, false), "$3.50");
  EXPECT_EQ(pd::pick_price({"$5.00", "3.50", "$5"}, true), "$5.00");
  EXPECT_EQ(pd::pick_price({"0.00", "abc"}, true), "");
}

TEST(ParseListPage, NothingToFind) {
  EXPECT_TRUE(parse_list_page("").empty());
  EXPECT_TRUE(parse_list_page("<html><body><p>hello</p><a href='/about'>x</a></body></html>").empty());
  // A card without a product link gives no record.
  EXPECT_TRUE(parse_list_page(page("<div class='card-out-wrapper'><a href='/store/1'>x</a></div>")).empty());
}

TEST(ParseListPage, OneRecordPerCanonicalLink) {
  // Query and fragment are cut before links are compared, so the first two cards both become
  // /item/7.html and the later one is dropped, title and all. The third has no host and receives
  // the marketplace's.
  auto records = parse_list_page(page(card("<h3>first</h3>", "//www.aliexpress.com/item/7.html?pdp_npi=a") +
                                      card("<h3>second</h3>", "//www.aliexpress.com/item/7.html?pdp_npi=b") +
                                      card("<h3>third</h3>", "/item/8.html#x")));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "first");
  EXPECT_EQ(records[0].link, "https://www.aliexpress.com/item/7.html");
  EXPECT_EQ(records[1].link, "https://www.aliexpress.com/item/8.html");
}

TEST(ParseListPage, CardsFromAllThreeSelectorsNestedCardsOnce) {
  std::string html = page(
      "<div class='x-card-out-wrapper-y'><a href='/item/2.html'>b</a></div>"
      "<div exp_type='XRcmd-ItemExposure'><a href='/item/3.html'>c</a>"
      "<div class='card-out-wrapper'><a href='/item/3.html'>inner</a></div></div>"
      "<div class='card-out-wrapper'><a href='/item/1.html'>a</a></div>");
  std::vector<std::string> links;
  // The plain card-out-wrapper class finds the nested card 3 and then card 1. The element around
  // card 3 yields the same link and adds nothing. Card 2 matches by part of its class name only
  // and so comes last, although it stands first in the page.
  for (const Product& p : parse_list_page(html)) links.push_back(p.link);
  // First selector's matches, then the new ones of the second, then the third.
  EXPECT_EQ(links, (std::vector<std::string>{"https://www.aliexpress.com/item/3.html",
                                             "https://www.aliexpress.com/item/1.html",
                                             "https://www.aliexpress.com/item/2.html"}));
}

TEST(ParseListPage, CardsOfOtherProductsInsideACardAreNotPartOfIt) {
  // A grid that matches the first card selector holds the real cards: the
  // grid names the first product and is read without the other cards, so
  // it does not take the largest picture or a price of another product.
  std::string grid = "<div class='card-out-wrapper feed'><span class='feed-title'>New</span>";
  // Picture sizes grow as 200, 400 and 600, so a grid read with its cards included would take the
  // picture of product 3 for product 1. The first card has the same link as the grid and therefore
  // still belongs to it, which is where the title 'item 1' and the price 'US $10.00' come from.
  for (int i = 1; i <= 3; ++i) {
    std::string n = std::to_string(i);
    grid += "<div exp_type='XRcmd-ItemExposure'><a href='/item/" + n + ".html'><img src='" + kImg + "p" + n + ".jpg_" +
            std::to_string(200 * i) + "x" + std::to_string(200 * i) + ".jpg' alt='item " + n +
            "'></a><div class='price'>US $" + n + "0.00</div></div>";
  }
  grid += "</div>";
  auto records = parse_list_page(page(grid));
  ASSERT_EQ(records.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    std::string n = std::to_string(i), side = std::to_string(200 * i);
    EXPECT_EQ(records[i - 1].link, "https://www.aliexpress.com/item/" + n + ".html");
    EXPECT_EQ(records[i - 1].title, "item " + n);
    EXPECT_EQ(records[i - 1].discountPrice, "US $" + n + "0.00");
    EXPECT_EQ(records[i - 1].image, "https://ae01.alicdn.com/kf/p" + n + ".jpg_" + side + "x" + side + ".jpg");
  }

  // A wrapper around a card of the same product reads it whole.
  auto wrapped = parse_list_page(page("<div class='card-out-wrapper'><div exp_type='XRcmd-ItemExposure'>" +
                                      card("<h3>inner</h3><span class='ku_kn'>5 sold</span>") + "</div></div>"));
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].title, "inner");
  EXPECT_EQ(wrapped[0].sold, "5");
}

TEST(ParseListPage, DeeplyNestedCardsTakeLinearTime) {
  // Every level a card of its own product with the next card inside: once
  // quadratic (minutes at this depth), now a fraction of a second.
  constexpr int kLevels = 20000;
  std::string html;
  // The div opened in each round is left open, so card i+1 lies inside card i. The closing tags
  // follow together in the loop below.
  for (int i = 0; i < kLevels; ++i) {
    std::string n = std::to_string(i);
    html += "<div class='card-out-wrapper'><a href='/item/" + n + ".html'><img alt='t" + n + "'></a>" +
            "<span class='price'>US $" + n + ".99</span><span class='x-sold-count'>" + n + " sold</span>";
  }
  for (int i = 0; i < kLevels; ++i) html += "</div>";
  auto start = std::chrono::steady_clock::now();
  auto records = parse_list_page(page(html));
  // The limit is far above the expected time, so a slow machine passes while quadratic work at
  // this depth does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(records.size(), std::size_t{kLevels});
  // Records come from the outside in, so index 7 is level 7. Its own title, price and count show
  // that nothing leaked in from the cards around it or inside it.
  EXPECT_EQ(records[7].title, "t7");
  EXPECT_EQ(records[7].discountPrice, "US $7.99");
  EXPECT_EQ(records[7].sold, "7");
}

TEST(ParseListPage, NulByteDoesNotCutThePage) {
  // A NUL inside the first card's alt text once ended the parse there.
  const std::string html = fixture("nul_in_alt.html");
  // Guards the fixture: if an editor or a conversion removed the NUL, the rest would pass without
  // testing anything. The search works because std::string carries its length and does not stop at
  // a zero byte.
  ASSERT_NE(html.find('\0'), std::string::npos);
  auto records = parse_list_page(html);
  ASSERT_EQ(records.size(), 4u);
  // The NUL turns into the Unicode replacement character, and the text after it survives.
  EXPECT_EQ(records[0].title, "Car key\uFFFDshell");
  EXPECT_EQ(records[3].link, "https://www.aliexpress.com/item/1005004.html");
  EXPECT_EQ(records[3].sold, "40");
  EXPECT_TRUE(detect_pagination(html).has_pager);
}

TEST(ParseListPage, FallbackClimbsAtMostFourLevelsAndStopsAt300) {
  std::string goods;
  // None of these elements matches a card selector, so the parser starts from the product links
  // and climbs to a container. There are 310 distinct links, ten more than the limit, so reaching
  // 300 shows the cut and not a merge of duplicates.
  for (int i = 0; i < 310; ++i)
    goods += "<li class='goods-tile'><div><a href='//www.aliexpress.com/item/" + std::to_string(i) +
             ".html'>g</a></div></li>";
  EXPECT_EQ(parse_list_page(page("<ul>" + goods + "</ul>")).size(), 300u);

  // Puts the section exactly 'levels' steps above the link: levels - 1 plain divs lie between
  // them. With 4 the section is the fourth ancestor and is found; with 5 it is one step too far
  // and there is no record.
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 1; i < levels; ++i) open += "<div>", close += "</div>";
    return page("<section class='product-box'>" + open + "<a href='/product/9'>p</a>" + close + "</section>");
  };
  EXPECT_EQ(parse_list_page(nested(4)).size(), 1u);
  EXPECT_EQ(parse_list_page(nested(5)).size(), 0u);
  // Two links in one container give one card; body and html are never cards.
  EXPECT_EQ(
      parse_list_page(page("<div class='item'><a href='/item/1.html'>a</a><a href='/item/2.html'>b</a></div>")).size(),
      1u);
  EXPECT_EQ(
      parse_list_page("<html class='product'><body class='item'><a href='/item/1.html'>a</a></body></html>").size(),
      0u);
}

TEST(ParseListPage, TitleSources) {
  struct Case {
    std::string inner;
    const char* title;
  };
  // The sources are tried in this order: image alt, heading, title attribute, then the element
  // with numberoflines. Blank text counts as missing and passes the turn on. In the fourth case
  // the title on the b element is not used, even though the span's title is empty.
  const Case cases[] = {
      {"<img alt=' Car key  shell '><h3>heading</h3>", "Car key shell"},
      {"<img alt=''><h3> heading\n text </h3><span title='t'>x</span>", "heading text"},
      {"<h3> </h3><span title=' from  title '>x</span>", "from title"},
      {"<span title=''>x</span><b title='later'>y</b><span numberoflines='2'>two lines</span>", "two lines"},
      {"<p>nothing</p>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(only_record(page(card(c.inner))).title, c.title) << c.inner;
}

TEST(ParseListPage, SoldCounts) {
  struct Case {
    std::string inner;
    const char* sold;
  };
  // 'K' multiplies by a thousand, so 1.2K gives 1200. A zero is a real count and stops the search,
  // whereas an empty element or one without a number does not. 'Rank 2' must not be read as a
  // count, and 'sold out' has no number to give.
  const Case cases[] = {
      {"<span class='ku_kn'>1.2K sold</span>", "1200"},
      {"<span class='ku_kn'></span><span class='sold-content'>0 sold</span><span>5 sold</span>", "0"},
      {"<div class='x-sold-count'>none</div><div class='x-sold-count'>3,200 sold</div>", "3200"},
      {"<div><b>Rank 2</b></div><p>10K+ Sold</p>", "10000"},
      {"<span class='quantitySold'>已售 5</span>", "5"},
      {"<p>no count</p>", ""},
      {"<div>sold <b>out</b></div>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(only_record(page(card(c.inner))).sold, c.sold) << c.inner;
}

TEST(ParseListPage, Shipping) {
  struct Case {
    std::string inner;
    const char* shipping;
  };
  // The answer is free shipping (包邮) or not (不包邮), and the latter is also the default. Since 不包邮
  // contains 包邮, a plain search for the shorter text would get the second case wrong. Text split
  // over two spans is joined before matching, 'Choice' has to be a whole word, and script text is
  // ignored.
  const Case cases[] = {
      {"<span>Free</span><span>shipping</span>", "包邮"},
      {"<span>不包邮</span>", "不包邮"},
      {"<span class='tag--Choice--x'>x</span>", "包邮"},
      {"<img src='" + kImg + "S1887a285b60743859ac7bdbfca5e0896Z/154x64.png'>", "包邮"},
      {"<img src='https://ae01.alicdn.com/kf/choice-badge.png'>", "包邮"},
      {"<span>Choice</span>", "包邮"},
      {"<span>Choices</span><span>+US $2.99 shipping</span>", "不包邮"},
      {"<script>var freeShipping = true; var choice = 1;</script>", "不包邮"},
  };
  for (const Case& c : cases) EXPECT_EQ(only_record(page(card(c.inner))).shipping, c.shipping) << c.inner;
}

TEST(ParseListPage, LinksAreMadeAbsolute) {
  // Spaces around the link are trimmed and a path starting with a slash gets the www host. A link
  // that names its own host keeps it, as m.aliexpress.com does below.
  EXPECT_EQ(only_record(page(card("x", " /item/5.html?a=1 "))).link, "https://www.aliexpress.com/item/5.html");
  EXPECT_EQ(only_record(page(card("x", "//m.aliexpress.com/item/5.html"))).link,
            "https://m.aliexpress.com/item/5.html");
  // Without a leading slash the link is not completed with a host; just its query is removed.
  EXPECT_EQ(only_record(page(card("x", "shop/item/5.html?x=1"))).link, "shop/item/5.html");
  // /item/ links come before /product/ links.
  EXPECT_EQ(
      only_record(page("<div class='card-out-wrapper'><a href='/product/1'>p</a><a href='/item/2.html'>i</a></div>"))
          .link,
      "https://www.aliexpress.com/item/2.html");
}

TEST(PageCategory, SourcesInOrder) {
  struct Case {
    std::string body;
    std::string head;
    const char* url;
    const char* category;
  };
  // The order is breadcrumb, category path, wholesale path, search parameters, page title.
  // Separators and root names such as Home are left out, and a breadcrumb with nothing else passes
  // the turn to the next one. Some values are encoded twice: %2520 decodes to %20 and then to a
  // space, and the title's ampersand also needs two rounds. The marketplace's name alone or a
  // one-letter title gives no category.
  const Case cases[] = {
      {"<nav aria-label='breadcrumb'><a>Home</a><span>›</span><a>Phones</a><span> › </span><a>Cases</a></nav>", "",
       "https://h/category/1/x.html", "Phones > Cases"},
      {"<div class='Breadcrumb'><a><span>汽车</span></a></div>", "", "", "汽车"},
      {"<div class='crumb'><span>All Categories</span><span>/</span></div><div class='crumb'><a>Tools</a></div>", "",
       "", "Tools"},
      {"", "", "https://h/category/123/phone-cases.html", "phone cases"},
      {"", "", "https://h/category/phone-cases.htm.html", "phone cases"},
      {"", "", "https://h/w/wholesale-usb%20cable.html", "usb cable"},
      {"", "", "https://h/x/wholesale-car-key.html?SearchText=ignored", "car key"},
      {"", "", "https://h/store/1/search?SearchText=led&q=x", "led"},
      {"", "", "https://h/s?q=&keywords=%2520key+chain", "key chain"},
      {"", "<title>Best Shop - AliExpress</title>", "https://h/store/1", "Best Shop"},
      {"", "<title>Tom &amp;amp; Jerry | Buy cheap at AliExpress</title>", "", "Tom & Jerry"},
      {"", "<title>AliExpress</title>", "", ""},
      {"", "<title>Shop - AliExpress deals - more</title>", "", "Shop"},
      {"", "<title>X</title>", "", ""},
  };
  for (const Case& c : cases) {
    auto doc = dom::Document::parse(page(c.body, c.head));
    EXPECT_EQ(detect_page_category(*doc, c.url), c.category) << c.body << c.head << c.url;
  }
}

TEST(PageCategory, BreadcrumbLinksWrappingSpansGiveEachCrumbOnce) {
  const std::string html = fixture("breadcrumb_spans.html");
  auto doc = dom::Document::parse(html);
  EXPECT_EQ(detect_page_category(*doc), "Electronics > Earphones");
  EXPECT_EQ(only_record(html).category, "Electronics > Earphones");
  // A part of a crumb is not a crumb of its own; a root name's parts may be.
  struct Case {
    const char* body;
    const char* category;
  };
  // The whole text of a crumb is judged first. 'Hand Tools' is taken once although its two spans
  // would match as well. 'All Categories' is a root name and is dropped, which lets its inner
  // 'Categories' count. 'Home Pens' merely starts with a root name, so it stays whole.
  const Case cases[] = {
      {"<div class='breadcrumb'><span><a>Tools</a></span><a><b><span>Hand</span> <span>Tools</span></b></a></div>",
       "Tools > Hand Tools"},
      {"<div class='breadcrumb'><span>All <span>Categories</span></span><a>Pens</a></div>", "Categories > Pens"},
      {"<div class='breadcrumb'><span>Home<span> Pens</span></span></div>", "Home Pens"},
      {"<div class='breadcrumb'><a><span>Home</span></a><span> / <span></span></span><a>Ink</a></div>", "Ink"},
  };
  for (const Case& c : cases) {
    auto d = dom::Document::parse(page(c.body));
    EXPECT_EQ(detect_page_category(*d), c.category) << c.body;
  }
}

TEST(PageCategory, CardCategoryBeforePageCategory) {
  std::string crumbs = "<nav aria-label='breadcrumb'><a>Phones</a></nav>";
  // The card's category holds nothing but the root name, which counts as no category, so the
  // page's breadcrumb fills in.
  EXPECT_EQ(only_record(page(crumbs + card("<div class='cate'><a>Home</a></div>"))).category, "Phones");
  EXPECT_EQ(only_record(page(crumbs + card("<div class='cate'><a>Home</a><a> Car  Keys </a></div>"))).category,
            "Car Keys");
  // The category-like container may sit above the card, as CSS matching has it:
  // then the card's own first link with text is read.
  EXPECT_EQ(
      only_record(page(crumbs + "<div class='category-list'>" + card("<span>Steel  key</span>") + "</div>")).category,
      "Steel key");
}

TEST(ParseSoldText, Cases) {
  EXPECT_EQ(parse_sold_text("1.2K sold"), "1200");
  EXPECT_EQ(parse_sold_text("0 sold"), "0");
  // An M suffix is not understood. The result is empty and not 10, which would be wrong by a
  // factor of a million.
  EXPECT_EQ(parse_sold_text("10M+ sold"), "");
  EXPECT_EQ(parse_sold_text("sold out"), "");
}

}  // namespace
}  // namespace sg::core
