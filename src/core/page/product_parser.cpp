#include "core/page/product_parser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "core/base/config.h"
#include "core/base/filters.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/base/utils.h"

namespace sg::core {
namespace {

using dom::Element;
using dom::Selector;

// Every pattern and selector is compiled once, the host-dependent ones from
// the settings at first use.
struct Patterns {
  Selector cards[3] = {Selector(CARD_SELECTORS[0]), Selector(CARD_SELECTORS[1]),
                       Selector(CARD_SELECTORS[2])};
  Selector fallback_link{"a[href*='/item/'], a[href*='/product/']"};
  Regex fallback_container{"card|item|product|goods", Regex::kCaseless};

  Selector item_link{"a[href*='/item/']"};
  Selector product_link{"a[href*='/product/']"};
  Selector img{"img"};
  Selector styled{"[style]"};
  Selector h3{"h3"};
  Selector titled{"[title]"};
  Selector two_line_span{"span[numberoflines='2']"};
  Selector aria_labelled{"[aria-label]"};
  Selector price_class{"[class*='price']"};
  Selector struck_span{"span[style*='line-through']"};
  Selector baseline_div{"div[style*='align-items: baseline']"};

  Selector sold_first[3] = {Selector("span.ku_kn"), Selector("span.sold-content"),
                            Selector("[class*='sold-content']")};
  Selector sold_every[5] = {Selector("[class*='sold-count']"), Selector("[class*='sold-wrapper']"),
                            Selector("[class*='item-sold']"), Selector("[class*='sales-count']"),
                            Selector("[class*='quantitySold']")};

  Selector breadcrumbs[6] = {Selector("nav[aria-label*='breadcrumb' i]"),
                             Selector("[class*='breadcrumb' i]"), Selector("ol.breadcrumb"),
                             Selector("[class*='crumb' i]"), Selector("[class*='categoryTrail' i]"),
                             Selector("[class*='CategoryPath' i]")};
  Selector crumb_parts{"a, span"};
  Regex crumb_skip{"^(home|主页|首页|all categories|all)$", Regex::kCaseless};
  Regex crumb_sep{"^[\\s/>|\\-\\x{00B7}\\x{2022}\\x{2013}\\x{2014}\\x{203A}\\x{00BB}\\x{FF1E}]+$"};
  Selector card_categories[4] = {Selector("[class*='breadcrumb' i] a"), Selector("[class*='trail' i] a"),
                                 Selector("[class*='category' i] a"), Selector("[class*='cate' i] a")};
  Selector title{"title"};

  Regex url_category_id{"\\/category\\/\\d+\\/([^\\/?#]+?)\\.html?$", Regex::kCaseless};
  Regex url_category{"\\/category\\/([^\\/?#]+?)\\.html?$", Regex::kCaseless};
  Regex url_wholesale_w{"\\/w\\/wholesale-(.+?)\\.html?$", Regex::kCaseless};
  Regex url_wholesale{"wholesale-(.+?)\\.html?$", Regex::kCaseless};
  Regex title_tail{"\\s*[-–|]\\s*(AliExpress|Buy.*?at AliExpress).*$", Regex::kCaseless};
  Regex title_sep{"\\s*[-–|]\\s*"};

  std::vector<Regex> choice;
  Regex choice_text{"\\bchoice\\b", Regex::kCaseless};

  Regex img_host;
  Regex img_html;
  Regex img_dim{"(?:\\/|_)([0-9]+)x([0-9]+)(?:q[0-9]+)?\\.[^.]+$", Regex::kCaseless};
  Regex img_bad_proto{"^https?:\\/\\/[^\\/]*(?=https?:\\/\\/)", Regex::kCaseless};
  Regex bg_image{"url\\([\"']?([^\"')]+)[\"']?\\)", Regex::kCaseless};

  Regex currency_price{"((?:US|C|AU|CA|GB|HK|EU)\\s*\\$?|\\$|£|€|¥|元|RMB)\\s*\\d[\\d.,]*\\d?",
                       Regex::kCaseless};
  Regex normalize_price{
      "((?:US|C|AU|CA|GB|HK|EU)\\s*\\$?|\\$|£|€|¥|元|RMB)?\\s*(\\d[\\d.,]{0,15})\\s*(元|RMB)?",
      Regex::kCaseless};
  Regex pdp_segment{"^(?:US\\s*)?\\$?\\s*(\\d[\\d.,]*\\d)$"};
  Regex aria_price{"^\\$\\s*\\d[\\d.,]*(\\.\\d+)?$"};
  Regex shipping_class{"shipping|logistics|freight", Regex::kCaseless};
  Regex struck_style{"line-through|strike", Regex::kCaseless};
  Regex baseline_number{"\\$?\\d[\\d.,]*\\d?"};

  std::string link_origin;

  Patterns()
      : img_host(host_pattern(), Regex::kCaseless), img_html(markup_pattern(), Regex::kCaseless) {
    const MarketSettings& m = market();
    const std::string label = Regex::escape(m.image_picture_label);
    const std::string delim = "[^\"'\\s)<&]*";
    choice.emplace_back("154x64\\.png", Regex::kCaseless);
    choice.emplace_back("S1887a285b60743859ac7bdbfca5e0896Z", Regex::kCaseless);
    choice.emplace_back(label + delim + "choice|choice" + delim + label, Regex::kCaseless);
    choice.emplace_back("choice_atm", Regex::kCaseless);
    choice.emplace_back("class\\s*=\\s*[\"'][^\"']*choice[^\"']*[\"']", Regex::kCaseless);
    auto home = url::split(m.home_url);
    if (home && !home->netloc.empty())
      link_origin = (home->scheme.empty() ? std::string("https") : home->scheme) + "://" + home->netloc;
  }

  static std::string host_pattern() {
    const MarketSettings& m = market();
    return Regex::escape(m.image_cdn_domain) + "|" + Regex::escape(m.image_media_domain) + "|" +
           Regex::escape(m.image_picture_label);
  }
  static std::string markup_pattern() {
    const MarketSettings& m = market();
    return "(?:https?:)?\\/\\/(?:" + Regex::escape(m.image_picture_label) + "|[^\"'\\s)<&]*?" +
           Regex::escape(m.image_media_domain) + ")[^\"'\\s)<&]+";
  }
};

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

constexpr std::array<std::string_view, 6> kImageAttrs = {"src",      "data-src", "data-lazy-src",
                                                         "data-original", "srcset", "currentsrc"};
constexpr std::array<std::string_view, 13> kKnownIconSizes = {
    "32x32", "40x40", "48x48", "50x50", "60x60", "64x64", "80x80",
    "96x96", "100x40", "116x64", "120x60", "128x40", "154x64"};
constexpr long long kIconAreaLimit = 120 * 120;
constexpr std::size_t kFallbackClimb = 4;
constexpr std::size_t kFallbackMaxCards = 300;

// A decimal of ASCII digits and at most one ".", as Python's float() reads it.
std::optional<double> read_plain_decimal(std::string_view s) {
  if (s.empty() || std::count(s.begin(), s.end(), '.') > 1 || s == ".") return std::nullopt;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Saturating decimal reading for image sizes (a silly size cannot overflow).
long long read_size(std::string_view digits) {
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > 1'000'000'000LL) return 1'000'000'000LL;
  }
  return v;
}

std::string format_dollars(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

std::pair<std::string, std::string> extract_image_from(const Element& card, std::string_view markup) {
  const Patterns& p = P();
  std::vector<std::string> candidates;
  for (const auto& m : p.img_html.find_all(markup))
    product_parser_detail::push_image_candidate(candidates, m.group());

  std::string alt;
  card.visit(p.img, [&](const Element& img) {
    if (alt.empty()) alt = normalize_ws(img.attr_or_empty("alt"));
    for (std::string_view name : kImageAttrs) {
      std::string_view value = img.attr_or_empty(name);
      if (value.empty()) continue;
      for (const std::string& piece : text::split(value, ",")) {
        auto tokens = text::split_ws(piece);
        if (!tokens.empty()) product_parser_detail::push_image_candidate(candidates, tokens.front());
      }
    }
    return true;
  });

  card.visit(p.styled, [&](const Element& el) {
    std::string_view style = el.attr_or_empty("style");
    if (style.find("data:") != std::string_view::npos) return true;
    if (auto m = p.bg_image.search(style))
      product_parser_detail::push_image_candidate(candidates, m->group(1));
    return true;
  });

  const std::string* best = nullptr;
  long long best_area = 0;
  for (const auto& c : candidates) {
    long long area = product_parser_detail::image_area(c);
    if (area > 0 && !product_parser_detail::is_tiny_icon(c) && area > best_area) {
      best = &c;
      best_area = area;
    }
  }
  if (!best) {
    // A URL without a written size; one with a zero size ("_0x0.jpg") has a
    // size and is an icon.
    for (const auto& c : candidates) {
      if (!p.img_dim.test(c)) {
        best = &c;
        break;
      }
    }
  }
  if (!best && !candidates.empty()) best = &candidates.front();
  return {best ? *best : std::string(), alt};
}

// The raw product link of a card, made absolute; empty without one.
std::string card_link(const Element& card) {
  const Patterns& p = P();
  Element a = card.select_one(p.item_link);
  if (!a) a = card.select_one(p.product_link);
  if (!a) return {};
  std::string href(text::strip(a.attr_or_empty("href")));
  if (text::starts_with(href, "//")) return "https:" + href;
  if (text::starts_with(href, "/")) return p.link_origin + href;
  return href;
}

std::string card_title(const Element& card, const std::string& alt) {
  const Patterns& p = P();
  if (!alt.empty()) return alt;
  if (Element h3 = card.select_one(p.h3)) {
    std::string t = normalize_ws(h3.text());
    if (!t.empty()) return t;
  }
  if (Element titled = card.select_one(p.titled)) {
    std::string t = normalize_ws(titled.attr_or_empty("title"));
    if (!t.empty()) return t;
  }
  if (Element span = card.select_one(p.two_line_span)) return normalize_ws(span.text());
  return {};
}

std::string card_category(const Element& card) {
  std::string found;
  for (const Selector& sel : P().card_categories) {
    card.visit(sel, [&](const Element& a) {
      std::string t = normalize_ws(a.text());
      if (t.empty() || text::to_lower_ascii(t) == "home" || t == "首页") return true;
      found = std::move(t);
      return false;
    });
    if (!found.empty()) break;
  }
  return found;
}

std::string card_sold(const Element& card) {
  const Patterns& p = P();
  for (const Selector& sel : p.sold_first) {
    if (Element el = card.select_one(sel)) {
      std::string s = parse_sold_text(el.text());
      if (!s.empty()) return s;
    }
  }
  std::string found;
  for (const Selector& sel : p.sold_every) {
    card.visit(sel, [&](const Element& el) {
      found = parse_sold_text(el.text());
      return found.empty();
    });
    if (!found.empty()) return found;
  }
  card.visit_descendants([&](const Element& el) {
    if (el.has_element_children()) return true;
    std::string t = el.text();
    if (text::ifind_ascii(t, "sold") == std::string::npos) return true;
    found = parse_sold_text(t);
    return found.empty();
  });
  return found;
}

bool card_is_free_shipping(std::string_view card_text, std::string_view markup) {
  const Patterns& p = P();
  if (is_free_shipping_text(card_text)) return true;
  for (const Regex& re : p.choice)
    if (re.test(markup)) return true;
  return p.choice_text.test(card_text);
}

// The record of a card whose raw product link is `link` (with its query).
Product parse_card(const Element& card, const std::string& link, std::string canonical,
                   const std::string& page_category) {
  std::string markup = card.outer_html();
  auto [image, alt] = extract_image_from(card, markup);
  auto [discount, original] = product_parser_detail::extract_prices(card, link);
  std::string card_text = card.text();

  Product record;
  record.title = card_title(card, alt);
  record.category = card_category(card);
  if (record.category.empty()) record.category = page_category;
  record.discountPrice = std::move(discount);
  record.originalPrice = std::move(original);
  record.sold = card_sold(card);
  record.shipping = card_is_free_shipping(card_text, markup) ? "包邮" : "不包邮";
  record.link = std::move(canonical);
  record.image = std::move(image);
  return record;
}

std::string breadcrumb_category(const Element& root) {
  const Patterns& p = P();
  std::vector<std::string> crumbs;
  for (const Selector& sel : p.breadcrumbs) {
    root.visit(sel, [&](const Element& container) {
      container.visit(p.crumb_parts, [&](const Element& part) {
        std::string t = normalize_ws(part.text());
        if (!t.empty() && !p.crumb_skip.test(t) && !p.crumb_sep.test(t)) crumbs.push_back(std::move(t));
        return true;
      });
      return crumbs.empty();
    });
    if (!crumbs.empty()) return text::join(crumbs, " > ");
  }
  return {};
}

std::string words_from_slug(std::string_view slug) {
  return normalize_ws(text::replace_all(slug, "-", " "));
}

std::string url_category(std::string_view page_url) {
  const Patterns& p = P();
  auto parts = url::split(page_url);
  if (!parts) return {};
  const std::string& path = parts->path;
  auto m = p.url_category_id.search(path);
  if (!m) m = p.url_category.search(path);
  if (m) {
    std::string slug = m->str(1);
    if (text::ends_with(text::to_lower_ascii(slug), ".html"))
      slug.resize(slug.size() - 5);
    else if (text::ends_with(text::to_lower_ascii(slug), ".htm"))
      slug.resize(slug.size() - 4);
    if (std::string words = words_from_slug(slug); !words.empty()) return words;
  } else {
    auto w = p.url_wholesale_w.search(path);
    if (!w) w = p.url_wholesale.search(path);
    if (w) {
      if (std::string words = words_from_slug(url::unquote(w->group(1))); !words.empty()) return words;
    }
  }
  static constexpr std::string_view kSearchKeys[] = {"SearchText", "q", "keywords", "CatName", "catName"};
  url::QueryPairs pairs = url::parse_query(parts->query, false);
  for (std::string_view key : kSearchKeys) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& kv) { return kv.first == key; });
    if (it != pairs.end()) return normalize_ws(url::unquote(it->second));
  }
  return {};
}

std::string title_category(const Element& root) {
  const Patterns& p = P();
  Element title = root.select_one(p.title);
  if (!title) return {};
  std::string normal = text::replace_all(normalize_ws(title.text()), "&amp;", "&");
  if (normal.empty()) return {};
  std::string name = normal;
  if (auto m = p.title_tail.search(normal)) name = normal.substr(0, m->start());
  name = std::string(text::strip(name));
  if (text::ifind_ascii(name, "aliexpress") != std::string::npos) {
    std::size_t cut = normal.size();
    if (auto m = p.title_sep.search(normal)) cut = m->start();
    name = std::string(text::strip(std::string_view(normal).substr(0, cut)));
  }
  if (name.empty() || text::ifind_ascii(name, "aliexpress") != std::string::npos ||
      text::length(name) <= 1)
    return {};
  return name;
}

}  // namespace

// ---- Public functions ------------------------------------------------------------

std::vector<Product> parse_list_page(std::string_view html, std::string_view page_url) {
  auto doc = dom::Document::parse(html);
  if (!doc) return {};
  return parse_list_page(*doc, page_url);
}

std::vector<Product> parse_list_page(const dom::Document& doc, std::string_view page_url) {
  std::string page_category = detect_page_category(doc, page_url);
  std::vector<Product> records;
  std::unordered_set<std::string> seen;
  for (const Element& card : product_parser_detail::find_cards(doc.root())) {
    std::string link = card_link(card);
    if (link.empty()) continue;
    // A link already taken drops the card: its fields need not be read.
    std::string canonical = canonical_link(link);
    if (!canonical.empty() && !seen.insert(canonical).second) continue;
    records.push_back(parse_card(card, link, std::move(canonical), page_category));
  }
  return records;
}

std::string detect_page_category(const dom::Document& doc, std::string_view page_url) {
  Element root = doc.root();
  if (std::string c = breadcrumb_category(root); !c.empty()) return c;
  if (std::string c = url_category(page_url); !c.empty()) return c;
  return title_category(root);
}

std::string parse_sold_text(std::string_view text) {
  long long n = parse_sold_num(text);
  return n < 0 ? std::string() : std::to_string(n);
}

std::string clean_image_url(std::string_view url) {
  const Patterns& p = P();
  std::string s(text::strip(url));
  if (s.empty()) return {};
  while (auto m = p.img_bad_proto.search(s)) {
    if (m->end() == 0) break;
    s.erase(0, m->end());
  }
  std::size_t at = std::min(text::ifind_ascii(s, "http://"), text::ifind_ascii(s, "https://"));
  if (at != std::string::npos) {
    std::size_t eol = s.find_first_of("\r\n", at);
    s = s.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
  }
  if (text::starts_with(s, "//")) s = "https:" + s;
  if (text::ifind_ascii(s, "http://") != 0 && text::ifind_ascii(s, "https://") != 0) return {};
  if (text::ends_with(s, "_.avif")) s.resize(s.size() - 6);
  if (text::ends_with(s, "_.webp")) s.resize(s.size() - 6);
  return s;
}

namespace product_parser_detail {

long long image_area(std::string_view url) {
  auto m = P().img_dim.search(url);
  if (!m) return 0;
  long long w = read_size(m->group(1)), h = read_size(m->group(2));
  if (w != 0 && h > LLONG_MAX / w) return LLONG_MAX;
  return w * h;
}

bool is_tiny_icon(std::string_view url) {
  auto m = P().img_dim.search(url);
  if (!m) return false;
  long long w = read_size(m->group(1)), h = read_size(m->group(2));
  if (image_area(url) < kIconAreaLimit) return true;
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  return std::find(kKnownIconSizes.begin(), kKnownIconSizes.end(), size) != kKnownIconSizes.end();
}

void push_image_candidate(std::vector<std::string>& candidates, std::string_view raw) {
  std::string url = clean_image_url(raw);
  if (url.empty() || !P().img_host.test(url)) return;
  if (std::find(candidates.begin(), candidates.end(), url) != candidates.end()) return;
  candidates.push_back(std::move(url));
}

std::pair<std::string, std::string> extract_image(const dom::Element& card) {
  return extract_image_from(card, card.outer_html());
}

std::string normalize_price(std::string_view raw) {
  std::string t = normalize_ws(raw);
  auto m = P().normalize_price.search(t);
  if (!m) return t;
  return std::string(m->group(1)) + settle_decimal_mark(m->group(2)) + std::string(m->group(3));
}

std::string grab_price(std::string_view raw) {
  if (raw.empty()) return {};
  auto m = P().currency_price.search(raw);
  if (!m) return {};
  return normalize_price(m->group());
}

double price_num(std::string_view raw) {
  std::string kept;
  for (char c : raw)
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  return read_plain_decimal(kept).value_or(-1.0);
}

std::string pick_price(const std::vector<std::string>& candidates, bool want_max) {
  const std::string* chosen = nullptr;
  double chosen_num = 0;
  for (const auto& c : candidates) {
    double n = price_num(c);
    if (!(n > 0)) continue;
    if (!chosen || (want_max ? n > chosen_num : n < chosen_num)) {
      chosen = &c;
      chosen_num = n;
    }
  }
  if (!chosen) return {};
  return text::starts_with(*chosen, "$") ? *chosen : "$" + *chosen;
}

std::pair<std::string, std::string> extract_prices_from_pdp_npi(std::string_view link) {
  auto parts = url::split(link);
  if (!parts) return {};
  url::QueryPairs pairs = url::parse_query(parts->query, false);
  auto it = std::find_if(pairs.begin(), pairs.end(), [](const auto& kv) { return kv.first == "pdp_npi"; });
  if (it == pairs.end()) return {};
  std::string decoded = url::unquote(it->second);
  std::vector<double> prices;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= decoded.size(); ++i) {
    if (i < decoded.size() && decoded[i] != '@' && decoded[i] != '!') continue;
    std::string_view piece = text::strip(std::string_view(decoded).substr(start, i - start));
    start = i + 1;
    auto m = P().pdp_segment.full_match(piece);
    if (!m) continue;
    auto value = read_plain_decimal(text::replace_all(m->group(1), ",", ""));
    if (value && *value > 0 && *value < 1'000'000) prices.push_back(*value);
  }
  if (prices.empty()) return {};
  std::sort(prices.begin(), prices.end());
  std::string discount = format_dollars(prices.front());
  std::string original = prices.back() > prices.front() ? format_dollars(prices.back()) : std::string();
  return {discount, original};
}

std::pair<std::string, std::string> extract_prices(const dom::Element& card, std::string_view link) {
  const Patterns& p = P();
  auto from_link = extract_prices_from_pdp_npi(link);
  if (!from_link.first.empty()) return from_link;

  std::string discount, original;
  card.visit(p.aria_labelled, [&](const Element& el) {
    std::string label = normalize_ws(el.attr_or_empty("aria-label"));
    if (!p.aria_price.test(label)) return true;
    discount = std::move(label);
    return false;
  });

  if (discount.empty()) {
    card.visit(p.price_class, [&](const Element& el) {
      if (p.shipping_class.test(el.class_text())) return true;
      if (p.struck_style.test(el.attr_or_empty("style"))) {
        if (original.empty()) original = grab_price(el.text());
        return true;
      }
      if (discount.empty()) discount = grab_price(el.text());
      return true;
    });
  }

  if (original.empty()) {
    if (Element struck = card.select_one(p.struck_span)) original = grab_price(struck.text());
  }

  if (discount.empty()) {
    if (Element box = card.select_one(p.baseline_div)) {
      std::string box_text = box.text();
      std::vector<std::string> numbers;
      for (const auto& m : p.baseline_number.find_all(box_text)) numbers.push_back(m.str());
      if (!numbers.empty()) {
        discount = pick_price(numbers, false);
        if (numbers.size() >= 2) {
          std::string high = pick_price(numbers, true);
          if (!high.empty() && high != discount) original = std::move(high);
        }
      }
    }
  }
  return {discount, original};
}

std::vector<dom::Element> find_cards(const dom::Element& root) {
  const Patterns& p = P();
  std::vector<Element> cards;
  std::unordered_set<const void*> taken;
  for (const Selector& sel : p.cards) {
    root.visit(sel, [&](const Element& el) {
      if (taken.insert(el.raw()).second) cards.push_back(el);
      return true;
    });
  }
  if (!cards.empty()) return cards;

  root.visit(p.fallback_link, [&](const Element& link) {
    Element up = link;
    for (std::size_t level = 0; level < kFallbackClimb; ++level) {
      up = up.parent();
      if (!up || up.is_document() || up.name() == "body" || up.name() == "html") break;
      if (!p.fallback_container.test(up.class_text())) continue;
      if (taken.insert(up.raw()).second) cards.push_back(up);
      break;
    }
    return cards.size() < kFallbackMaxCards;
  });
  return cards;
}

}  // namespace product_parser_detail

}  // namespace sg::core
