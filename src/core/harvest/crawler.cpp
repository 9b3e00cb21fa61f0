/*
 * Walks the listing pages of one store, saves the products that pass the filters and writes the
 * store's end status. crawl runs crawl_once, which loops over crawl_page; each page is opened,
 * checked for a block, parsed, filtered and stored in a batch that crawl_once commits together
 * with the counters. Pages are reached by a page number in the URL or by clicking "next", and
 * effective_nav_ holds the way in force. last_url_ and last_html_ are the page in hand, and
 * first_page_links_ is the yardstick for noticing that the browser is showing page 1 again. Click
 * paging depends on the browser standing on the page before the wanted one, so a resumed crawl is
 * positioned first.
 */
#include "core/harvest/crawler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/page/anti_bot.h"
#include "core/harvest/api_fetch.h"
#include "core/base/clock.h"
#include "core/page/dom.h"
#include "core/page/block_hooks.h"
#include "core/browser/js_snippets.h"
#include "core/base/logging.h"
#include "core/page/product_parser.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/base/utils.h"

namespace sg::core {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = get_logger("crawler");
  return instance;
}

using Clock = SteadyClock;

// ---- The page delay slot ----

std::mutex g_delay_mu;
PageDelay g_delay;  // empty: the default, a draw slept watching the stop source

// The card count as a whole number: a fraction cut off; null, a value that
// is no number and anything unreadable count as 0.
int to_count(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    // Clamped while still wide, so that 5000000000 becomes the int maximum instead of wrapping in
    // the cast.
    return static_cast<int>(std::clamp<long long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // NaN has no order for clamp to work with and cannot be cast to int, so it leaves here
    // together with the infinities.
    if (!std::isfinite(d)) return 0;
    return static_cast<int>(
        std::clamp(std::trunc(d), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
  }
  if (value.is_string()) return static_cast<int>(safe_int(value.get<std::string>(), 0));
  return 0;
}

std::string reason_or_unknown(const nlohmann::json& outcome) {
  std::string reason;
  if (auto it = outcome.find("reason"); it != outcome.end() && it->is_string()) reason = it->get<std::string>();
  return reason.empty() ? "未知原因" : reason;
}

// Only a boolean true counts as a click: a missing "ok", the number 1 or the string "true" is a
// failure.
bool click_ok(const nlohmann::json& outcome) {
  auto it = outcome.find("ok");
  return it != outcome.end() && it->is_boolean() && it->get<bool>();
}

// Anything but a string member of an object gives empty text, so a null answer from the page turns
// into empty marks rather than an exception.
std::string text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the page-change test compares: the URL and the first product link as
// written in the page (not yet canonical).
struct PageMarks {
  std::string url;
  std::string link;
};

double sleep_a_draw(std::pair<double, double> range, const StopSource& stop) {
  const double seconds = draw_delay(range);
  stop.sleep(seconds);
  return seconds;
}

PageMarks to_marks(const nlohmann::json& value) { return {text_member(value, "url"), text_member(value, "link")}; }

// The canonical links of parsed products, empty ones left out.
std::unordered_set<std::string> links_of(const std::vector<Product>& products) {
  std::unordered_set<std::string> links;
  for (const Product& p : products) {
    if (std::string link = canonical_link(p.link); !link.empty()) links.insert(std::move(link));
  }
  return links;
}

// The canonical links of the products the parser finds on a page.
std::unordered_set<std::string> product_links(std::string_view html, std::string_view url) {
  return links_of(parse_list_page(html, url));
}

// The marks of the page as it stands. Browser failures pass through.
PageMarks read_marks(CdpBrowser& browser) { return to_marks(browser.evaluate(PAGE_MARKS_JS)); }

}  // namespace

// ---- The wait between pages ---------------------------------------------------------

PageDelay set_page_delay(PageDelay delay) {
  // The swap leaves the former delay in the parameter, which is returned so that the caller can
  // put it back later.
  std::lock_guard<std::mutex> lock(g_delay_mu);
  std::swap(g_delay, delay);
  return delay;
}

// The delay is copied under the lock and called outside it: a long wait then does not block
// set_page_delay, and a delay function may call set_page_delay itself without deadlock. An
// installed function gets the range only, not the stop source.
double page_delay(std::pair<double, double> range, const StopSource& stop) {
  PageDelay delay;
  {
    std::lock_guard<std::mutex> lock(g_delay_mu);
    delay = g_delay;
  }
  return delay ? delay(range) : sleep_a_draw(range, stop);
}

// ---- Pure helpers ---------------------------------------------------------------------

std::string describe_dropped(const DropCounts& dropped) {
  auto items = dropped.items();
  // Largest count first; the stable sort keeps equal counts in the order items() gave them, so the
  // log line does not vary between runs.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string parts;
  for (const auto& [reason, count] : items) {
    if (count <= 0) continue;
    // A reason without an entry in DROPPED_LABELS is shown under its own key.
    std::string_view label = reason;
    for (const auto& [key, text] : DROPPED_LABELS) {
      if (key == reason) label = text;
    }
    if (!parts.empty()) parts += ' ';
    parts.append(label).append(std::to_string(count));
  }
  // Counts of 3 and 1 give "丢弃 A3 B1 | ". The trailing separator belongs to the text because
  // crawl_once joins it directly to the progress; with nothing dropped both vanish together.
  return parts.empty() ? "" : "丢弃 " + parts + " | ";
}

std::string first_product_link(std::string_view html) {
  // The scheme is optional, so links starting with "//" match too. The match ends at a quote, an
  // angle bracket or white space, which keeps it inside one attribute.
  static const Regex kLinkRe(R"RE((?:https?:)?//[^"'<>\s]+?/(?:item|product)/[^"'<>\s]*)RE");
  auto m = kLinkRe.search(html);
  return m ? canonical_link(m->group()) : "";
}

std::string sorted_store_url(const std::string& store_url, SortType sort_type) {
  if (sort_type == SortType::kNone) return store_url;
  const std::string sort(to_text(sort_type));
  auto parts = url::split(store_url);
  if (!parts) return store_url;

  url::QueryPairs pairs;
  for (auto& [key, value] : url::parse_query(parts->query, true)) {
    // A repeated key keeps its first position and takes its last value: a=1&b=3&a=2 becomes
    // a=2&b=3.
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
    if (it != pairs.end()) it->second = std::move(value);
    else pairs.emplace_back(std::move(key), std::move(value));
  }
  // An existing sort parameter is overwritten in place, so sorting an already sorted URL does not
  // add a second one.
  auto it = std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "shop_sortType"; });
  if (it != pairs.end()) it->second = sort;
  else pairs.emplace_back("shop_sortType", sort);
  parts->query = url::encode_query(pairs);
  return url::unsplit(*parts);
}

// The result is always an object: an exception or an answer of another type is turned into one
// with "ok" false and a reason. Callers therefore need click_ok only and no handler for a failed
// script.
nlohmann::json click_next_page(CdpBrowser& browser) {
  auto failed = [](std::string reason) {
    return nlohmann::json{{"ok", false}, {"method", ""}, {"reason", std::move(reason)}, {"url", ""}};
  };
  nlohmann::json value;
  try {
    value = browser.evaluate(std::string(NEXT_PAGE_JS));
  } catch (const std::exception& e) {
    return failed(std::string("执行失败：") + e.what());
  }
  if (!value.is_object()) return failed("返回值异常");
  return value;
}

// ---- The crawler ----------------------------------------------------------------------------

PageReturnFailed::PageReturnFailed(int page_no)
    : std::runtime_error("验证后未能回到第 " + std::to_string(page_no) + " 页"), page_no_(page_no) {}

// How a walk of clicks ended, and at which click (counted from 1).
struct StoreCrawler::ClickWalk {
  // kStopped is noticed before the click is made, kClickFailed means the click did not take
  // effect, kUnchanged that it brought no new URL or product, and kBackOnFirstPage that the
  // products of page 1 came up again.
  enum class End { kArrived, kStopped, kClickFailed, kUnchanged, kBackOnFirstPage };
  End end = End::kArrived;
  // On kArrived this is the full number of clicks asked for, otherwise the click in hand.
  int click = 0;
  std::string reason;  // why the click failed
};

StoreCrawler::StoreCrawler(CdpBrowser& browser, StoreRepo& repo, HarvestConfig config)
    : browser_(browser), repo_(repo), config_(std::move(config)) {
  // The automatic mode starts with URL paging. The code below only ever moves effective_nav_ on to
  // kClick, while config_.nav_mode keeps telling a forced mode from an automatic one.
  effective_nav_ = config_.nav_mode == NavMode::kClick ? NavMode::kClick : NavMode::kUrl;
}

// The time is added by the destructor of the meter, so it is counted when fn throws as well, and a
// void fn needs no special case. Nesting two calls on the same bucket would count the inner time
// twice.
template <typename Fn>
auto StoreCrawler::timed(double& bucket, Fn&& fn) {
  struct Meter {
    double& bucket;
    Clock::time_point start = Clock::now();
    ~Meter() { bucket += std::chrono::duration<double>(Clock::now() - start).count(); }
  } meter{bucket};
  return fn();
}

bool StoreCrawler::stop_requested() const { return core::stop_requested(config_.stop_flag); }

// A subset is enough: with A, B and C on page 1, a page showing A and B counts as page 1 again,
// one showing A and D does not.
bool StoreCrawler::shows_first_page_again(const std::unordered_set<std::string>& links,
                                          const PaginationInfo& pager) const {
  // all_of is true for an empty set, so a page without links has to be turned away first. A pager
  // that names another page than 1 outweighs the repeated products.
  if (links.empty() || (pager.current_page && *pager.current_page != 1)) return false;
  return std::all_of(links.begin(), links.end(),
                     [&](const std::string& link) { return first_page_links_.count(link) > 0; });
}

// Makes at most two passes. The URL check only warns, and the store is crawled all the same. The
// scoped stop source lives until return and so covers both passes.
StoreProgress StoreCrawler::crawl(const std::string& store_url, const std::optional<StoreState>& resume_state) {
  static const Regex kAllItemsRe(R"(/store/\d+/pages/all-items\.html)", Regex::kCaseless);
  if (!kAllItemsRe.test(store_url)) {
    logger()->warn(
        "  ⚠ 该店铺 URL 不是「全部商品」页（/store/<ID>/pages/all-items.html）：{} —— "
        "店铺首页商品少且分页不可靠，建议换成 all-items.html 形式",
        store_url);
  }
  // Every wait of the store watches the run's stop_flag too.
  ScopedStopSource watch_stop(browser_, browser_.stop_source().with(config_.stop_flag));
  Attempt first = crawl_once(store_url, resume_state);
  if (!first.retry_in_click_mode) return first.progress;

  effective_nav_ = NavMode::kClick;
  logger()->warn("  ?page=N 翻页对本店无效（第 2 页商品与第 1 页完全重复），改为点击真实「下一页」按钮重跑一次");
  // The second pass gets no resume state: it starts at page 1 with fresh counters. It cannot ask
  // for another retry, since that needs effective_nav_ to be kUrl.
  return crawl_once(store_url, std::nullopt).progress;
}

StoreCrawler::Attempt StoreCrawler::crawl_once(const std::string& store_url,
                                               const std::optional<StoreState>& resume_state) {
  // These three belong to a single pass. A block, the links of page 1 or a page opened ahead in an
  // earlier pass would otherwise be taken for this one's.
  blocked_this_run_ = false;
  first_page_links_.clear();
  opened_ahead_.reset();
  StoreProgress progress(store_url, config_.min_keep_rate, config_.low_rate_pages, config_.empty_pages,
                         config_.enable_prefilter);
  if (resume_state) {
    progress.pages_done = resume_state->pages_done;
    progress.parsed_total = resume_state->parsed_total;
    progress.kept_total = resume_state->kept_total;
    progress.last_page = resume_state->last_page;
  }
  // last_page is the last page recorded, so a store saved with last_page 4 goes on at page 5, and
  // one without saved state at page 1.
  const int start_page = progress.last_page + 1;
  if (start_page > 1) logger()->info("断点续采：从第 {} 页继续", start_page);

  std::unordered_set<std::string> seen;
  if (resume_state) {
    // Products saved earlier count as seen. crawl_page puts the canonical link into each product
    // that has one before saving, the same form it later looks up here.
    const auto saved = timed(timings_.database_seconds, [&] { return repo_.iter_products(store_url); });
    for (const Product& p : saved) {
      if (!p.link.empty()) seen.insert(p.link);
    }
  }

  // Counted wide: a resumed store with max_pages at the int maximum ("no
  // limit") must not wrap around to a last page before the first.
  const long long end_page = static_cast<long long>(start_page) + std::max(1, config_.max_pages) - 1;
  int no_pager_streak = 0;
  int empty_streak = 0;
  int zero_sold_streak = 0;
  // Ends the pass through finish, which writes the status and may lower it; the false says that no
  // click pass should follow.
  auto done = [&](StoreStatus status, std::string note) {
    return Attempt{finish(progress, status, std::move(note)), false};
  };
  // A stop noticed inside a page ends the store as one between two pages
  // does; the page in hand is not recorded.
  auto stopped = [&](int page_no) {
    logger()->info("  收到停止信号，在第 {} 页前停止采集", page_no);
    return done(STATUS_ABANDONED, "用户手动停止");
  };

  // A page the browser could not reach is never read as the store's: the
  // page shown is another one (an error page, or still the page before).
  auto unreachable = [&](const NavigationError& e) {
    logger()->warn("  打开店铺页失败：{}（{}）", e.reason(), e.url());
    return done(STATUS_ABANDONED, "打开店铺页失败：" + e.reason());
  };

  if (start_page > 1) {
    // The position is also missed when a stop arrives during the search, because seek_to_page
    // turns that into false.
    bool positioned = false;
    try {
      positioned = seek_to_page(store_url, start_page, click_nav_timeout);
    } catch (const NavigationError& e) {
      return unreachable(e);
    }
    if (!positioned) return done(STATUS_ABANDONED, "断点续采定位失败");
    // As on a crawl from page 1, a page that only repeats page 1 brings
    // nothing new. (A new run has pruned the store's older products.)
    seen.insert(first_page_links_.begin(), first_page_links_.end());
  }

  // With start_page 5 and max_pages 3 the last page is 7. A max_pages of 0 counts as 1, so one
  // page is still tried.
  for (int page_no = start_page; page_no <= end_page; ++page_no) {
    if (stop_requested()) return stopped(page_no);

    // crawl_page opens the batch and leaves it open, so that update_store below still falls into
    // it before the commit. On an exception it goes out of scope uncommitted.
    std::optional<StoreRepo::Batch> page_batch;
    std::optional<PageResult> page;
    try {
      page = crawl_page(store_url, page_no, seen, page_batch);
    } catch (const StopRequested&) {
      return stopped(page_no);
    } catch (const NavigationError& e) {
      return unreachable(e);
    } catch (const PageReturnFailed& e) {
      return done(STATUS_ABANDONED, e.what());
    }
    if (!page) {
      // Only click paging yields no page, after a click that failed or changed nothing. With
      // products already counted, those of a resumed run included, this is read as the end of the
      // store; with none it is read as trouble.
      if (progress.parsed_total > 0) return done(STATUS_DONE, "点击翻页已到末页");
      logger()->warn("  整店 0 条商品且无法翻页，标记 abandoned（不标完成，避免被永久跳过）");
      return done(STATUS_ABANDONED, start_page > 1 ? "续采第 " + std::to_string(start_page) +
                                                         " 页起即无商品且无法翻页（结构异常或被拦截）"
                                                   : "第 1 页即无商品且无法翻页（结构异常或被拦截）");
    }

    // The page's products (saved in page_batch) and its counters commit
    // together: a crash in between must not leave products that the store's
    // counters do not know of, or a resume would mistake the page for a repeat.
    progress.record_page(page->parsed, page->kept, page_no);
    timed(timings_.database_seconds, [&] {
      repo_.update_store(store_url, StoreUpdate{.pages_done = progress.pages_done,
                                                .parsed_total = progress.parsed_total,
                                                .kept_total = progress.kept_total,
                                                .last_page = progress.last_page});
      if (page_batch) page_batch->commit();
    });
    page_batch.reset();

    logger()->info("  第 {} 页：解析 {} / 入库 {} / 新增 {} | {}{}", page_no, page->parsed, page->kept, page->inserted,
                   describe_dropped(page->dropped), progress.describe());

    const PaginationInfo& pager = page->pagination;
    // The switch works on the spot because the browser still stands on page 1, where the first
    // click has to start. A forced URL mode is left alone.
    if (page_no == 1 && config_.nav_mode == NavMode::kAuto && effective_nav_ == NavMode::kUrl && pager.total_page &&
        *pager.total_page > 1) {
      logger()->info(
          "  第 1 页探测到共 {} 页（URL 翻页对该店无效），就地切换为点击「下一页」继续，不再等第 2 页重复才发现",
          *pager.total_page);
      effective_nav_ = NavMode::kClick;
    }

    empty_streak = page->parsed <= 0 ? empty_streak + 1 : 0;

    // Must come before the general repeat test below, which would mark the store done after its
    // first page. It returns without finish, so no end status is written before the click pass.
    if (page_no == 2 && page->parsed > 0 && page->new_links == 0 && config_.nav_mode == NavMode::kAuto &&
        effective_nav_ == NavMode::kUrl) {
      return Attempt{progress, true};
    }
    // Tested before should_abandon, so a store whose last page repeats old products ends as done
    // even when its keep rate is low.
    if (page->parsed > 0 && page->new_links == 0) {
      logger()->info("  本页商品与历史完全重复，判定为末页，停止翻页");
      return done(STATUS_DONE, "内容重复，判定末页");
    }
    if (auto reason = progress.should_abandon()) {
      logger()->info("  放弃该店铺：{}", *reason);
      return done(STATUS_ABANDONED, *reason);
    }
    if (empty_streak >= config_.empty_pages) {
      logger()->warn("  连续 {} 页解析出 0 条商品，标记 abandoned", empty_streak);
      return done(STATUS_ABANDONED, "连续空页，疑似结构异常或无商品");
    }
    if (config_.sort_type == SortType::kOrdersDesc) {
      // Under descending sales a page without any sale means that later pages have none either. An
      // empty page takes the else branch and resets the streak, so only pages with products in
      // direct succession count.
      if (page->parsed > 0 && page->sold_positive == 0) {
        ++zero_sold_streak;
        if (zero_sold_streak >= std::max(1, config_.zero_sold_pages)) {
          logger()->info("  连续 {} 页整页商品销量为 0（销量降序），后面的页必然也都是 0，停止翻页", zero_sold_streak);
          return done(STATUS_DONE, "销量降序已无有效商品（连续 " + std::to_string(zero_sold_streak) + " 页 0 销量）");
        }
      } else {
        zero_sold_streak = 0;
      }
    }

    // A page without a pager is never taken for the end here; what it means depends on the way of
    // paging, below.
    const bool at_end = shows_pagination(pager) && is_last_page(pager, page_no + 1);
    if (effective_nav_ == NavMode::kClick) {
      if (is_no_pager_page(pager)) {
        // Incremented before the comparison, so the store is given up on the page that reaches the
        // limit. A page with a pager in between starts the count again.
        if (++no_pager_streak >= MAX_NO_PAGER_PAGES) {
          logger()->warn("  连续无分页条，疑似分页结构异常，标记 abandoned（不标完成，避免被永久跳过）");
          return done(STATUS_ABANDONED, "疑似分页结构异常（无分页条）");
        }
      } else {
        no_pager_streak = 0;
        if (at_end) {
          logger()->info("  已到末页（{}），停止翻页", pager.describe());
          return done(STATUS_DONE, "已到末页");
        }
      }
    } else {
      // Here the pager is a shortcut only: without it, URL paging goes on until a page brings no
      // new product or another rule ends the store.
      if (at_end) {
        logger()->info("  已到末页（{}），停止翻页", pager.describe());
        return done(STATUS_DONE, "已到末页");
      }
      if (is_no_pager_page(pager)) {
        logger()->debug("  第 {} 页未探测到分页条，忽略（URL 翻页靠内容重复判定末页）", page_no);
      }
    }

    // No wait after the last allowed page. A stop during the wait is reported for the next page,
    // as the current one is already committed.
    if (page_no < end_page) {
      try {
        page_delay(config_.delay, browser_.stop_source());
      } catch (const StopRequested&) {
        return stopped(page_no + 1);
      }
    }
  }

  // Reaching the limit counts as done, even if the store has further pages.
  logger()->info("  达到 --max-pages 上限（{} 页），结束该店铺", config_.max_pages);
  return done(STATUS_DONE, "达到上限 " + std::to_string(config_.max_pages) + " 页");
}

std::optional<PageResult> StoreCrawler::crawl_page(const std::string& store_url, int page_no,
                                                   std::unordered_set<std::string>& seen,
                                                   std::optional<StoreRepo::Batch>& page_batch) {
  std::optional<OpenedPage> opened = open_page(store_url, page_no);
  if (!opened) return std::nullopt;
  // The page goes into the members first, because guard_against_block reads it there and replaces
  // it after each wait.
  last_url_ = std::move(opened->url);
  last_html_ = std::move(opened->html);
  guard_against_block();
  // A reference, not a copy: when guard_against_block or return_to_page puts a new page into
  // last_html_, the next analyse() parses that one.
  const std::string& html = last_html_;

  PageResult result;
  result.page_no = page_no;
  // The address of the page actually parsed: a block cleared by a person may
  // have moved the browser from an interstitial back to the listing.
  result.url = last_url_;

  std::vector<Product> products;
  // May run twice for one page, so it clears the products and via_api before filling them. The
  // pager comes from the HTML even when the products were fetched through the API.
  auto analyse = [&] {
    timed(timings_.analysis_seconds, [&] {
      // One parse serves the product cards and the pager.
      products.clear();
      result.via_api = false;
      std::optional<dom::Document> doc = dom::Document::parse(html);
      if (auto fetched = try_fetch_page_via_api(result.url, &browser_)) {
        products = std::move(*fetched);
        result.via_api = true;
      } else if (doc) {
        products = parse_list_page(*doc, result.url);
      }
      if (doc) result.pagination = detect_pagination(*doc, result.url);
      else result.pagination = detect_pagination(html, result.url);
    });
  };
  analyse();
  if (page_no <= 1) {
    // Stored after the block check, so the yardstick for later pages is made from a page on which
    // no block was found.
    first_page_links_ = links_of(products);
  } else if (effective_nav_ == NavMode::kClick && shows_first_page_again(links_of(products), result.pagination)) {
    // After a person has cleared a check, the site may show page 1 again. The call either returns
    // standing on page_no or throws, so the page is analysed a second time without another test.
    return_to_page(store_url, page_no);
    // The walk back has replaced last_url_, and analyse() resolves the page against result.url, so
    // this has to be refreshed first.
    result.url = last_url_;
    analyse();
  }

  FilterResult filtered;
  timed(timings_.filter_seconds, [&] {
    for (Product& p : products) {
      std::string link = canonical_link(p.link);
      if (!link.empty()) {
        p.link = link;
        // Counted before the filters: a page whose products are all dropped still brings new links
        // and is not mistaken for a repeat. A link that appears twice on the page counts once.
        if (seen.insert(link).second) ++result.new_links;
      }
      if (product_sold_num(p) > 0) ++result.sold_positive;
    }
    // Runs after the loop above, so the filters and the database get the canonical links.
    filtered = apply_filters(products);
  });
  result.parsed = static_cast<int>(products.size());
  result.kept = static_cast<int>(filtered.kept.size());
  result.dropped = filtered.dropped;

  timed(timings_.database_seconds, [&] {
    // Opened ahead of the two writes so that both belong to it, and handed to crawl_once
    // uncommitted.
    page_batch.emplace(repo_);
    result.inserted = repo_.save_products(filtered.kept, store_url);
    repo_.record_run_page(store_url, result.parsed, result.kept, result.dropped, filtered.kept);
  });
  return result;
}

// Returns only when the page in last_html_ shows no block. Each hit costs one wait for a person,
// after which the page is read again and judged anew.
void StoreCrawler::guard_against_block() {
  const int allowed = config_.on_block == BlockPolicy::kWait ? config_.block_retry : MAX_PAGE_RETRY;
  int checks = 0;
  while (true) {
    auto hit = timed(timings_.analysis_seconds, [&] { return detect_block_detail(last_html_, last_url_); });
    if (!hit) return;
    const std::string description = hit->describe();
    // With 2 allowed, the first and second hit wait and the third throws; the message then says 2,
    // because the count already includes the hit that ends the run.
    if (++checks > allowed) {
      logger()->error("  连续 {} 次命中拦截（{}），中止整轮采集", checks - 1, description);
      // crawl_once has no handler naming BlockAbort: it is meant to end the whole run, not this
      // store alone, and finish does not get to write a status.
      throw BlockAbort(description, last_url_);
    }
    logger()->warn("  疑似反爬拦截：{}", description);
    blocked_this_run_ = true;
    wait_for_human(description, last_url_);
    // The check may still be handing the browser back to the listing: a page
    // read before its cards have rendered would pass for an empty one.
    OpenedPage page = read_page_as_is();
    last_url_ = std::move(page.url);
    last_html_ = std::move(page.html);
  }
}

StoreProgress StoreCrawler::finish(StoreProgress progress, StoreStatus status, std::string note) {
  // After a block, a repeated or short page may come from the block and not from the end of the
  // store. Only done is lowered; the note keeps the original reason and adds this one.
  if (blocked_this_run_ && status == STATUS_DONE) {
    logger()->warn("  本轮曾遇反爬拦截，未确认采完：状态从 done 降级为 abandoned（留待重试）");
    status = STATUS_ABANDONED;
    note += "；本轮曾遇反爬拦截，未确认采完，需重试";
  }
  timed(timings_.database_seconds, [&] {
    repo_.update_store(progress.url, StoreUpdate{.status = status,
                                                 .pages_done = progress.pages_done,
                                                 .parsed_total = progress.parsed_total,
                                                 .kept_total = progress.kept_total,
                                                 .last_page = progress.last_page,
                                                 .note = note});
  });
  return progress;
}

// ---- Page operations --------------------------------------------------------------------

std::string StoreCrawler::sorted_store_url(const std::string& store_url) const {
  return core::sorted_store_url(store_url, config_.sort_type);
}

std::optional<OpenedPage> StoreCrawler::open_page(const std::string& store_url, int page_no) {
  // A page opened ahead serves one call. It is dropped even when another page is asked for, so
  // that it cannot turn up later as a stale copy.
  if (opened_ahead_) {
    std::optional<OpenedPage> ahead;
    if (opened_ahead_->first == page_no) ahead = std::move(opened_ahead_->second);
    opened_ahead_.reset();
    if (ahead) return ahead;
  }
  // Page 1 is opened by its address in click mode too, as there is no page before it to click
  // from.
  if (page_no <= 1) return open_url(sorted_store_url(store_url));
  if (effective_nav_ != NavMode::kClick) return open_url(build_page_url(sorted_store_url(store_url), page_no));

  // The marks have to be read before the click; read afterwards, they could already be those of
  // the new page and no change would be found. Browser errors in this read are not turned into an
  // end of the store.
  const PageMarks before = read_marks(browser_);
  const nlohmann::json outcome = click_next_page(browser_);
  if (!click_ok(outcome)) {
    logger()->info("  点击「下一页」失败：{}", reason_or_unknown(outcome));
    return std::nullopt;
  }
  if (!wait_for_page_change_from(before.url, before.link, click_nav_timeout)) {
    logger()->info("  点击后 URL 与商品内容均未变化，判定为末页");
    return std::nullopt;
  }
  return read_page();
}

OpenedPage StoreCrawler::open_url(const std::string& url) {
  browser_.goto_url(url, config_.page_timeout);
  return read_page();
}

// The strict form of read_page_as_is: an error page becomes a NavigationError, so it is not parsed
// as a listing without products.
OpenedPage StoreCrawler::read_page() {
  OpenedPage page = read_page_as_is();
  // A load that failed late (a redirect to an unreachable address, a click
  // into one) ends on the browser's error page.
  if (is_navigation_error_url(page.url)) throw NavigationError(page.url, "停在浏览器错误页 " + page.url);
  return page;
}

OpenedPage StoreCrawler::read_page_as_is() {
  // The look that sees the cards also reads the page: a page with cards costs
  // one round trip to the browser, not three.
  std::optional<OpenedPage> read;
  wait_with_looks(browser_, wait_items_timeout, CARD_POLL_SECONDS, [&](double seconds) {
    nlohmann::json value;
    try {
      // The script itself waits inside the page for up to `seconds`. The call is given
      // LOOK_ANSWER_SECONDS more, so that it does not time out before the script has answered.
      value = browser_.evaluate(read_page_when_cards_js(1, seconds), seconds + LOOK_ANSWER_SECONDS);
    } catch (const std::exception&) {
      return Look::failed;
    }
    if (!value.is_string()) return Look::not_yet;
    std::string text = std::move(value.get_ref<std::string&>());
    // The answer is the URL, a line break and the HTML: "u\n<p>" is cut at 1 into "u" and "<p>".
    // Without a line break the whole text becomes the URL and the HTML stays empty.
    const std::size_t cut = std::min(text.find('\n'), text.size());
    read.emplace();
    read->url = text.substr(0, cut);
    // The limit keeps erase within the text, because a start position past its end throws.
    text.erase(0, std::min(cut + 1, text.size()));
    read->html = std::move(text);
    return Look::met;
  });
  if (read) return std::move(*read);
  // No cards in time: the page as it stands.
  OpenedPage page;
  page.url = browser_.url();
  page.html = browser_.html();
  return page;
}

// Returns the count of the last look, which is below min_count when the time ran out; callers have
// to compare it themselves.
int StoreCrawler::wait_for_cards(int min_count, double timeout) {
  int count = 0;
  wait_with_looks(browser_, timeout, CARD_POLL_SECONDS, [&](double seconds) {
    try {
      count = to_count(browser_.evaluate(wait_for_cards_js(min_count, seconds), seconds + LOOK_ANSWER_SECONDS));
    } catch (const std::exception&) {
      // Clears the count of an earlier look, so that a failed last look does not report cards it
      // did not see.
      count = 0;
      return Look::failed;
    }
    return count >= min_count ? Look::met : Look::not_yet;
  });
  return count;
}

namespace {

// What the last look saw, as written (`seen`): the next look waits inside the
// page for something else. Without it the first look reads the page as it
// stands.
bool wait_for_change(CdpBrowser& browser, const std::string& previous_url, const std::string& previous_link,
                     std::optional<PageMarks> seen, double timeout) {
  // The previous marks are the fixed point of comparison, while `seen` moves along with each look.
  // If the link changes as written but stays the same in canonical form, the answer is not yet,
  // and the next look waits for something other than this new text.
  return wait_with_looks(browser, timeout, PAGE_CHANGE_POLL_SECONDS, [&](double seconds) {
    try {
      seen = to_marks(browser.evaluate(seen ? wait_for_new_marks_js(seen->url, seen->link, seconds) : PAGE_MARKS_JS,
                                       seconds + LOOK_ANSWER_SECONDS));
    } catch (const std::exception&) {
      seen.reset();  // no URL and no link: no change
      return Look::failed;
    }
    // An empty URL is an unreadable answer and not a change of page.
    if (!seen->url.empty() && seen->url != previous_url) return Look::met;
    const std::string current_link = canonical_link(seen->link);
    // Both links must be known. Without a previous link only the URL can prove a change, and a
    // page whose cards have just vanished is still loading rather than new.
    if (!previous_link.empty() && !current_link.empty() && current_link != previous_link) return Look::met;
    return Look::not_yet;
  });
}

}  // namespace

// previous_link has to be canonical already, as it is compared directly. Without earlier marks the
// first look reads the page at once, so a change that has already happened is found immediately.
bool StoreCrawler::wait_for_page_change(const std::string& previous_url, const std::string& previous_link,
                                        double timeout) {
  return wait_for_change(browser_, previous_url, previous_link, std::nullopt, timeout);
}

// Takes the link as written in the page, since the script compares that form; the canonical form
// for the comparison on this side is made here. Even the first look can then wait inside the page.
bool StoreCrawler::wait_for_page_change_from(const std::string& seen_url, const std::string& seen_link,
                                             double timeout) {
  return wait_for_change(browser_, seen_url, canonical_link(seen_link), PageMarks{seen_url, seen_link}, timeout);
}

// A stop becomes false, the same answer as a failed search. NavigationError is passed on and is
// handled by crawl_once.
bool StoreCrawler::seek_to_page(const std::string& store_url, int start_page, double timeout) {
  try {
    return seek_steps(store_url, start_page, timeout);
  } catch (const StopRequested&) {
    logger()->info("  收到停止信号，中断断点续采定位");
    return false;
  }
}

// Makes a page the current one and returns only once it shows no block, so last_url_ and
// last_html_ may differ from the page passed in.
void StoreCrawler::stand_on(OpenedPage page) {
  last_url_ = std::move(page.url);
  last_html_ = std::move(page.html);
  guard_against_block();
}

// Loads page 1 and renews the yardstick of the click walks. The links are taken after stand_on,
// from the page left once any block is cleared.
void StoreCrawler::stand_on_first_page(const std::string& store_url) {
  stand_on(open_url(sorted_store_url(store_url)));
  first_page_links_ = timed(timings_.analysis_seconds, [&] { return product_links(last_html_, last_url_); });
}

// Expects the browser on page 1, from where n clicks lead to page n + 1. With no clicks to make,
// the loop is skipped and the walk has arrived at once.
StoreCrawler::ClickWalk StoreCrawler::click_through(int clicks, double timeout) {
  using End = ClickWalk::End;
  for (int i = 1; i <= clicks; ++i) {
    if (stop_requested()) return {End::kStopped, i, {}};
    const PageMarks before = read_marks(browser_);
    const nlohmann::json outcome = click_next_page(browser_);
    if (!click_ok(outcome)) return {End::kClickFailed, i, reason_or_unknown(outcome)};
    if (!wait_for_page_change_from(before.url, before.link, timeout)) return {End::kUnchanged, i, {}};
    // Blocks are handled after each click, and a person clearing one may land on page 1. That is
    // why the test for page 1 follows this line.
    stand_on(read_page());
    const bool fell_back = timed(timings_.analysis_seconds, [&] {
      const std::optional<dom::Document> doc = dom::Document::parse(last_html_);
      return doc &&
             shows_first_page_again(links_of(parse_list_page(*doc, last_url_)), detect_pagination(*doc, last_url_));
    });
    if (fell_back) return {End::kBackOnFirstPage, i, {}};
  }
  return {End::kArrived, clicks, {}};
}

void StoreCrawler::return_to_page(const std::string& store_url, int page_no) {
  using End = ClickWalk::End;
  // Page 4 is 3 clicks from page 1. Unlike a resume, the walk ends on the wanted page itself,
  // because crawl_page reads it from last_html_ without another click.
  const int clicks = page_no - 1;
  for (int returns = 1;; ++returns) {
    // The limit counts the walks: with a limit of 2, two are made and the third round throws.
    if (returns > MAX_PAGE_RETURNS) {
      logger()->warn("  验证后未能回到第 {} 页：已 {} 次回到店铺首页", page_no, MAX_PAGE_RETURNS);
      throw PageReturnFailed(page_no);
    }
    logger()->info("  验证后页面回到了店铺首页，正在点击「下一页」回到第 {} 页", page_no);
    stand_on_first_page(store_url);
    const ClickWalk walk = click_through(clicks, click_nav_timeout);
    switch (walk.end) {
      case End::kArrived:
        logger()->info("  已回到第 {} 页，继续采集", page_no);
        return;
      case End::kStopped:
        // Thrown on as a stop and not as PageReturnFailed, so that crawl_once notes a stop by the
        // user.
        throw StopRequested();
      case End::kClickFailed:
        logger()->warn("  验证后未能回到第 {} 页：第 {}/{} 次点击未生效（{}）", page_no, walk.click, clicks,
                       walk.reason);
        throw PageReturnFailed(page_no);
      case End::kUnchanged:
        logger()->warn("  验证后未能回到第 {} 页：第 {}/{} 次点击后内容未变化", page_no, walk.click, clicks);
        throw PageReturnFailed(page_no);
      // The only end that is tried again; the other failures leave through an exception.
      case End::kBackOnFirstPage:
        break;  // another return
    }
  }
}

// Finds the way of paging for a resumed store and, for clicks, brings the browser to the page
// before start_page. Page 1 is loaded in each mode, because its links are needed to recognise
// repeats.
bool StoreCrawler::seek_steps(const std::string& store_url, int start_page, double timeout) {
  using End = ClickWalk::End;
  stand_on_first_page(store_url);
  const PaginationInfo pager =
      timed(timings_.analysis_seconds, [&] { return detect_pagination(last_html_, last_url_); });

  // crawl_once makes this test on page 1 only, which a resumed crawl does not pass through, so it
  // is repeated here.
  if (config_.nav_mode == NavMode::kAuto && effective_nav_ == NavMode::kUrl && pager.total_page &&
      *pager.total_page > 1) {
    logger()->info("  断点续采：第 1 页探测到共 {} 页（URL 翻页对本店无效），改用点击「下一页」定位",
                   *pager.total_page);
    effective_nav_ = NavMode::kClick;
  }
  if (config_.nav_mode == NavMode::kAuto && effective_nav_ == NavMode::kUrl) {
    // A good answer leaves start_page in opened_ahead_, where the first open_page call picks it
    // up.
    if (url_paging_works(store_url, start_page)) return true;
    stand_on_first_page(store_url);  // the clicks start from page 1
  }
  // Only a forced URL mode gets here without clicks: open_page loads start_page by its address, so
  // there is no position to reach.
  if (effective_nav_ != NavMode::kClick) return true;

  // One click fewer than start_page needs: for page 5, 3 clicks lead to page 4, and the click in
  // open_page then opens page 5.
  const int clicks = start_page - 2;
  for (int restarts = 0;; ++restarts) {
    const ClickWalk walk = click_through(clicks, timeout);
    switch (walk.end) {
      case End::kArrived:
        logger()->info("  断点续采：回到第 1 页后连点 {} 次，定位到第 {} 页，接着采第 {} 页", std::max(0, clicks),
                       start_page - 1, start_page);
        return true;
      case End::kStopped:
        logger()->info("  收到停止信号，中断断点续采定位（第 {}/{} 次点击前）", walk.click, clicks);
        return false;
      case End::kClickFailed:
        logger()->warn("  断点续采定位失败：第 {}/{} 次点击未生效（{}）", walk.click, clicks, walk.reason);
        return false;
      case End::kUnchanged:
        logger()->warn("  断点续采定位失败：第 {}/{} 次点击后内容未变化", walk.click, clicks);
        return false;
      case End::kBackOnFirstPage:
        // The first walk is not a restart, so a limit of 2 allows three walks in all.
        if (restarts >= MAX_SEEK_RESTARTS) {
          logger()->warn("  断点续采定位失败：第 {}/{} 次点击后页面又回到了店铺首页（已重新定位 {} 次）", walk.click,
                         clicks, MAX_SEEK_RESTARTS);
          return false;
        }
        logger()->info("  断点续采：第 {}/{} 次点击后页面回到了店铺首页，从第 1 页重新定位", walk.click, clicks);
        // Loads page 1 afresh, which also renews first_page_links_ in case the store's first page
        // has changed meanwhile.
        stand_on_first_page(store_url);
        break;
    }
  }
}

// Opens start_page by its address and compares it with page 1, so first_page_links_ must be filled
// before the call. On false the browser is left on the page just tried, and the caller has to go
// back to page 1 before clicking.
bool StoreCrawler::url_paging_works(const std::string& store_url, int start_page) {
  stand_on(open_url(build_page_url(sorted_store_url(store_url), start_page)));
  const std::unordered_set<std::string> links =
      timed(timings_.analysis_seconds, [&] { return product_links(last_html_, last_url_); });
  // Unlike shows_first_page_again, this leaves the pager out and looks at the products alone. A
  // page without links proves no repeat and keeps URL paging.
  const bool repeats_first = !links.empty() && std::all_of(links.begin(), links.end(), [&](const std::string& link) {
    return first_page_links_.count(link) > 0;
  });
  if (repeats_first) {
    logger()->info("  断点续采：?page={} 打开的仍是第 1 页的商品（URL 翻页对本店无效），改用点击「下一页」定位",
                   start_page);
    // Holds for the rest of the crawl: the page loop will click as well, not just this search.
    effective_nav_ = NavMode::kClick;
    return false;
  }
  logger()->info("  断点续采：?page={} 打开的是新的一页（商品与第 1 页不同），按 URL 翻页接着采第 {} 页", start_page,
                 start_page);
  // Crawled as it stands, without loading it again.
  opened_ahead_.emplace(start_page, OpenedPage{last_url_, last_html_});
  return true;
}

}  // namespace sg::core
