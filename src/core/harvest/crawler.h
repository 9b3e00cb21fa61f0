// The store crawler: the harvest engine. It takes one store URL and works
// through the store's listing pages until the store is finished, not worth
// more pages, blocked, or the user stops. For every page it opens the page (by
// URL or by clicking the page's own next control), checks it for a block and
// hands a blocked page to a person, parses and filters the products, records
// the kept ones and the store's counters together (a page is recorded whole or
// not at all), and decides by a fixed series of rules whether to go on. At the
// end it writes the store's status ("done" or "abandoned") and a note.
//
// A crawler belongs to one harvest run and to the thread that runs it; it
// uses the run's browser and repository and shares neither. Other threads
// reach it only through the run's stop_flag and the registered block handler
// (block_hooks.h), and the page delay below.
//
// The stop_flag is looked at before each page and, through the browser's stop
// source, inside every wait of a page (page loads, card and page-change
// waits, also after a block, and the delay between pages): a stop in the
// middle of a page ends the store as one before the page does, without
// recording it.
#ifndef SG_CORE_HARVEST_CRAWLER_H_
#define SG_CORE_HARVEST_CRAWLER_H_

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/browser/cdp_client.h"
#include "core/base/config.h"
#include "core/base/filters.h"
#include "core/page/page_nav.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"

namespace sg::core {

// ---- Paging methods and limits ------------------------------------------------------

// Block re-checks allowed per page when the block policy is not "wait".
inline constexpr int MAX_PAGE_RETRY = 2;
// Pages without a pagination bar, in a row, that abandon a store in click mode.
inline constexpr int MAX_NO_PAGER_PAGES = 2;
// Seconds a click may take to change the listing.
inline constexpr double CLICK_NAV_TIMEOUT = 15.0;
// The longest looks of the card and page-change waits.
inline constexpr double CARD_POLL_SECONDS = 0.5;
inline constexpr double PAGE_CHANGE_POLL_SECONDS = 0.4;
// How often click paging may start again from page 1 because the listing
// fell back to its first page (a check solved on the way sends the browser
// back to the store's own address): per page of a crawl, and per resume seek.
inline constexpr int MAX_PAGE_RETURNS = 2;
inline constexpr int MAX_SEEK_RESTARTS = 2;

// Drop reasons as the page log line names them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> DROPPED_LABELS = {{
    {"price", "价格"},
    {"shipping", "包邮"},
    {"sold", "销量"},
    {"category", "类目"},
}};

// ---- The wait between pages ---------------------------------------------------------
//
// One process-wide, replaceable function. By default random_delay's draw,
// slept watching the crawler's stop source (Ctrl+C and the run's stop_flag),
// so that a stop takes effect within a fraction of a second instead of after
// the full delay. A front end may swap in its own for the length of a run
// (harvest_run.h) and put the previous one back afterwards.

// Takes the (minimum, maximum) range in seconds, waits, returns the seconds drawn.
using PageDelay = std::function<double(std::pair<double, double>)>;

// Installs `delay` (an empty function means the default below) and returns the
// one installed before. Thread-safe.
PageDelay set_page_delay(PageDelay delay);
// Calls the installed delay function; with none installed, the default:
// random_delay's draw (draw_delay), slept watching `stop`, whose exceptions
// end the sleep within STOP_LOOK_SECONDS. The crawler passes its browser's
// stop source (Ctrl+C and the run's stop_flag).
double page_delay(std::pair<double, double> range, const StopSource& stop = StopSource());

// Installs a delay function for the length of a scope.
class ScopedPageDelay {
 public:
  explicit ScopedPageDelay(PageDelay delay) : previous_(set_page_delay(std::move(delay))) {}
  ~ScopedPageDelay() { set_page_delay(std::move(previous_)); }
  ScopedPageDelay(const ScopedPageDelay&) = delete;
  ScopedPageDelay& operator=(const ScopedPageDelay&) = delete;

 private:
  PageDelay previous_;
};

// ---- Pure helpers ---------------------------------------------------------------------

// "丢弃 销量19 价格12 包邮8 | ": the reasons with a count above 0, by count
// descending (ties in the order price, shipping, sold, category), each as its
// label followed by the count. Empty when nothing was dropped.
std::string describe_dropped(const DropCounts& dropped);

// The page's fingerprint: the first product link ("/item/" or "/product/")
// in the HTML, canonicalised; empty when there is none. A listing that changes
// in place without changing its URL is recognised by it.
std::string first_product_link(std::string_view html);

// `store_url` with its shop_sortType query parameter set to the text of
// `sort_type`: in place when present, else appended last; a key given twice
// keeps its first place and its last value; the query is re-encoded in form
// style. Unchanged for SortType::kNone or a URL that cannot be split. Only the URL opened in the browser carries the sort: the store's key
// in the database stays without it, so that saved progress keeps matching.
std::string sorted_store_url(const std::string& store_url, SortType sort_type);

// Evaluates the next-page script and returns its outcome {ok, method, reason,
// url, ...}. A failed evaluation gives ok false with reason "执行失败：{error}",
// a value that is not an object ok false with reason "返回值异常".
nlohmann::json click_next_page(CdpBrowser& browser);

// ---- Records ----------------------------------------------------------------------------

// The outcome of one page.
struct PageResult {
  int page_no = 0;
  std::string url;        // the page's URL as read after opening it
  int parsed = 0;         // products found
  int kept = 0;           // products that passed the filters
  int inserted = 0;       // rows the database really added
  int new_links = 0;      // products whose link this crawl had not seen before
  int sold_positive = 0;  // products with a sold count above 0
  bool via_api = false;   // products came from the direct-API hook
  DropCounts dropped;
  PaginationInfo pagination;  // the pager state of the page as read
};

// One page as read from the browser after reaching it.
struct OpenedPage {
  std::string url;
  std::string html;
};

// Seconds the crawler spent on its own work rather than waiting for the
// browser: page analysis (block check, parsing, pager), filtering, database.
struct CrawlTimings {
  double analysis_seconds = 0;
  double filter_seconds = 0;
  double database_seconds = 0;
  double total() const { return analysis_seconds + filter_seconds + database_seconds; }
};

// Click paging could not bring the browser back to a page after the listing
// fell back to the store's first page: a click failed, did not change the
// listing, or the listing fell back again more than MAX_PAGE_RETURNS times.
// Its message is the store's note, "验证后未能回到第 {n} 页".
class PageReturnFailed : public std::runtime_error {
 public:
  explicit PageReturnFailed(int page_no);
  int page_no() const { return page_no_; }

 private:
  int page_no_;
};

// ---- The crawler ----------------------------------------------------------------------------

class StoreCrawler {
 public:
  // `browser` and `repo` must outlive the crawler.
  StoreCrawler(CdpBrowser& browser, StoreRepo& repo, HarvestConfig config);

  // Crawls one store and returns its final progress. `store_url` is the
  // normalised store URL, the store's key in the database; its row must exist
  // (StoreRepo::upsert_store). `resume_state` is its saved state: crawling
  // goes on after its last page. Throws BlockAbort (the whole run must end),
  // UserInterrupt (the person gave up, or Ctrl+C), BrowserError and
  // DatabaseError; the store's row then keeps its status and the counters of
  // the last page recorded. A stop requested through the run's stop_flag,
  // also in the middle of a page, ends the store "abandoned" with the note
  // "用户手动停止" (during a resume's positioning: "断点续采定位失败"). A
  // page that cannot be reached again after the listing fell back to page 1
  // ends it "abandoned" with "验证后未能回到第 {n} 页".
  StoreProgress crawl(const std::string& store_url, const std::optional<StoreState>& resume_state = std::nullopt);

  const HarvestConfig& config() const { return config_; }
  // The HTML of the page read last (after any re-read following a block).
  const std::string& last_html() const { return last_html_; }
  // How pages after the first are reached now: by URL or by clicking. Once
  // clicking, it stays so for every later store of the run.
  NavMode effective_nav() const { return effective_nav_; }
  bool blocked_this_run() const { return blocked_this_run_; }
  const CrawlTimings& timings() const { return timings_; }

  // How long to wait for cards and for a click to change the listing.
  double wait_items_timeout = WAIT_ITEMS_TIMEOUT;
  double click_nav_timeout = CLICK_NAV_TIMEOUT;

  // ---- Page operations ----

  // The URL that opens the store's first page: the free sorted_store_url
  // with the sort_type setting.
  std::string sorted_store_url(const std::string& store_url) const;

  // Reaches page `page_no` (by URL, or in click mode by one click on the next
  // control) and returns it as read, or nothing when click paging cannot go
  // on. Throws NavigationError when the page is not reached (the browser shows
  // another page); other browser failures of navigating and reading pass
  // through.
  std::optional<OpenedPage> open_page(const std::string& store_url, int page_no);

  // The page operations' waits return the moment their condition holds (the
  // page is watched from inside); their poll gaps are the longest between two
  // looks. They watch the browser's stop source, to which crawl() adds the
  // run's stop_flag for its length, and throw what it throws. A connection
  // that is gone ends them at once with BrowserError.

  // Waits until the card count reaches `min_count` or the timeout passes;
  // returns the last count. Script failures count as 0.
  int wait_for_cards(int min_count = 1, double timeout = WAIT_ITEMS_TIMEOUT);

  // Waits until the page has left `previous_url` or its first product link
  // differs from `previous_link` (both non-empty): true; false at the
  // timeout. Read failures count as no change.
  bool wait_for_page_change(const std::string& previous_url, const std::string& previous_link = "",
                            double timeout = CLICK_NAV_TIMEOUT);

  // Brings the browser to where crawling of `start_page` (above 1) can begin:
  // page 1 by URL, then in click mode start_page - 2 clicks. Every page it
  // reads goes through the block guard; a click that lands on page 1 again
  // starts the clicks over from page 1, at most MAX_SEEK_RESTARTS times. On
  // "auto" still paging by URL it first opens "?page=start_page": when that
  // only repeats page 1's products (a listing that ignores the parameter and
  // tells no page count), it switches to clicking; else that page is crawled
  // as it was opened. False when a click fails, the listing does not change,
  // it keeps landing on page 1, or a stop is requested (before a click or
  // inside a wait). Throws NavigationError when a page
  // cannot be reached, and what the block guard throws.
  bool seek_to_page(const std::string& store_url, int start_page, double timeout = CLICK_NAV_TIMEOUT);

  // ---- Steps of a crawl, public so that tests can drive them one by one ----

  struct Attempt {
    StoreProgress progress;
    bool retry_in_click_mode = false;  // URL paging proved useless for this store
  };
  // One crawl attempt from the resume point (or page 1).
  Attempt crawl_once(const std::string& store_url, const std::optional<StoreState>& resume_state);

  // Opens, checks, parses, filters and saves one page; nothing when click
  // paging cannot go on. The products are saved inside `page_batch`, opened
  // here: the caller commits it once the page's counters are written, so that
  // a page is recorded whole or not at all. Page 1's product links are kept.
  // In click mode a later page that shows page 1 again (see
  // shows_first_page_again) is neither saved nor counted: the browser goes
  // back to the page by opening page 1 and clicking page_no - 1 times, at most
  // MAX_PAGE_RETURNS times for the page; when that fails it throws
  // PageReturnFailed, when a stop is asked for on the way StopRequested.
  std::optional<PageResult> crawl_page(const std::string& store_url, int page_no, std::unordered_set<std::string>& seen,
                                       std::optional<StoreRepo::Batch>& page_batch);

  // Checks the page held in last_html_ (read at last_url_) for a block. A hit
  // goes to the person (wait_for_human) and the page is read again into
  // last_html_ and last_url_; after the allowed re-checks (block_retry under
  // "wait", else MAX_PAGE_RETRY) BlockAbort is raised. On return the two
  // members hold the page as it stands unblocked. Working on the members in
  // place spares a copy of a page of several MB.
  void guard_against_block();

  // Writes the store's final status and note (a "done" store that met a
  // block is downgraded to "abandoned") and returns the progress.
  StoreProgress finish(StoreProgress progress, StoreStatus status, std::string note);

  // Whether the run's stop_flag asks to stop; a failing flag counts as no.
  bool stop_requested() const;

  // Whether a page reached by clicking shows the store's first page again:
  // it has product links, all of them among those kept from page 1, and its
  // pager tells no current page or page 1. Checks solved on the way and
  // checks that pass by themselves send the browser back to the store's own
  // address, which is page 1.
  bool shows_first_page_again(const std::unordered_set<std::string>& links, const PaginationInfo& pager) const;

 private:
  template <typename Fn>
  auto timed(double& bucket, Fn&& fn);
  bool seek_steps(const std::string& store_url, int start_page, double timeout);
  bool url_paging_works(const std::string& store_url, int start_page);
  // Navigates, waits for cards and reads the page; read_page without the
  // navigation. A page that ended on the browser's error page throws
  // NavigationError.
  OpenedPage open_url(const std::string& url);
  OpenedPage read_page();
  // Waits for cards as wait_for_cards does, then reads address and HTML as
  // they stand, whatever the page shows.
  OpenedPage read_page_as_is();
  // wait_for_page_change from the marks read before a click, as written: its
  // first look already waits for them to change instead of reading the page
  // as it stands.
  bool wait_for_page_change_from(const std::string& seen_url, const std::string& seen_link, double timeout);
  // Takes `page` as the page read last and passes it through the block guard.
  void stand_on(OpenedPage page);
  // Opens the store's first page (through the block guard) and keeps its
  // product links.
  void stand_on_first_page(const std::string& store_url);
  // Clicks the next control `clicks` times from where the browser stands; every
  // landing goes through the block guard and the first-page test.
  struct ClickWalk;
  ClickWalk click_through(int clicks, double timeout);
  // Brings the browser back to `page_no` after it fell back to page 1.
  void return_to_page(const std::string& store_url, int page_no);

  CdpBrowser& browser_;
  StoreRepo& repo_;
  HarvestConfig config_;
  std::string last_html_;
  std::string last_url_;
  NavMode effective_nav_;
  bool blocked_this_run_ = false;
  // The product links of page 1 as last read (by the crawl, the resume seek
  // or a return), and what the resume seek leaves for the crawl: the page it
  // already opened by URL (its number and the page as read).
  std::unordered_set<std::string> first_page_links_;
  std::optional<std::pair<int, OpenedPage>> opened_ahead_;
  CrawlTimings timings_;
};

}  // namespace sg::core

#endif  // SG_CORE_HARVEST_CRAWLER_H_
