#include "core/page/page_nav.h"

#include <array>
#include <optional>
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
    ".next-pagination", ".next-pagination-pages", ".product-pagination-wrap", ".comet-pagination",
    "[class*='pagination' i]", "[class*='pager' i]", "a[rel='next']"};
constexpr std::array<std::string_view, 5> kPageParamNames = {"page", "pageNo", "pageno", "_pgn", "p"};
constexpr std::array<std::string_view, 4> kUrlPageKeys = {"page", "pageno", "_pgn", "p"};
constexpr std::array<std::string_view, 4> kTotalPageAttrs = {"totalpage", "data-totalpage",
                                                             "total-page", "data-total-page"};
constexpr std::array<std::string_view, 4> kCurrentPageAttrs = {"currentpage", "data-currentpage",
                                                               "current-page", "data-current-page"};
constexpr std::array<std::string_view, 5> kNextSelectors = {
    ".next-next", "[class*='next-next' i]", ".next-pagination-item", "a[rel='next']",
    "[class*='pagination-next' i]"};

// A selector the engine rejects is skipped, not fatal.
std::vector<Selector> compile_all(const auto& sources) {
  std::vector<Selector> out;
  for (std::string_view s : sources) {
    try {
      out.emplace_back(s);
    } catch (const dom::SelectorError&) {
    }
  }
  return out;
}

std::string attr_presence_list() {
  std::string list;
  for (const auto* names : {&kTotalPageAttrs, &kCurrentPageAttrs}) {
    for (std::string_view n : *names) {
      if (!list.empty()) list += ", ";
      list += "[" + std::string(n) + "]";
    }
  }
  return list;
}

// An attribute name and the selector of the elements carrying it.
struct NamedSelector {
  std::string_view attr;
  Selector selector;
};

struct Selectors {
  std::vector<Selector> pager = compile_all(kPagerSelectors);
  std::vector<Selector> next = compile_all(kNextSelectors);
  std::vector<Selector> page_attrs = compile_all(std::array<std::string, 1>{attr_presence_list()});
  std::vector<NamedSelector> total = attr_selectors(kTotalPageAttrs);
  std::vector<NamedSelector> current = attr_selectors(kCurrentPageAttrs);
  Regex disabled_class{"disabled|is-disabled|next-disabled|prev-disabled|disabled-next|next-btn-disabled",
                       Regex::kCaseless};

  static std::vector<NamedSelector> attr_selectors(const std::array<std::string_view, 4>& names) {
    std::vector<NamedSelector> out;
    for (std::string_view n : names) {
      try {
        out.push_back({n, Selector("[" + std::string(n) + "]")});
      } catch (const dom::SelectorError&) {
      }
    }
    return out;
  }
};

const Selectors& S() {
  static const Selectors selectors;
  return selectors;
}

// The first element carrying each attribute, in the order given; the first
// whose value reads as a number above 0 wins.
std::optional<long long> page_attr(const Element& root, const std::vector<NamedSelector>& names) {
  for (const NamedSelector& n : names) {
    Element el = root.select_one(n.selector);
    if (!el) continue;
    long long v = safe_int(el.attr_or_empty(n.attr), -1);
    if (v > 0) return v;
  }
  return std::nullopt;
}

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
    return std::nullopt;
  }
  return std::nullopt;
}

PaginationInfo detect_pagination(std::string_view html, std::string_view page_url) {
  if (html.empty()) return {};
  auto doc = dom::Document::parse(html);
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
  for (const Selector& sel : s.pager) {
    if (root.select_one(sel)) {
      info.has_pager = true;
      break;
    }
  }
  if (!info.has_pager && !s.page_attrs.empty()) info.has_pager = static_cast<bool>(root.select_one(s.page_attrs[0]));
  info.current_page = page_attr(root, s.current);
  info.total_page = page_attr(root, s.total);
  for (const Selector& sel : s.next) {
    root.visit(sel, [&](const Element& el) {
      info.next_disabled = is_disabled_control(el);
      return !info.next_disabled;
    });
    if (info.next_disabled) break;
  }
  if (!info.current_page) info.current_page = current_page_from_url(page_url);
  return info;
}

bool is_last_page(const PaginationInfo& info, long long next_page_no) {
  if (info.next_disabled) return true;
  return info.total_page && next_page_no > *info.total_page;
}

bool shows_pagination(const PaginationInfo& info) {
  return info.has_pager || info.total_page.has_value() || info.next_disabled;
}

bool is_no_pager_page(const PaginationInfo& info) { return !info.has_pager; }

}  // namespace sg::core
