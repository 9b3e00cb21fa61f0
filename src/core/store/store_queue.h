// The store queue and the store prefilter.
//
// load_stores reads the store URLs to harvest (stores.txt plus URLs given
// directly); normalize_store_url turns each into the key under which the
// database keeps the store's progress. StoreProgress counts one crawl attempt
// of one store and decides when the store is not worth more pages.
#ifndef SG_CORE_STORE_STORE_QUEUE_H_
#define SG_CORE_STORE_STORE_QUEUE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config.h"

namespace sg::core {

// The store links of `stores_file` (UTF-8, one per line, "#" starts a comment;
// not consulted when empty, a warning when it is not a file) followed by
// `extra_urls`, each trimmed and taken through store_link, without repeats of
// the same link, in first-seen order. Extra URLs are not cut at "#", but one
// that starts with "#" is skipped. A line that is no store link is skipped
// with the warning "stores.txt 第 {n} 行不是店铺链接，已跳过：{text}", an
// extra URL with given_store_link's. Throws text::DecodeError when the file
// is not valid UTF-8 and std::system_error when it cannot be read.
std::vector<std::string> load_stores(const std::string& stores_file = "",
                                     const std::vector<std::string>& extra_urls = {});

// A line of a stores.txt that holds something: its number, counted from 1
// over every line, and its text, cut at the first "#" and trimmed.
struct StoreLine {
  int number = 0;
  std::string text;
};

// The lines of the text of a stores.txt that hold something: a leading
// byte-order mark dropped, lines split at "\n", "\r\n" or a lone "\r".
// Repeats are kept (load_stores drops them).
std::vector<StoreLine> parse_store_lines(std::string_view content);

// The link a store line stands for, or nothing when it is none. A text
// without a scheme ("www.host/store/1", "host:8080/store/1", "//host/...")
// gets "https://" in front, after its leading "/" are dropped; the result is
// a store link only when its scheme is http or https and it names a host
// (letters, digits, "-", ".", "_" or non-ASCII, or a bracketed IPv6 address).
// Anything else ("not a url", "htps://...", "file:...", "javascript:...")
// is none: the browser would refuse it, show something else, or run it.
std::optional<std::string> store_link(std::string_view text);

// The text, trimmed, with "https://" in front when it has no scheme, after
// its leading "/" are dropped (store_link's first step, which checks nothing).
std::string with_scheme(std::string_view text);

// Whether a pasted line is meant as a link: "http://", "https://" or the
// marketplace's name followed by "." ("aliexpress.") anywhere, any case.
bool looks_like_link(std::string_view line);

// The store links of pasted lines (the desktop's store box): each line
// trimmed; blank lines and lines beginning with "#" left out; a line that
// does not look like a link, or is no store link, goes to `skipped`
// (trimmed); the others through store_link, each link once, in the order of
// first appearance.
struct StoreLinks {
  std::vector<std::string> links;
  std::vector<std::string> skipped;
};
StoreLinks read_store_links(const std::vector<std::string>& lines);
// The same for a text, split at "\n".
StoreLinks read_store_links(std::string_view text);

// Entries named elsewhere (a retry of failed stores): trimmed, blank ones and
// those beginning with "#" left out, with_scheme, each once in the order of
// first appearance. Nothing is tested: read_store_links does that at start.
std::vector<std::string> listed_store_links(const std::vector<std::string>& entries);

// store_link of a URL given outside the list file (--store, crawl.store_urls,
// the desktop's list); none with the warning "不是店铺链接，已跳过：{text}".
// Control characters of the text are shown escaped in the warnings.
std::optional<std::string> given_store_link(std::string_view text);

// The store's database key: trimmed, cut at the first "#", trimmed again, all
// trailing "/" removed. Letter case, scheme and query stay as they are.
std::string normalize_store_url(std::string_view url);

// One store's counters during a crawl attempt, and the prefilter's decision.
// The counters can be set (a resumed store starts from its saved ones); the
// two streaks cannot and always start at 0.
class StoreProgress {
 public:
  explicit StoreProgress(std::string url = "", double min_keep_rate = DEFAULT_MIN_KEEP_RATE,
                         int low_rate_limit = DEFAULT_LOW_RATE_PAGES, int empty_limit = DEFAULT_EMPTY_PAGES,
                         bool enabled = true)
      : url(std::move(url)),
        min_keep_rate(min_keep_rate),
        low_rate_limit(low_rate_limit),
        empty_limit(empty_limit),
        enabled(enabled) {}

  std::string url;
  double min_keep_rate;  // a page kept below this rate is low-yield
  int low_rate_limit;    // low-yield pages in a row that allow giving up
  int empty_limit;       // empty pages in a row that give up
  bool enabled;          // off: should_abandon never gives up
  int pages_done = 0;
  int parsed_total = 0;
  int kept_total = 0;
  int last_page = 0;

  int low_rate_streak() const { return low_rate_streak_; }
  int empty_streak() const { return empty_streak_; }
  // kept_total / parsed_total; 0 while nothing was parsed.
  double keep_rate() const;

  // Counts one page. A page with fewer than MIN_PAGE_ITEMS_FOR_STREAK
  // products leaves the low-yield streak as it was; an empty page resets it.
  void record_page(int parsed_count, int kept_count, int page_no);

  // The reason to give the store up, or nothing. A low-yield streak counts
  // only once the store has MIN_SAMPLE_FOR_ABANDON products over
  // MIN_PAGES_FOR_ABANDON pages.
  std::optional<std::string> should_abandon() const;

  // "已采 3 页 / 解析 120 条 / 入库 4 条 / 入库率 3.3%"
  std::string describe() const;

 private:
  int low_rate_streak_ = 0;
  int empty_streak_ = 0;
};

}  // namespace sg::core

#endif  // SG_CORE_STORE_STORE_QUEUE_H_
