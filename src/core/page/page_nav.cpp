/*
 * Reads the pager state of a page from its markup and URL, and sets the page number in a listing
 * URL. The text overload of detect_pagination parses the HTML and passes the tree to the document
 * overload, which queries it for pager presence, page attributes and disabled next controls,
 * turning to the URL only when the markup gives no current page. The predicates at the end judge
 * the resulting PaginationInfo without looking at the page again. The compiled selectors live in
 * one static object, built on first use and only read afterwards.
 */
#include "core/page/page_nav.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/base/utils.h"

namespace sg::core {
namespace {

using dom::Element;
using dom::Selector;

constexpr std::array<std::string_view, 7> kPagerSelectors = {
    ".next-pagination",  ".next-pagination-pages",  ".product-pagination-wrap",
    ".comet-pagination", "[class*='pagination' i]", "[class*='pager' i]",
    "a[rel='next']"};
constexpr std::array<std::string_view, 5> kPageParamNames = {"page", "pageNo", "pageno", "_pgn", "p"};
// Written in lower case because current_page_from_url lowers the key of the query before
// comparing.
constexpr std::array<std::string_view, 4> kUrlPageKeys = {"page", "pageno", "_pgn", "p"};
// The length of four is fixed: presence_selectors takes arrays of this size, and page_attrs pairs
// name i with slot i.
constexpr std::array<std::string_view, 4> kTotalPageAttrs = {"totalpage", "data-totalpage", "total-page",
                                                             "data-total-page"};
constexpr std::array<std::string_view, 4> kCurrentPageAttrs = {"currentpage", "data-currentpage", "current-page",
                                                               "data-current-page"};
constexpr std::array<std::string_view, 5> kNextSelectors = {
    ".next-next", "[class*='next-next' i]", ".next-pagination-item", "a[rel='next']", "[class*='pagination-next' i]"};

// One selector list of those among `sources` that the engine accepts (a
// rejected one is skipped, not fatal), so that a question any of them answers
// costs one pass over the page; nullopt when none is accepted.
template <typename Sources>
std::optional<Selector> any_of(const Sources& sources) {
  std::string list;
  for (std::string_view s : sources) {
    // Compiled alone just to learn whether it is accepted; one bad part would make the joined list
    // throw as a whole.
    try {
      (void)Selector(s);
    } catch (const dom::SelectorError&) {
      continue;
    }
    if (!list.empty()) list += ", ";
    list += s;
  }
  if (list.empty()) return std::nullopt;
  return Selector(list);
}

// "totalpage" becomes "[totalpage]", which matches whatever the value is, so has_pager can be true
// although no page number could be read.
std::vector<std::string> presence_selectors(std::initializer_list<const std::array<std::string_view, 4>*> names) {
  std::vector<std::string> out;
  for (const auto* list : names)
    for (std::string_view n : *list) out.push_back("[" + std::string(n) + "]");
  return out;
}

struct Selectors {
  // A pager container, or an element carrying a page attribute.
  std::optional<Selector> pager =
      any_of(concat(kPagerSelectors, presence_selectors({&kTotalPageAttrs, &kCurrentPageAttrs})));
  std::optional<Selector> page_attrs = any_of(presence_selectors({&kCurrentPageAttrs, &kTotalPageAttrs}));
  std::optional<Selector> next = any_of(kNextSelectors);
  Regex disabled_class{"disabled|is-disabled|next-disabled|prev-disabled|disabled-next|next-btn-disabled",
                       Regex::kCaseless};

  // Copies the views into owned strings so that both lists share one element type; the temporary
  // lives until the any_of call reading it returns.
  static std::vector<std::string> concat(const auto& a, const std::vector<std::string>& b) {
    std::vector<std::string> out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

const Selectors& S() {
  static const Selectors selectors;
  return selectors;
}

// The page numbers the page's attributes give: for the current and for the
// total page, the first element carrying each attribute name is looked at,
// name by name in order, and the first value that reads as a number above 0
// wins. One pass finds the first element of all eight names.
struct PageAttrs {
  std::optional<long long> current, total;
};

PageAttrs page_attrs(const Element& root) {
  const Selectors& s = S();
  PageAttrs out;
  if (!s.page_attrs) return out;
  std::array<Element, 4> first_current{}, first_total{};
  // Four current and four total slots. One element may fill several of them, and the walk ends
  // once none is open.
  std::size_t missing = 8;
  root.visit(*s.page_attrs, [&](const Element& el) {
    for (std::size_t i = 0; i < 4; ++i) {
      // The comma keeps the store and the countdown under the same condition: a slot is filled
      // once, so a later element neither replaces it nor is counted again.
      if (!first_current[i] && el.has_attr(kCurrentPageAttrs[i])) first_current[i] = el, --missing;
      if (!first_total[i] && el.has_attr(kTotalPageAttrs[i])) first_total[i] = el, --missing;
    }
    return missing > 0;
  });
  // With currentpage="0" and data-currentpage="3" the first name is passed over and the result is
  // 3.
  auto first_number = [](const std::array<Element, 4>& firsts, const auto& names) -> std::optional<long long> {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!firsts[i]) continue;
      const long long v = safe_int(firsts[i].attr_or_empty(names[i]), -1);
      if (v > 0) return v;
    }
    return std::nullopt;
  };
  out.current = first_number(first_current, kCurrentPageAttrs);
  out.total = first_number(first_total, kTotalPageAttrs);
  return out;
}

// The bare presence of `disabled` counts, whatever its value, while aria-disabled must read "true"
// once stripped and lowered. The class names are asked last.
bool is_disabled_control(const Element& el) {
  if (el.has_attr("disabled")) return true;
  if (text::to_lower_ascii(text::strip(el.attr_or_empty("aria-disabled"))) == "true") return true;
  return S().disabled_class.test(el.class_text());
}

}  // namespace

std::string PaginationInfo::describe() const {
  std::string out = std::string("has_pager=") + (has_pager ? "True" : "False");
  if (current_page) out += " cur=" + std::to_string(*current_page);
  if (total_page) out += " total=" + std::to_string(*total_page);
  if (next_disabled) out += " next_disabled=1";
  return out;
}

std::string build_page_url(std::string_view base_url, long long page_no) {
  auto parts = url::split(base_url, true);
  if (!parts) return std::string(base_url);
  url::QueryPairs pairs = url::parse_query(parts->query, true);
  std::string name = "page";
  bool found = false;
  // The names are the outer loop, so their order decides and not that of the query: in
  // "p=1&page=2" it is "page" that gets the new number.
  for (std::string_view candidate : kPageParamNames) {
    for (const auto& [key, value] : pairs) {
      if (text::iequals_ascii(key, candidate)) {
        name = key;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  const std::string number = std::to_string(page_no);
  bool changed = false;
  // Compares with the key exactly as found, and sets each pair of that name: "page=1&page=2" for
  // page 7 becomes "page=7&page=7".
  for (auto& [key, value] : pairs) {
    if (key == name) {
      value = number;
      changed = true;
    }
  }
  if (!changed) pairs.emplace_back(name, number);
  parts->query = url::encode_query(pairs);
  return url::unsplit(*parts);
}

std::optional<long long> current_page_from_url(std::string_view page_url) {
  auto parts = url::split(page_url);
  if (!parts) return std::nullopt;
  for (const auto& [key, value] : url::parse_query(parts->query, false)) {
    std::string lower = text::to_lower_ascii(key);
    bool page_like = false;
    for (std::string_view k : kUrlPageKeys) page_like = page_like || lower == k;
    if (!page_like) continue;
    long long v = safe_int(value, -1);
    if (v > 0) return v;
    // The first page-like key settles the question even when its value is no use: "page=0&p=5"
    // gives nullopt, not 5.
    return std::nullopt;
  }
  return std::nullopt;
}

PaginationInfo detect_pagination(std::string_view html, std::string_view page_url) {
  if (html.empty()) return {};
  auto doc = dom::Document::parse(html);
  // Without a tree the URL is the one source left, so the other fields keep their defaults.
  if (!doc) {
    PaginationInfo info;
    info.current_page = current_page_from_url(page_url);
    return info;
  }
  return detect_pagination(*doc, page_url);
}

PaginationInfo detect_pagination(const dom::Document& doc, std::string_view page_url) {
  const Selectors& s = S();
  Element root = doc.root();
  PaginationInfo info;
  info.has_pager = s.pager && root.select_one(*s.pager);
  const PageAttrs attrs = page_attrs(root);
  info.current_page = attrs.current;
  info.total_page = attrs.total;
  // Any disabled next control, or any disabled item of the pager.
  if (s.next) {
    root.visit(*s.next, [&](const Element& el) {
      // Overwritten for each control visited; the walk stops at the first disabled one, so the
      // last value written is the answer.
      info.next_disabled = is_disabled_control(el);
      return !info.next_disabled;
    });
  }
  if (!info.current_page) info.current_page = current_page_from_url(page_url);
  return info;
}

// With a total of 29, page 29 is still opened and page 30 is not. An unknown total never ends the
// paging here.
bool is_last_page(const PaginationInfo& info, long long next_page_no) {
  if (info.next_disabled) return true;
  return info.total_page && next_page_no > *info.total_page;
}

// The current page is left out on purpose of the test: it may come from the URL alone, which says
// nothing about a pager on the page.
bool shows_pagination(const PaginationInfo& info) {
  return info.has_pager || info.total_page.has_value() || info.next_disabled;
}

bool is_no_pager_page(const PaginationInfo& info) { return !info.has_pager; }

}  // namespace sg::core
