// Generator of a realistic rendered store listing page for the page-analysis
// benchmark and the fuzz corpus: 60 product cards in the marketplace's card
// markup, hashed CSS-module class names, deep wrappers, inline SVG icons, a
// large style sheet and the big inline data scripts such pages carry, a
// breadcrumb and a pager. Deterministic: the same arguments give the same page.
#ifndef SG_BENCH_LISTING_PAGE_H_
#define SG_BENCH_LISTING_PAGE_H_

#include <cstdint>
#include <string>

namespace sg::bench {

// Builds the page as one string by appending fragments, with a PageRng passed by reference through
// each generator as the one shared state. make_listing_page seeds it, creates the visible body
// first, measures that, and then fills the remaining bytes with style rules and data scripts.
// Because the fragments draw from one sequence, adding, dropping or moving a draw changes the
// random text made after it. Fixed class names, attributes and block names stay the same between
// seeds, while hashes, titles, prices and link parameters vary.
class PageRng {
 public:
  // The seed goes through one step of the generator first, so seed 0 starts from the increment
  // instead of from zero.
  explicit PageRng(std::uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  std::uint32_t next() {
    // A linear congruential step; the unsigned 64-bit arithmetic wraps around by definition, which
    // serves as the modulus.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits, so results lie in 0 to 2^31 - 1. The low bits of such a generator
    // repeat with very short periods and would show up in the small remainders taken by the
    // callers.
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Both ends are included: between(8, 16) takes a remainder of 9 and gives 8 to 16. hi must not
  // be below lo; hi == lo - 1 would divide by zero.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
  std::string hash_word(int len) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    // 62 is the number of letters and digits, leaving out the array's terminating NUL. Each
    // character costs one draw.
    for (int i = 0; i < len; ++i) s.push_back(kChars[next() % 62]);
    return s;
  }

 private:
  std::uint64_t state_;
};

// A CSS-module style class name: "block--element--hash".
inline std::string module_class(PageRng& rng, const char* block, const char* element) {
  // Every call makes a new hash, so two cards share only the leading part, such as
  // "multi--title--", and a selector has to match on that.
  return std::string(block) + "--" + element + "--" + rng.hash_word(7);
}

inline std::string svg_icon(PageRng& rng) {
  std::string s = "<svg class=\"esm--icon--" + rng.hash_word(6) +
                  "\" viewBox=\"0 0 1024 1024\" width=\"1em\" height=\"1em\" fill=\"currentColor\">"
                  "<path d=\"M";
  // 24 pairs make 48 coordinates within the 1024 by 1024 view box; a "C" follows each third pair.
  for (int i = 0; i < 24; ++i) {
    s += std::to_string(rng.between(0, 1024)) + " " + std::to_string(rng.between(0, 1024)) + (i % 3 == 2 ? "C" : " ");
  }
  s += "z\"></path></svg>";
  return s;
}

inline std::string product_title(PageRng& rng, int i) {
  // These words go unescaped into an attribute, element text and a JSON string, so they must stay
  // free of quotes, backslashes, "<" and "&".
  static const char* kWords[] = {"Wireless", "Car",        "Key",    "Remote", "Case",   "Cover", "LED",
                                 "USB",      "Cable",      "Phone",  "Holder", "Smart",  "Mini",  "Portable",
                                 "Fob",      "汽车钥匙壳", "遥控器", "新款",   "适用于", "保护套"};
  std::string t;
  int n = rng.between(8, 16);
  for (int w = 0; w < n; ++w) {
    if (w) t += ' ';
    // Words may repeat within a title. The divisor is the table's length, so added words are
    // picked up without further change.
    t += kWords[rng.next() % (sizeof kWords / sizeof *kWords)];
  }
  // The index keeps titles distinct even when the same words are drawn.
  return t + " #" + std::to_string(i);
}

inline std::string listing_card(PageRng& rng, int i) {
  // Card 1 gets 6000000000 + 7919, hence "1005006000007919". The sum needs 64 bits.
  std::string id = "100500" + std::to_string(6000000000LL + i * 7919LL);
  std::string img = "S" + rng.hash_word(32);
  int cents = rng.between(150, 9999);
  // The original price is 1.00 to 50.00 above the sale price, so each card shows a real discount.
  int orig = cents + rng.between(100, 5000);
  // Pads the cents to two digits: 705 becomes "7.05", not "7.5".
  auto money = [](int c) {
    return std::to_string(c / 100) + "." + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100);
  };
  // Percent-encoded, with "%21" as the separator "!": the original and sale prices appear twice
  // and agree with those shown on the card. "%2112000" is a separator followed by the digits
  // 12000, not a longer escape.
  std::string pdp = "4%40dis%21USD%21" + money(orig) + "%21" + money(cents) + "%21%21%21" + money(orig) + "%21" +
                    money(cents) + "%21%402101" + rng.hash_word(12) + "%2112000" +
                    std::to_string(100000 + rng.next() % 100000) + "%21sea%21US%210%21ABX";
  std::string href = "//www.aliexpress.com/item/" + id +
                     ".html?spm=a2g0o.store_pc_allItems_or_groupList.new_all_items_2007" + std::to_string(rng.next()) +
                     "&pdp_npi=" + pdp + "&algo_pvid=" + rng.hash_word(24);
  std::string title = product_title(rng, i);
  std::string s;
  s += "<div class=\"card-out-wrapper\" exp_type=\"XRcmd-ItemExposure\" data-spm-anchor-id=\"a2g0o." +
       rng.hash_word(10) + "\">";
  s += "<div class=\"" + module_class(rng, "multi", "container") +
       "\" style=\"display: flex; flex-direction: column;\">";
  // The link's class starts with "multi--container--" just like the div around it;
  // "search-card-item" tells the two apart.
  s += "<a class=\"" + module_class(rng, "multi", "container") + " search-card-item\" href=\"" + href +
       "\" target=\"_blank\">";
  // Opens two divs. The inner one closes after the two images, the outer one after the optional
  // badge.
  s += "<div class=\"" + module_class(rng, "images", "imageWrap") + "\"><div class=\"" +
       module_class(rng, "images", "wrap") + "\">";
  s += "<img class=\"" + module_class(rng, "images", "item") + "\" src=\"//ae01.alicdn.com/kf/" + img +
       ".jpg_350x350q75.jpg_.avif\" alt=\"" + title + "\" loading=\"lazy\">";
  // The same image key on another host and in a smaller size, hidden and with an empty alt text.
  s += "<img class=\"" + module_class(rng, "images", "item") + "\" src=\"//ae-pic-a1.aliexpress-media.com/kf/" + img +
       ".jpg_220x220q75.jpg_.avif\" alt=\"\" style=\"display: none;\">";
  s += "</div>";
  // Cards 0, 3, 6 and so on carry an extra badge image, so the number of images differs between
  // cards.
  if (i % 3 == 0) {
    s += "<img class=\"" + module_class(rng, "multi", "choice") +
         "\" src=\"https://ae01.alicdn.com/kf/S1887a285b60743859ac7bdbfca5e0896Z/154x64.png\" height=\"16\" "
         "width=\"38.5\">";
  }
  s += "</div>";
  s += "<div class=\"" + module_class(rng, "multi", "content") + "\">";
  s += "<div class=\"" + module_class(rng, "multi", "title") + "\"><h3 class=\"" +
       module_class(rng, "multi", "titleText") + "\">" + title + "</h3></div>";
  // The sold count's class begins with "multi--trade--", as its wrapper's does, so that prefix
  // alone matches both.
  s += "<div class=\"" + module_class(rng, "multi", "trade") + "\"><span class=\"" +
       module_class(rng, "multi", "trade--sold") + "\">" + std::to_string(rng.between(0, 9)) + "." +
       std::to_string(rng.between(0, 9)) + "K+ sold</span><span class=\"" + module_class(rng, "multi", "evaluation") +
       "\">4." + std::to_string(rng.between(0, 9)) + "</span>" + svg_icon(rng) + "</div>";
  s += "<div class=\"" + module_class(rng, "multi", "price") + "\"><div class=\"" +
       module_class(rng, "multi", "price-sale") + "\" style=\"display: flex; align-items: baseline;\" aria-label=\"$" +
       money(cents) + "\">";
  // The visible price is split over spans: 705 cents gives "US $", "7" and ".05". The aria-label
  // above holds it in one piece as "$7.05".
  s += "<span style=\"font-size: 12px;\">US $</span><span style=\"font-size: 20px;\">" + std::to_string(cents / 100) +
       "</span><span style=\"font-size: 20px;\">." + money(cents).substr(money(cents).size() - 2) + "</span></div>";
  s += "<div class=\"" + module_class(rng, "multi", "price-original") +
       "\"><span style=\"text-decoration: line-through; color: rgb(153, 153, 153);\">US $" + money(orig) +
       "</span></div></div>";
  // Odd cards ship free and even ones show a fee; the title attribute and the text use the same
  // condition and must agree.
  s += "<div class=\"" + module_class(rng, "multi", "shipping") + "\"><span class=\"" +
       module_class(rng, "tag", "text") + "\" title=\"" + (i % 2 ? "Free shipping" : "+US $2.99 shipping") + "\">" +
       (i % 2 ? "Free shipping" : "+US $2.99 shipping") + "</span></div>";
  s += "<div class=\"" + module_class(rng, "multi", "store") + "\"><span class=\"" +
       module_class(rng, "cards", "store") + "\">Best Car Key Store</span></div>";
  s += "</div></a>";
  // Placed after the link has closed but inside the card, so text taken from the whole card
  // includes these hidden labels.
  s += "<div class=\"" + module_class(rng, "multi", "hover") + "\" style=\"display: none;\"><span>See preview</span>" +
       svg_icon(rng) + "<span>Similar items</span>" + svg_icon(rng) + "</div>";
  s += "</div></div>\n";
  return s;
}

inline std::string big_style(PageRng& rng, std::size_t bytes) {
  std::string s = "<style>";
  // The size is tested before each rule is added, so the result runs over by at most part of a
  // rule plus the closing tag. With bytes at 0 an empty style element remains.
  while (s.size() < bytes) {
    s += "." + module_class(rng, "comet", "v2") +
         "{display:flex;align-items:center;justify-content:space-between;"
         "padding:" +
         std::to_string(rng.between(0, 24)) + "px " + std::to_string(rng.between(0, 24)) + "px;color:#" +
         rng.hash_word(6) + ";font-size:" + std::to_string(rng.between(10, 24)) +
         "px;line-height:1.4;transition:all .3s cubic-bezier(.645,.045,.355,1)}\n";
  }
  return s + "</style>\n";
}

// A data script the way rendered listing pages embed their state: JSON with
// product data, URLs with escaped slashes, "<\/" sequences and unicode escapes.
inline std::string big_script(PageRng& rng, std::size_t bytes) {
  std::string s =
      "<script>window._dida_config_._init_data_= { data: "
      "{\"data\":{\"root\":{\"fields\":{\"mods\":{\"itemList\":{\"content\":[";
  int i = 0;
  while (s.size() < bytes) {
    if (i) s += ",";
    s += "{\"productId\":\"100500" + std::to_string(6000000000LL + i) + "\",\"title\":{\"displayTitle\":\"" +
         product_title(rng, i) + " \\u002F \\u4e2d\\u6587\"},\"image\":{\"imgUrl\":\"\\/\\/ae01.alicdn.com\\/kf\\/S" +
         rng.hash_word(32) +
         ".jpg\",\"imgWidth\":350,\"imgHeight\":350},\"prices\":{\"salePrice\":{\"currencyCode\":\"USD\","
         "\"formattedPrice\":\"US $" +
         std::to_string(rng.between(1, 99)) + ".99\",\"minPrice\":" + std::to_string(rng.between(1, 99)) +
         ".99}},\"trade\":{\"tradeDesc\":\"" + std::to_string(rng.between(1, 999)) +
         " sold\"},\"trace\":{\"utLogMap\":{\"x_object_id\":\"" + rng.hash_word(20) + "\",\"spm\":\"<\\/div>\"}}}";
    ++i;
  }
  return s + "]}}}}}}};</script>\n";
}

inline std::string header_block(PageRng& rng) {
  std::string s = "<div id=\"header\" class=\"" + module_class(rng, "header", "wrap") +
                  "\"><div class=\"esm--header\"><a href=\"//www.aliexpress.com/\" class=\"logo\">" + svg_icon(rng) +
                  "</a><ul class=\"" + module_class(rng, "nav", "list") + "\">";
  // 40 links under "/category/", none with "/item/", which a search for product links has to pass
  // over.
  for (int i = 0; i < 40; ++i) {
    s += "<li class=\"" + module_class(rng, "nav", "item") + "\"><a href=\"//www.aliexpress.com/category/" +
         std::to_string(100000 + i) + "/cat-" + std::to_string(i) + ".html\">Category " + std::to_string(i) +
         "</a></li>";
  }
  s += "</ul></div></div>\n";
  s += "<nav aria-label=\"Breadcrumb\" class=\"" + module_class(rng, "breadcrumb", "wrap") +
       "\"><a href=\"/\">Home</a><span class=\"sep\">›</span><a href=\"/category/1.html\">汽车及零配件</a>"
       "<span class=\"sep\">›</span><span>汽车门锁系统</span></nav>\n";
  return s;
}

inline std::string pager_block(PageRng& rng) {
  std::string s = "<div class=\"comet-pagination " + module_class(rng, "pagination", "wrap") + "\"><ul>";
  s += "<li class=\"comet-pagination-prev comet-pagination-disabled\"><button disabled>" + svg_icon(rng) +
       "</button></li>";
  // Lists 7 page numbers while the totalpage attribute says 29, so counting the items does not
  // give the number of pages. Both are fixed, whatever the number of cards.
  for (int p = 1; p <= 7; ++p) {
    s += "<li class=\"comet-pagination-item" + std::string(p == 1 ? " comet-pagination-item-active" : "") + "\"><a>" +
         std::to_string(p) + "</a></li>";
  }
  s += "<li class=\"comet-pagination-next\"><button>" + svg_icon(rng) +
       "</button></li></ul>"
       "<div currentpage=\"1\" totalpage=\"29\" style=\"display: flex;\"><span>Go to page</span><input "
       "value=\"\"></div></div>\n";
  return s;
}

// A listing page of `cards` product cards, padded with style and data scripts
// to about `target_bytes` bytes.
inline std::string make_listing_page(int cards = 60, std::size_t target_bytes = 2 * 1024 * 1024,
                                     std::uint64_t seed = 7) {
  PageRng rng(seed);
  std::string body;
  // The body comes before the head because its size decides how much padding is needed.
  body += header_block(rng);
  body += "<div id=\"root\"><div class=\"" + module_class(rng, "SearchProductFeed", "Grid") + "\">\n";
  for (int i = 0; i < cards; ++i) body += listing_card(rng, i);
  body += "</div>\n" + pager_block(rng) + "</div>\n";
  std::string head =
      "<!DOCTYPE html><html lang=\"en\" dir=\"ltr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Best Car Key Store - Amazing products with exclusive discounts on AliExpress</title>";
  for (int i = 0; i < 12; ++i) {
    head += "<link rel=\"preload\" as=\"script\" href=\"//assets.alicdn.com/g/ae-fe/store/0.0." + std::to_string(i) +
            "/index.js\">";
  }
  std::size_t fixed = head.size() + body.size() + 200;
  // Guards the unsigned subtraction, which would wrap to a huge size. A target below the fixed
  // part gives a page without padding entries that is larger than asked for.
  std::size_t rest = target_bytes > fixed ? target_bytes - fixed : 0;
  // Seven tenths of the padding stand ahead of the first card, so a parser meets them before any
  // product.
  std::string page = head + big_style(rng, rest / 5) + big_script(rng, rest / 2) + "</head><body>" + body;
  // Takes what the two divisions left, so the shares add up exactly: a rest of 1,797,152 splits
  // into 359,430, 898,576 and 539,146. Product numbers start again at the first one, repeating
  // those of the earlier script.
  page += big_script(rng, rest - rest / 5 - rest / 2);
  for (int i = 0; i < 6; ++i) {
    page += "<script src=\"//assets.alicdn.com/g/ae-fe/store/0.0." + std::to_string(i) + "/chunk.js\" async></script>";
  }
  page += "</body></html>\n";
  return page;
}

}  // namespace sg::bench

#endif  // SG_BENCH_LISTING_PAGE_H_
