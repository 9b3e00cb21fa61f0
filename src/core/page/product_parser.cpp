/*
 * Turns a product listing page into Product records. find_cards collects the card elements, a
 * LinkIndex gives each its first product link, and a card whose canonical link was already taken
 * is dropped before its fields are read. The cards left are read as regions with the nested cards
 * of other products cut out, and parse_card fills the record from one reading of the region's text
 * and one of its markup. The page category is worked out once and stands in for cards that have
 * none. The patterns are shared through P(), built from the market settings on first use.
 */
#include "core/page/product_parser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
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
using dom::Region;
using dom::Selector;

// Every pattern and selector is compiled once, the host-dependent ones from
// the settings at first use.
struct Patterns {
  // The order matters: find_cards lists the matches of the first selector before those of the
  // second, and of several cards with one canonical link the first listed is kept.
  Selector cards[3] = {Selector(CARD_SELECTORS[0]), Selector(CARD_SELECTORS[1]), Selector(CARD_SELECTORS[2])};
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

  // Of each of these only the first match in the card is read, whereas the matches of sold_every
  // are read in turn until one gives a count.
  Selector sold_first[3] = {Selector("span.ku_kn"), Selector("span.sold-content"), Selector("[class*='sold-content']")};
  Selector sold_every[5] = {Selector("[class*='sold-count']"), Selector("[class*='sold-wrapper']"),
                            Selector("[class*='item-sold']"), Selector("[class*='sales-count']"),
                            Selector("[class*='quantitySold']")};

  Selector breadcrumbs[6] = {Selector("nav[aria-label*='breadcrumb' i]"),
                             Selector("[class*='breadcrumb' i]"),
                             Selector("ol.breadcrumb"),
                             Selector("[class*='crumb' i]"),
                             Selector("[class*='categoryTrail' i]"),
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

  // Filled in the constructor, since one of the patterns contains a label from the settings.
  std::vector<Regex> choice;
  Regex choice_text{"\\bchoice\\b", Regex::kCaseless};

  Regex img_host;
  Regex img_html;
  // The size must stand right before the last extension: "_350x350q90.jpg" gives 350 and 350,
  // while a size earlier in the path is not seen.
  Regex img_dim{"(?:\\/|_)([0-9]+)x([0-9]+)(?:q[0-9]+)?\\.[^.]+$", Regex::kCaseless};
  Regex img_bad_proto{"^https?:\\/\\/[^\\/]*(?=https?:\\/\\/)", Regex::kCaseless};
  Regex bg_image{"url\\([\"']?([^\"')]+)[\"']?\\)", Regex::kCaseless};

  Regex currency_price{"((?:US|C|AU|CA|GB|HK|EU)\\s*\\$?|\\$|£|€|¥|元|RMB)\\s*\\d[\\d.,]*\\d?", Regex::kCaseless};
  Regex normalize_price{"((?:US|C|AU|CA|GB|HK|EU)\\s*\\$?|\\$|£|€|¥|元|RMB)?\\s*(\\d[\\d.,]{0,15})\\s*(元|RMB)?",
                        Regex::kCaseless};
  // Needs at least two digits, so a lone "1" between separators is not taken for a price.
  Regex pdp_segment{"^(?:US\\s*)?\\$?\\s*(\\d[\\d.,]*\\d)$"};
  // Anchored at both ends: "$12.50" passes, "$5 off" does not.
  Regex aria_price{"^\\$\\s*\\d[\\d.,]*(\\.\\d+)?$"};
  Regex shipping_class{"shipping|logistics|freight", Regex::kCaseless};
  Regex struck_style{"line-through|strike", Regex::kCaseless};
  Regex baseline_number{"\\$?\\d[\\d.,]*\\d?"};
  Regex digit{"\\d"};

  // Stays empty when the home URL cannot be split or has no host; absolute_link then leaves "/..."
  // links relative.
  std::string link_origin;

  Patterns() : img_host(host_pattern(), Regex::kCaseless), img_html(markup_pattern(), Regex::kCaseless) {
    const MarketSettings& m = market();
    const std::string label = Regex::escape(m.image_picture_label);
    // Excludes quotes, blanks, brackets and "&", so the label and "choice" must stand in one
    // unbroken run, such as a single URL, and not merely somewhere in the same markup.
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

  // This and markup_pattern are static because they run while the object is still being built;
  // they read the settings and no member. Escaping keeps the dots of a domain literal.
  static std::string host_pattern() {
    const MarketSettings& m = market();
    return Regex::escape(m.image_cdn_domain) + "|" + Regex::escape(m.image_media_domain) + "|" +
           Regex::escape(m.image_picture_label);
  }
  // Accepts URLs with or without a scheme and ends them at a quote, blank, bracket or "&". A URL
  // with a query is therefore cut at its first "&".
  static std::string markup_pattern() {
    const MarketSettings& m = market();
    return "(?:https?:)?\\/\\/(?:" + Regex::escape(m.image_picture_label) + "|[^\"'\\s)<&]*?" +
           Regex::escape(m.image_media_domain) + ")[^\"'\\s)<&]+";
  }
};

// A change of the market settings after the first call does not reach the patterns. The Patterns
// constructor must not call P(), as the static would then be entered again during its own
// initialisation.
const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

constexpr std::array<std::string_view, 6> kImageAttrs = {"src",           "data-src", "data-lazy-src",
                                                         "data-original", "srcset",   "currentsrc"};
constexpr std::array<std::string_view, 13> kKnownIconSizes = {"32x32",  "40x40",  "48x48", "50x50",  "60x60",
                                                              "64x64",  "80x80",  "96x96", "100x40", "116x64",
                                                              "120x60", "128x40", "154x64"};
constexpr long long kIconAreaLimit = 120 * 120;
constexpr std::size_t kFallbackClimb = 4;
constexpr std::size_t kFallbackMaxCards = 300;
constexpr std::size_t kMaxPageCategoryChars = 300;

// A decimal of ASCII digits and at most one ".", as Python's float() reads it.
std::optional<double> read_plain_decimal(std::string_view s) {
  if (s.empty() || std::count(s.begin(), s.end(), '.') > 1 || s == ".") return std::nullopt;
  double v = 0;
  // The fixed format knows no exponent, so reading "1e5" stops at the "e", and the end check below
  // refuses it just as it does "12a".
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Saturating decimal reading for image sizes (a silly size cannot overflow).
long long read_size(std::string_view digits) {
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Tested after each digit, so v is at most 1,000,000,000 before the next multiplication and
    // cannot overflow. The callers pass digits only.
    if (v > 1'000'000'000LL) return 1'000'000'000LL;
  }
  return v;
}

std::string format_dollars(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

// Returns the image URL and the first non-empty alt text. Candidates are gathered from the markup,
// then the img attributes, then inline backgrounds, and this order counts because the earliest
// wins among equal sizes. `markup` is the card's own outer_html, passed in so that it is written
// out once.
std::pair<std::string, std::string> extract_image_from(const Region& card, std::string_view markup) {
  const Patterns& p = P();
  std::vector<std::string> candidates;
  for (const auto& m : p.img_html.find_all(markup)) product_parser_detail::push_image_candidate(candidates, m.group());

  std::string alt;
  card.visit(p.img, [&](const Element& img) {
    if (alt.empty()) alt = normalize_ws(img.attr_or_empty("alt"));
    for (std::string_view name : kImageAttrs) {
      std::string_view value = img.attr_or_empty(name);
      if (value.empty()) continue;
      // A srcset such as "a.jpg 1x, b.jpg 2x" is split at the commas, and the first word of each
      // piece is its URL.
      for (const std::string& piece : text::split(value, ",")) {
        auto tokens = text::split_ws(piece);
        if (!tokens.empty()) product_parser_detail::push_image_candidate(candidates, tokens.front());
      }
    }
    return true;
  });

  card.visit(p.styled, [&](const Element& el) {
    std::string_view style = el.attr_or_empty("style");
    // An inline data image has no URL to offer, so the whole style is passed over.
    if (style.find("data:") != std::string_view::npos) return true;
    if (auto m = p.bg_image.search(style)) product_parser_detail::push_image_candidate(candidates, m->group(1));
    return true;
  });

  // Points into `candidates`, which must not grow from here on.
  const std::string* best = nullptr;
  long long best_area = 0;
  for (const auto& c : candidates) {
    long long area = product_parser_detail::image_area(c);
    // The strict comparison keeps the earlier of two candidates with the same area. A URL without
    // a written size has area 0 and waits for the next step.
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
  // An icon is still better than no image, so the first candidate is taken when all of them have a
  // size and none qualified.
  if (!best && !candidates.empty()) best = &candidates.front();
  return {best ? *best : std::string(), alt};
}

// A raw product link made absolute.
std::string absolute_link(const Element& a) {
  std::string href(text::strip(a.attr_or_empty("href")));
  // Tested before the single slash, which "//host/x" also begins with; otherwise the shop's origin
  // would be put before a foreign host.
  if (text::starts_with(href, "//")) return "https:" + href;
  if (text::starts_with(href, "/")) return P().link_origin + href;
  return href;
}

// Every product link of a page, by position, so that the first link below any
// card is found without walking the card.
class LinkIndex {
 public:
  // select() returns document order, which is what the binary search in first_between needs.
  explicit LinkIndex(const Element& root)
      : item_(root.select(P().item_link)), product_(root.select(P().product_link)) {}

  // The card's first "/item/" link, else its first "/product/" link; null without.
  Element first_in(const Element& card) const {
    // An "/item/" link wins wherever it stands in the card, even after a "/product/" link.
    if (Element a = first_between(item_, card)) return a;
    return first_between(product_, card);
  }

 private:
  // For a card at 10 with end 20 and links at 4, 12 and 25, the first link after 10 is 12, which
  // lies inside. Without 12 the search finds 25, past the end, and returns null. The card's own
  // position is not searched.
  static Element first_between(const std::vector<Element>& links, const Element& card) {
    auto it = std::upper_bound(links.begin(), links.end(), card.order(),
                               [](std::size_t pos, const Element& e) { return pos < e.order(); });
    return it != links.end() && it->order() < card.end_order() ? *it : Element();
  }

  std::vector<Element> item_;
  std::vector<Element> product_;
};

// The texts of a card (or another region) and of every element in it, read
// once: reading the text of nested elements one after another costs no new
// walk (see dom::Texts).
class RegionText {
 public:
  explicit RegionText(const Region& region) : texts_(region.texts()) {}

  const std::string& all() const { return texts_.all(); }
  std::string_view of(const Element& el) const { return texts_.of(el); }

  // normalize_ws of the element's text, built from the words it holds, so
  // that white space costs nothing; nullopt once it exceeds `limit` bytes.
  std::optional<std::string> normalised(const Element& el, std::size_t limit = std::string::npos) const {
    // The word list is built on the first call and kept, so a card whose texts are never
    // normalised does not pay for it. As a const method fills it, one object must not be used by
    // two threads at once.
    if (!words_) {
      words_.emplace();
      const std::string_view all = texts_.all();
      for (std::string_view w : text::split_ws(all)) {
        // Kept as offsets and not as views, so they remain right if the object and its string are
        // moved.
        const std::size_t begin = static_cast<std::size_t>(w.data() - all.data());
        words_->emplace_back(begin, begin + w.size());
      }
    }
    const auto [begin, end] = texts_.span(el);
    std::string out;
    // Starts at the first word that ends after `begin` and clips words at both edges: with words
    // at 0-2 and 3-5 of "ab cd", the span 1-4 gives "b c".
    auto it = std::upper_bound(words_->begin(), words_->end(), begin,
                               [](std::size_t pos, const auto& w) { return pos < w.second; });
    for (; it != words_->end() && it->first < end; ++it) {
      const std::size_t from = std::max(it->first, begin), to = std::min(it->second, end);
      if (!out.empty()) out.push_back(' ');
      out.append(texts_.all(), from, to - from);
      // A text of exactly `limit` bytes is still returned. Stopping here avoids copying a long
      // text merely to learn that it is long.
      if (out.size() > limit) return std::nullopt;
    }
    return out;
  }

 private:
  dom::Texts texts_;
  mutable std::optional<std::vector<std::pair<std::size_t, std::size_t>>> words_;
};

// Elements visited in document order below the last one marked are passed
// over. Searches mark an element whose text settles the question for every
// part of it (a text without a digit has none in its parts either), so nested
// elements are not read again and again.
class PassOver {
 public:
  // Remembering one element is enough because visits run in document order: once a walk has left
  // the marked subtree it does not come back. The marked element itself is not covered, and before
  // the first mark nothing is.
  bool covers(const Element& el) const { return last_ && last_.contains(el); }
  void mark(const Element& el) { last_ = el; }

 private:
  Element last_;
};

// Only the first h3 and the first titled element are asked; when one is empty, the next kind of
// source is tried and not the next element of the same kind.
std::string card_title(const Region& card, const RegionText& texts, const std::string& alt) {
  const Patterns& p = P();
  if (!alt.empty()) return alt;
  if (Element h3 = card.select_one(p.h3)) {
    std::string t = normalize_ws(texts.of(h3));
    if (!t.empty()) return t;
  }
  if (Element titled = card.select_one(p.titled)) {
    std::string t = normalize_ws(titled.attr_or_empty("title"));
    if (!t.empty()) return t;
  }
  if (Element span = card.select_one(p.two_line_span)) return normalize_ws(texts.of(span));
  return {};
}

std::string card_category(const Region& card, const RegionText& texts) {
  // Longer than either name of the root ("home", "首页").
  constexpr std::size_t kRootNameBytes = 8;
  std::string found;
  // The first selector that yields a text wins; a later one is asked only when those before it
  // gave nothing but empty texts and root names.
  for (const Selector& sel : P().card_categories) {
    PassOver empty;  // nothing below an empty text has text
    card.visit(sel, [&](const Element& a) {
      if (empty.covers(a)) return true;
      std::optional<std::string> t = texts.normalised(a, kRootNameBytes);
      // No value means more than 8 bytes, which cannot be a root name ("首页" is 6 bytes in UTF-8),
      // so the full text is taken without comparing.
      if (!t) {
        found = *texts.normalised(a);
        return false;
      }
      if (t->empty()) {
        empty.mark(a);
        return true;
      }
      if (text::to_lower_ascii(*t) == "home" || *t == "首页") return true;
      found = std::move(*t);
      return false;
    });
    if (!found.empty()) break;
  }
  return found;
}

// Goes from the most specific source to the least: the first match of some exact selectors, then
// each match of wider ones, then any leaf element that mentions "sold". The first count read ends
// the search, and an empty result means none was found.
std::string card_sold(const Region& card, const RegionText& texts) {
  const Patterns& p = P();
  for (const Selector& sel : p.sold_first) {
    if (Element el = card.select_one(sel)) {
      std::string s = parse_sold_text(texts.of(el));
      if (!s.empty()) return s;
    }
  }
  std::string found;
  for (const Selector& sel : p.sold_every) {
    PassOver no_digit;  // no count below a text without a digit
    card.visit(sel, [&](const Element& el) {
      if (no_digit.covers(el)) return true;
      std::string_view t = texts.of(el);
      if (!p.digit.test(t)) {
        no_digit.mark(el);
        return true;
      }
      found = parse_sold_text(t);
      return found.empty();
    });
    if (!found.empty()) return found;
  }
  card.visit_descendants([&](const Element& el) {
    // Leaves only, because an element's text joins its parts with nothing in between: a price
    // "$12" followed by "300 sold" would read as "$12300 sold" in their parent.
    if (el.has_element_children()) return true;
    std::string_view t = texts.of(el);
    if (text::ifind_ascii(t, "sold") == std::string::npos) return true;
    found = parse_sold_text(t);
    return found.empty();
  });
  return found;
}

// A "choice" mark counts as free shipping. Most of its signs are image names and class names,
// which the text does not hold, hence the search in the markup as well.
bool card_is_free_shipping(std::string_view card_text, std::string_view markup) {
  const Patterns& p = P();
  if (is_free_shipping_text(card_text)) return true;
  for (const Regex& re : p.choice)
    if (re.test(markup)) return true;
  return p.choice_text.test(card_text);
}

std::pair<std::string, std::string> extract_prices_from(const Region& card, const RegionText& texts,
                                                        std::string_view link);

// The record of a card whose raw product link is `link` (with its query).
Product parse_card(const Region& card, const std::string& link, std::string canonical,
                   const std::string& page_category) {
  // Read once here and handed to the title, category, price and sold readers, which would
  // otherwise each walk the card again.
  const RegionText texts(card);
  std::string markup = card.outer_html();
  auto [image, alt] = extract_image_from(card, markup);
  auto [discount, original] = extract_prices_from(card, texts, link);

  Product record;
  record.title = card_title(card, texts, alt);
  record.category = card_category(card, texts);
  if (record.category.empty()) record.category = page_category;
  record.discountPrice = std::move(discount);
  record.originalPrice = std::move(original);
  record.sold = card_sold(card, texts);
  // There is no third value: a card without any sign of free shipping is recorded as "不包邮".
  record.shipping = card_is_free_shipping(texts.all(), markup) ? "包邮" : "不包邮";
  record.link = std::move(canonical);
  record.image = std::move(image);
  return record;
}

// The crumbs of one breadcrumb container: the normalised text of each "a" or
// "span" in document order that is not empty, not a name of the root and not
// a separator. An element inside a crumb already taken is part of it and is
// not read again (a link wrapping its text in a span gives one crumb).
//
// An element whose text is empty or only separators has no crumb below it
// either, so its subtree is passed over too. Only an element rejected as a
// root name ("Home") is looked into, and such a text is a few characters, so
// the container costs its size once however deeply its elements nest.
std::vector<std::string> container_crumbs(const Element& container) {
  const Patterns& p = P();
  // Longer than every root name ("all categories").
  constexpr std::size_t kRootNameBytes = 32;
  const RegionText texts(container);
  std::vector<std::string> crumbs;
  PassOver taken;  // a crumb, or a text without one
  // Parts reading "Home", ">", "Phones" and "Cases" give the crumbs "Phones" and "Cases".
  container.visit(p.crumb_parts, [&](const Element& part) {
    if (taken.covers(part)) return true;
    std::optional<std::string> t = texts.normalised(part, kRootNameBytes);
    if (t && !t->empty() && p.crumb_skip.test(*t)) return true;  // a root name: its parts may still count
    // Past the 32 bytes the text cannot be a root name, so it is read again, this time in full.
    if (!t) t = texts.normalised(part);
    // Marked whether or not it becomes a crumb, and before the text is moved away: neither a crumb
    // nor a bare separator has parts worth reading.
    taken.mark(part);
    if (!t->empty() && !p.crumb_sep.test(*t)) crumbs.push_back(std::move(*t));
    return true;
  });
  return crumbs;
}

std::string breadcrumb_category(const Element& root) {
  const Patterns& p = P();
  // Containers read without a crumb, by position: a container nested in one
  // of them has no crumb either.
  std::map<std::size_t, std::size_t> barren;
  // Looks at the last barren container that starts at or before the element, so a container
  // matched again by a later selector counts as inside itself. When an outer container was added
  // after an inner one this can miss, which costs a second reading but changes no result.
  auto inside_barren = [&](const Element& e) {
    auto it = barren.upper_bound(e.order());
    return it != barren.begin() && e.order() < std::prev(it)->second;
  };
  for (const Selector& sel : p.breadcrumbs) {
    std::vector<std::string> crumbs;
    root.visit(sel, [&](const Element& container) {
      if (inside_barren(container)) return true;
      crumbs = container_crumbs(container);
      if (!crumbs.empty()) return false;
      barren.emplace(container.order(), container.end_order());
      return true;
    });
    if (!crumbs.empty()) return text::join(crumbs, " > ");
  }
  return {};
}

std::string words_from_slug(std::string_view slug) { return normalize_ws(text::replace_all(slug, "-", " ")); }

// Tries the path first, then the search words of the query. "/category/100/phone-cases.html" gives
// "phone cases", and "/w/wholesale-phone-cases.html" gives the same. A path whose slug yields no
// words falls through to the query.
std::string url_category(std::string_view page_url) {
  const Patterns& p = P();
  auto parts = url::split(page_url);
  if (!parts) return {};
  const std::string& path = parts->path;
  auto m = p.url_category_id.search(path);
  if (!m) m = p.url_category.search(path);
  if (m) {
    std::string slug = m->str(1);
    // The pattern has already taken one extension off; this removes the inner one of a doubled
    // "phones.html.html".
    if (text::ends_with(text::to_lower_ascii(slug), ".html")) slug.resize(slug.size() - 5);
    else if (text::ends_with(text::to_lower_ascii(slug), ".htm")) slug.resize(slug.size() - 4);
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
  // The order of the keys decides, not that of the query, and letter case counts. The first key
  // present ends the search even with an empty value, which sends detect_page_category on to the
  // title.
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
  // The parser has already decoded entities once, so an "&amp;" still in the text was escaped
  // twice in the page.
  std::string normal = text::replace_all(normalize_ws(title.text()), "&amp;", "&");
  if (normal.empty()) return {};
  std::string name = normal;
  if (auto m = p.title_tail.search(normal)) name = normal.substr(0, m->start());
  name = std::string(text::strip(name));
  // The site name survived the first cut, so start again from the whole title and keep what stands
  // before its first separator.
  if (text::ifind_ascii(name, "aliexpress") != std::string::npos) {
    std::size_t cut = normal.size();
    if (auto m = p.title_sep.search(normal)) cut = m->start();
    name = std::string(text::strip(std::string_view(normal).substr(0, cut)));
  }
  // A name that still holds the site name, or is a single character, says nothing about the
  // category.
  if (name.empty() || text::ifind_ascii(name, "aliexpress") != std::string::npos || text::length(name) <= 1) return {};
  return name;
}

// Returns the discount and the original price, either of which may be empty. Prices in the link
// settle both at once; otherwise the sources are tried in turn, the aria label, price classes, a
// struck span and a baseline-aligned box, mostly to fill what is still empty.
std::pair<std::string, std::string> extract_prices_from(const Region& card, const RegionText& texts,
                                                        std::string_view link) {
  const Patterns& p = P();
  auto from_link = product_parser_detail::extract_prices_from_pdp_npi(link);
  if (!from_link.first.empty()) return from_link;

  std::string discount, original;
  // The first label that is a dollar price and nothing else becomes the discount price. The price
  // classes are then not read, which leaves the original to the struck span.
  card.visit(p.aria_labelled, [&](const Element& el) {
    std::string label = normalize_ws(el.attr_or_empty("aria-label"));
    if (!p.aria_price.test(label)) return true;
    discount = std::move(label);
    return false;
  });

  if (discount.empty()) {
    PassOver no_price;  // no price below a text without one
    card.visit(p.price_class, [&](const Element& el) {
      if (p.shipping_class.test(el.class_text())) return true;
      // The element's own inline style picks the slot: struck through means the original price,
      // anything else the discount. Each slot keeps the first price it gets.
      std::string& wanted = p.struck_style.test(el.attr_or_empty("style")) ? original : discount;
      if (!wanted.empty() || no_price.covers(el)) return true;
      wanted = product_parser_detail::grab_price(texts.of(el));
      if (wanted.empty()) no_price.mark(el);
      return true;
    });
  }

  if (original.empty()) {
    if (Element struck = card.select_one(p.struck_span)) original = product_parser_detail::grab_price(texts.of(struck));
  }

  if (discount.empty()) {
    if (Element box = card.select_one(p.baseline_div)) {
      std::string_view box_text = texts.of(box);
      std::vector<std::string> numbers;
      // The box's text joins its parts without gaps, so "$", "12", "." and "50" in separate spans
      // are found as "$12.50".
      for (const auto& m : p.baseline_number.find_all(box_text)) numbers.push_back(m.str());
      if (!numbers.empty()) {
        discount = product_parser_detail::pick_price(numbers, false);
        if (numbers.size() >= 2) {
          std::string high = product_parser_detail::pick_price(numbers, true);
          // With "$12.50" and "$20" in the box, the lower is the discount and the higher becomes
          // the original, replacing one found in a struck span. Equal prices leave the original as
          // it was.
          if (!high.empty() && high != discount) original = std::move(high);
        }
      }
    }
  }
  return {discount, original};
}

}  // namespace

// ---- Public functions ------------------------------------------------------------

std::vector<Product> parse_list_page(std::string_view html, std::string_view page_url) {
  auto doc = dom::Document::parse(html);
  if (!doc) return {};
  return parse_list_page(*doc, page_url);
}

std::vector<Product> parse_list_page(const dom::Document& doc, std::string_view page_url) {
  const Element root = doc.root();
  const std::vector<Element> found = product_parser_detail::find_cards(root);
  if (found.empty()) return {};
  // Cards without a category of their own carry the page's, so a long page
  // text taken for it would be copied into every record: no category path
  // is that long.
  std::string page_category = detect_page_category(doc, page_url);
  // The size is in bytes and the limit in characters, so byte_offset turns the limit into the
  // place to cut.
  if (page_category.size() > kMaxPageCategoryChars)
    page_category.resize(text::byte_offset(page_category, kMaxPageCategoryChars));
  const LinkIndex links(root);

  // Each card's raw product link and the product it names: the canonical
  // link, or the raw link when it has no canonical form.
  struct Card {
    Element element;
    std::string link;
    std::string canonical;
    std::string product;
  };
  std::vector<Card> cards;
  cards.reserve(found.size());
  for (const Element& el : found) {
    Card card{el, {}, {}, {}};
    // Nested cards count here: a grid that matches a card selector takes the link, and so the
    // product, of the first card with such a link inside it.
    if (Element a = links.first_in(el)) {
      card.link = absolute_link(a);
      card.canonical = canonical_link(card.link);
      card.product = card.canonical.empty() ? card.link : card.canonical;
    }
    cards.push_back(std::move(card));
  }

  // A card holding cards of other products (nested cards, or a grid that
  // matches a card selector) is read without them: its fields come from its
  // own product only, and no part of the page is read for two products.
  // Cards of the same product stay inside (a wrapper and its inner card).
  std::vector<std::size_t> by_position(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) by_position[i] = i;
  std::sort(by_position.begin(), by_position.end(),
            [&](std::size_t a, std::size_t b) { return cards[a].element.order() < cards[b].element.order(); });
  std::vector<std::size_t> positions;
  positions.reserve(cards.size());
  for (std::size_t i : by_position) positions.push_back(cards[i].element.order());
  // For a grid around cards A, B and C whose first link is A's, the cards B and C are cut and the
  // grid is read as A. Should the grid be listed first, card A is later dropped as a repeat of the
  // same canonical link.
  auto region_of = [&](const Card& card) {
    std::vector<Element> others;
    const std::size_t end = card.element.end_order();
    auto next = std::upper_bound(positions.begin(), positions.end(), card.element.order());
    while (next != positions.end() && *next < end) {
      const Card& inner = cards[by_position[static_cast<std::size_t>(next - positions.begin())]];
      // Steps to the next position and not past the subtree, since this inner card may itself hold
      // a card of another product.
      if (inner.product.empty() || inner.product == card.product) {
        ++next;
        continue;
      }
      others.push_back(inner.element);
      // Cutting a card removes all beneath it, so the search resumes after its last descendant.
      next = std::lower_bound(next, positions.end(), inner.element.end_order());
    }
    return Region(card.element, std::move(others));
  };

  std::vector<Product> records;
  std::unordered_set<std::string> seen;
  // Cards without a canonical link are not merged by link; one nested in an
  // already read card of the same raw link was read with it.
  std::unordered_map<std::string, std::map<std::size_t, std::size_t>> read_uncanonical;
  for (const Card& card : cards) {
    // Without a product link there is no product to record.
    if (card.link.empty()) continue;
    if (!card.canonical.empty()) {
      // A link already taken drops the card: its fields need not be read.
      if (!seen.insert(card.canonical).second) continue;
    } else {
      auto& read = read_uncanonical[card.link];
      auto it = read.upper_bound(card.element.order());
      // Two cards side by side with the same raw link both give a record; only one lying inside a
      // card already read is skipped.
      if (it != read.begin() && card.element.order() < std::prev(it)->second) continue;
      read.emplace(card.element.order(), card.element.end_order());
    }
    records.push_back(parse_card(region_of(card), card.link, card.canonical, page_category));
  }
  return records;
}

// Breadcrumbs come before the URL and the URL before the title; each is asked only when the one
// before gave nothing. The result may be empty.
std::string detect_page_category(const dom::Document& doc, std::string_view page_url) {
  Element root = doc.root();
  if (std::string c = breadcrumb_category(root); !c.empty()) return c;
  if (std::string c = url_category(page_url); !c.empty()) return c;
  return title_category(root);
}

// A negative number means that no count was read. A count of zero gives "0", which is not empty
// and therefore ends the searches in card_sold.
std::string parse_sold_text(std::string_view text) {
  long long n = parse_sold_num(text);
  return n < 0 ? std::string() : std::to_string(n);
}

std::string clean_image_url(std::string_view url) {
  const Patterns& p = P();
  std::string s(text::strip(url));
  if (s.empty()) return {};
  // Drops a host part that runs straight into a second scheme, and repeats in case there are
  // several. Each match is at least a scheme long, so the text shrinks every time round.
  while (auto m = p.img_bad_proto.search(s)) {
    if (m->end() == 0) break;
    s.erase(0, m->end());
  }
  // A scheme not found counts as npos, the largest value, so the minimum is the earliest URL in
  // the text. What stands before it, and anything after a line break, is dropped.
  std::size_t at = std::min(text::ifind_ascii(s, "http://"), text::ifind_ascii(s, "https://"));
  if (at != std::string::npos) {
    std::size_t eol = s.find_first_of("\r\n", at);
    s = s.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
  }
  if (text::starts_with(s, "//")) s = "https:" + s;
  if (text::ifind_ascii(s, "http://") != 0 && text::ifind_ascii(s, "https://") != 0) return {};
  // "photo.jpg_.avif" becomes "photo.jpg". With both suffixes, as in "photo.jpg_.webp_.avif", the
  // two lines remove them one after the other.
  if (text::ends_with(s, "_.avif")) s.resize(s.size() - 6);
  if (text::ends_with(s, "_.webp")) s.resize(s.size() - 6);
  return s;
}

namespace product_parser_detail {

// Returns 0 both for a URL without a written size and for a size such as "0x0"; callers that must
// tell them apart test img_dim themselves.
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
  // The limit is 14,400 and the comparison strict, so 120x120 is not tiny by its area while
  // 119x120, with 14,280, is.
  if (image_area(url) < kIconAreaLimit) return true;
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  return std::find(kKnownIconSizes.begin(), kKnownIconSizes.end(), size) != kKnownIconSizes.end();
}

// Repeats are looked for after cleaning, so "x.jpg" and "x.jpg_.webp" on the same host count once.
// New URLs go to the end, which keeps the order extract_image_from relies on.
void push_image_candidate(std::vector<std::string>& candidates, std::string_view raw) {
  std::string url = clean_image_url(raw);
  if (url.empty() || !P().img_host.test(url)) return;
  if (std::find(candidates.begin(), candidates.end(), url) != candidates.end()) return;
  candidates.push_back(std::move(url));
}

std::pair<std::string, std::string> extract_image(const dom::Region& card) {
  return extract_image_from(card, card.outer_html());
}

// A text in which the pattern finds no number comes back with just its white space normalised.
// Otherwise the currency mark, number and trailing unit are joined without blanks, and text around
// them is lost.
std::string normalize_price(std::string_view raw) {
  std::string t = normalize_ws(raw);
  auto m = P().normalize_price.search(t);
  if (!m) return t;
  return std::string(m->group(1)) + settle_decimal_mark(m->group(2)) + std::string(m->group(3));
}

// A number without a currency mark before it is not a price here, and only the first price in the
// text is taken.
std::string grab_price(std::string_view raw) {
  if (raw.empty()) return {};
  auto m = P().currency_price.search(raw);
  if (!m) return {};
  return normalize_price(m->group());
}

// Commas are dropped, so "$1,299.00" reads as 1299. No digits, or more than one dot, gives -1,
// which pick_price passes over.
double price_num(std::string_view raw) {
  std::string kept;
  for (char c : raw)
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  return read_plain_decimal(kept).value_or(-1.0);
}

// From "$20" and "12.50" the lowest is "$12.50", with the dollar sign added, and the highest
// "$20". Zero and unreadable prices are ignored, and the first of equal ones is kept.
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
  // Runs one step past the end so that the last piece, which no separator follows, is read too.
  // "USD!25.00!12.50" leaves 25 and 12.5, giving "$12.50" and "$25.00".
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
  // A single price, or several equal ones, leaves the original empty.
  std::string original = prices.back() > prices.front() ? format_dollars(prices.back()) : std::string();
  return {discount, original};
}

std::pair<std::string, std::string> extract_prices(const dom::Region& card, std::string_view link) {
  return extract_prices_from(card, RegionText(card), link);
}

std::vector<dom::Element> find_cards(const dom::Element& root) {
  const Patterns& p = P();
  std::vector<Element> cards;
  std::unordered_set<const void*> taken;
  for (const Selector& sel : p.cards) {
    root.visit(sel, [&](const Element& el) {
      // An element may match more than one selector; the node pointer identifies it, so it is
      // listed once, at its first match.
      if (taken.insert(el.raw()).second) cards.push_back(el);
      return true;
    });
  }
  if (!cards.empty()) return cards;

  // Reached only when no card selector matched. From each product link it climbs up to four
  // ancestors and takes the nearest whose class looks like a container, so several links in one
  // container yield one card. The climb gives up at the body, so the whole page never becomes a
  // card.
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
