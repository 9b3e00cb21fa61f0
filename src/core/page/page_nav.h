// Pagination detection: which page a listing shows, how many there are,
// whether the next-page control is disabled, whether there is a pager at all,
// and the URL of page N for listings that honour a page number in the query.
// Pure functions; nothing here throws for content.
#ifndef SG_CORE_PAGE_PAGE_NAV_H_
#define SG_CORE_PAGE_PAGE_NAV_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/page/dom.h"

namespace sg::core {

// What a page tells about its pager.
struct PaginationInfo {
  bool has_pager = false;                 // a pager container or a page-count attribute
  bool next_disabled = false;             // a next-page control or pager item is disabled
  std::optional<long long> current_page;  // from the markup, else the URL
  std::optional<long long> total_page;    // from the markup

  // "has_pager=True cur=3 total=29" (" next_disabled=1" when disabled).
  std::string describe() const;

  bool operator==(const PaginationInfo&) const = default;
};

// `base_url` with its page parameter set to `page_no`: the first of "page",
// "pageNo", "pageno", "_pgn", "p" present (letter case ignored, the key kept
// as written), else "page" appended last. Every other part and parameter is
// kept in place; the query is re-encoded in form style. A URL that cannot be
// split comes back unchanged.
std::string build_page_url(std::string_view base_url, long long page_no);

// The page number of the URL's first page-like parameter when above 0; else
// nullopt (read as page 1).
std::optional<long long> current_page_from_url(std::string_view url);

// The pager state of a page. Empty HTML gives the default info.
PaginationInfo detect_pagination(std::string_view html, std::string_view page_url = "");
// The same on a document already parsed.
PaginationInfo detect_pagination(const dom::Document& doc, std::string_view page_url = "");

// True when the next control is disabled or `next_page_no` is beyond the
// known page count. False when nothing was detected: opening one page too many
// is better than stopping early.
bool is_last_page(const PaginationInfo& info, long long next_page_no);

// True when the page shows any pager evidence (only then may is_last_page end
// a store).
bool shows_pagination(const PaginationInfo& info);

// True when the page has no pager (meaningful when paging by clicking).
bool is_no_pager_page(const PaginationInfo& info);

}  // namespace sg::core

#endif  // SG_CORE_PAGE_PAGE_NAV_H_
