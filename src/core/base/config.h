// Run settings: the one place where every tunable rule of the harvest lives.
//
// Business modules read their limits, thresholds, timeouts and default paths
// from here and keep no private copies. Settings come in three layers, highest
// first: the command line, config.yaml (config_loader), the code defaults below.
#ifndef SG_CORE_BASE_CONFIG_H_
#define SG_CORE_BASE_CONFIG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config_value.h"
#include "core/base/enum_text.h"
#include "core/base/product.h"

namespace sg::core {

class BlockHandler;  // block_hooks.h

// ---- Names --------------------------------------------------------------

inline constexpr std::string_view APP_NAME = "QuarrixV4.8";
inline constexpr std::string_view APP_CLI_PREFIX = "Tarnwell采集V4.8";
inline constexpr std::string_view EXE_BASENAME = APP_NAME;
inline constexpr std::string_view PACKAGE_DIR_NAME = APP_NAME;
inline constexpr std::string_view EXE_CLI_BASENAME = "QuarrixV4.8-CLI";
inline constexpr std::string_view PACKAGE_ZIP_STEM = "QuarrixV4.8-绿色版";

// ---- Filter rules: the initial values of the active rules (filters.h) -----

inline constexpr std::array<std::string_view, 5> CATEGORY_BLACKLIST = {
    "汽车及零配件>车内部件>座椅及其配件钥匙配件",
    "汽车及零配件>汽保工具>汽车拆卸工具>手持拆卸工具",
    "汽车及零配件>汽车门锁系统",
    "汽车及零配件>汽车门锁系统>汽车钥匙>遥控钥匙",
    "汽车及零配件>汽车电子>汽车电子附件>车载遥控器",
};
inline constexpr bool ENABLE_MIN_PRICE = true;
inline constexpr double MIN_PRICE_USD = 10.0;
inline constexpr bool EXCLUDE_FREE_SHIPPING = true;
inline constexpr bool EXCLUDE_ZERO_SOLD = true;

std::vector<std::string> default_category_blacklist();

// ---- Prefilter and paging -------------------------------------------------

inline constexpr double DEFAULT_MIN_KEEP_RATE = 0.005;
inline constexpr int DEFAULT_LOW_RATE_PAGES = 8;
inline constexpr int DEFAULT_EMPTY_PAGES = 2;
// The order a store's listing is asked for (its shop_sortType parameter);
// "none" asks for none and keeps the site's own order.
enum class SortType { kOrdersDesc, kBestMatch, kPriceAsc, kPriceDesc, kNone };
inline constexpr std::array<EnumText<SortType>, 5> SORT_TYPE_TEXTS = {{{SortType::kOrdersDesc, "orders_desc"},
                                                                       {SortType::kBestMatch, "bestmatch_sort"},
                                                                       {SortType::kPriceAsc, "price_asc"},
                                                                       {SortType::kPriceDesc, "price_desc"},
                                                                       {SortType::kNone, "none"}}};
constexpr std::string_view to_text(SortType sort) { return enum_text(SORT_TYPE_TEXTS, sort); }
inline constexpr SortType DEFAULT_SORT_TYPE = SortType::kOrdersDesc;
inline constexpr int DEFAULT_ZERO_SOLD_PAGES = 2;
inline constexpr int MIN_SAMPLE_FOR_ABANDON = 200;
inline constexpr int MIN_PAGES_FOR_ABANDON = 5;
inline constexpr int MIN_PAGE_ITEMS_FOR_STREAK = 30;
inline constexpr int DEFAULT_MAX_PAGES = 30;
inline constexpr std::pair<double, double> DEFAULT_DELAY = {2.0, 5.0};

// ---- Browser, files, policies, timeouts -------------------------------------

inline constexpr int DEFAULT_PORT = 9222;
inline constexpr std::string_view DEFAULT_USER_DATA_DIR = ".chrome-profile";
inline constexpr std::string_view DEFAULT_DB_PATH = "data/harvest.db";
inline constexpr std::string_view DEFAULT_OUT_CSV = "data/result_{stamp}.csv";
inline constexpr std::string_view RUN_STAMP_FORMAT = "%y%m%d_%H%M";
inline constexpr std::string_view RUN_ID_FORMAT = "%Y%m%d%H%M%S";
inline constexpr std::string_view DEFAULT_STORES_FILE = "stores.txt";

// Which DevTools client connects to the browser first: "raw" the plain
// WebSocket client, "auto" and "playwright" the driver library (not built in,
// so the plain client serves either way).
enum class BrowserBackend { kAuto, kPlaywright, kRaw };
inline constexpr std::array<EnumText<BrowserBackend>, 3> BROWSER_BACKEND_TEXTS = {
    {{BrowserBackend::kAuto, "auto"}, {BrowserBackend::kPlaywright, "playwright"}, {BrowserBackend::kRaw, "raw"}}};
constexpr std::string_view to_text(BrowserBackend backend) { return enum_text(BROWSER_BACKEND_TEXTS, backend); }
inline constexpr BrowserBackend DEFAULT_BROWSER_BACKEND = BrowserBackend::kAuto;

// How the crawler reaches the pages after the first: "auto" tries ?page=N and
// switches to clicking the page's own next control when that proves useless.
enum class NavMode { kAuto, kUrl, kClick };
inline constexpr std::array<EnumText<NavMode>, 3> NAV_MODE_TEXTS = {
    {{NavMode::kAuto, "auto"}, {NavMode::kUrl, "url"}, {NavMode::kClick, "click"}}};
constexpr std::string_view to_text(NavMode mode) { return enum_text(NAV_MODE_TEXTS, mode); }

// What a blocked page gets when no person answers for it: "ask" waits for
// the person at the console, "wait" waits and checks again (block_wait
// seconds, block_retry times), "abort" ends the run at once.
enum class BlockPolicy { kAsk, kWait, kAbort };
inline constexpr std::array<EnumText<BlockPolicy>, 3> BLOCK_POLICY_TEXTS = {
    {{BlockPolicy::kAsk, "ask"}, {BlockPolicy::kWait, "wait"}, {BlockPolicy::kAbort, "abort"}}};
constexpr std::string_view to_text(BlockPolicy policy) { return enum_text(BLOCK_POLICY_TEXTS, policy); }

inline constexpr NavMode DEFAULT_NAV_MODE = NavMode::kAuto;
inline constexpr BlockPolicy DEFAULT_ON_BLOCK = BlockPolicy::kAbort;
inline constexpr double DEFAULT_BLOCK_WAIT = 120.0;
inline constexpr int DEFAULT_BLOCK_RETRY = 5;
inline constexpr double PAGE_LOAD_TIMEOUT = 45.0;
inline constexpr double EVAL_TIMEOUT = 30.0;
inline constexpr double WAIT_ITEMS_TIMEOUT = 20.0;
inline constexpr double LOGIN_WAIT_TIMEOUT = 600.0;
// The waits of the login flows (login_service), in seconds: the browser's
// debugging port after a start; the seller login page and a probed store page
// loading; the pause on a probed store page before it is judged, by the
// harvest's and the console's login gate and by the confirming probe after a
// login; the pause between two looks at the browser's address while a person
// logs in, for the gate and the console, and for the desktop's login worker.
inline constexpr double BROWSER_START_TIMEOUT = 40.0;
inline constexpr double LOGIN_PAGE_LOAD_TIMEOUT = 60.0;
inline constexpr double LOGIN_GATE_SETTLE_SECONDS = 3.0;
inline constexpr double PROBE_SETTLE_SECONDS = 2.5;
inline constexpr double LOGIN_POLL_SECONDS = 5.0;
inline constexpr double LOGIN_WORKER_POLL_SECONDS = 2.0;
// Seconds a database operation waits for another connection's lock.
inline constexpr double DB_BUSY_TIMEOUT = 5.0;

// What the DevTools endpoint on the debugging port may send. It is only
// trusted to be a browser, so every reply is read within these limits and a
// reply beyond them is refused by name: the HTTP replies of target discovery
// (/json/list, /json/version) in bytes; one WebSocket message in bytes (a
// rendered listing's HTML runs to several megabytes); the nesting of any JSON
// reply (the browser's replies nest a few levels deep).
inline constexpr std::uint64_t CDP_DISCOVERY_MAX_BYTES = 64ull << 20;
inline constexpr std::uint64_t CDP_MESSAGE_MAX_BYTES = 512ull << 20;
inline constexpr std::size_t CDP_JSON_MAX_DEPTH = 256;

// ---- The marketplace ------------------------------------------------------
//
// Host names and keys of the live marketplace. Each can be replaced through an
// environment variable (named beside it) so that tests and demos can point the
// program at a store served on 127.0.0.1; nothing else changes them.
struct MarketSettings {
  std::string home_url;             // STOREGLEAN_MARKET_HOME: main-site origin, path "/"
  std::string seller_login_url;     // STOREGLEAN_SELLER_LOGIN_URL
  std::string login_host;           // host of seller_login_url
  std::string security_host;        // STOREGLEAN_SECURITY_HOST: risk-control host
  std::string image_cdn_domain;     // image CDN domain (alicdn.com)
  std::string image_media_domain;   // media domain of the image CDN
  std::string image_picture_label;  // picture-host label of the image CDN
  std::string app_key;              // STOREGLEAN_APP_KEY: H5 API application key
};

// Read once (environment overrides applied) and never changed afterwards.
const MarketSettings& market();

// The main-site origin and the seller login page, as the rest of the engine reads them.
const std::string& aliexpress_home();
const std::string& seller_login_url();

// ---- Application directory ---------------------------------------------------

// STOREGLEAN_HOME when it names an existing directory ("~" expanded, links
// resolved), else the directory of the running executable.
std::filesystem::path resolve_app_dir();
// resolve_app_dir(), computed once on first use (before any thread starts).
const std::filesystem::path& project_root();

// ---- Run records ---------------------------------------------------------------

struct RunContext {
  std::string run_id;
  std::filesystem::path csv_path;
  // "run {run_id} -> {csv_path}"
  std::string str() const;
};

struct HarvestConfig {
  std::string stores_file = std::string(DEFAULT_STORES_FILE);
  std::vector<std::string> store_urls;
  int max_pages = DEFAULT_MAX_PAGES;
  std::pair<double, double> delay = DEFAULT_DELAY;
  std::string out_csv = std::string(DEFAULT_OUT_CSV);
  std::string db_path = std::string(DEFAULT_DB_PATH);
  int port = DEFAULT_PORT;
  std::optional<std::string> chrome_path;
  std::string user_data_dir = std::string(DEFAULT_USER_DATA_DIR);
  bool headless = false;
  BrowserBackend backend = DEFAULT_BROWSER_BACKEND;
  NavMode nav_mode = DEFAULT_NAV_MODE;
  BlockPolicy on_block = DEFAULT_ON_BLOCK;
  double block_wait = DEFAULT_BLOCK_WAIT;
  int block_retry = DEFAULT_BLOCK_RETRY;
  bool enable_prefilter = true;
  double min_keep_rate = DEFAULT_MIN_KEEP_RATE;
  int low_rate_pages = DEFAULT_LOW_RATE_PAGES;
  int empty_pages = DEFAULT_EMPTY_PAGES;
  SortType sort_type = DEFAULT_SORT_TYPE;
  int zero_sold_pages = DEFAULT_ZERO_SOLD_PAGES;
  bool resume = true;
  bool login_check = true;
  bool export_every_store = true;
  double page_timeout = PAGE_LOAD_TIMEOUT;
  // The file's rules section as loaded, for whoever shows or saves the
  // settings. No engine code filters by these: the filters read the active
  // rules (filters.h), which a front end sets from the same section with
  // apply_rules (config_loader.h).
  bool enable_min_price = ENABLE_MIN_PRICE;
  double min_price_usd = MIN_PRICE_USD;
  bool exclude_free_shipping = EXCLUDE_FREE_SHIPPING;
  bool exclude_zero_sold = EXCLUDE_ZERO_SOLD;
  std::vector<std::string> category_blacklist = default_category_blacklist();
  // Polled by the crawler before each page and by the harvest run before each
  // store; empty means "never stop". The run sets it to its StopFlag.
  std::function<bool()> stop_flag;
  // The handler for blocked pages during a harvest run: the run registers it
  // (set_block_handler, block_hooks.h) for its length and restores the one before.
  // Empty: the handler registered when the run starts serves (the console
  // registers its dialogue at start; with none, a block ends the run).
  std::shared_ptr<BlockHandler> block_handler;
  // Console only: harvest again the stores that failed, into the latest run
  // and its result file.
  bool retry_failed = false;

  std::filesystem::path resolved_db_path() const;
  std::filesystem::path resolved_profile_dir() const;
  // out_csv made absolute, any "{stamp}" left in place.
  std::filesystem::path resolved_csv_path() const;
  // The pattern whose files are this settings' results: resolved_csv_path(),
  // the default's (DEFAULT_OUT_CSV) when out_csv is empty.
  std::filesystem::path result_csv_pattern() const;
  // The newest result file of that pattern (newest_result_file,
  // result_names.h); the pattern itself when there is none.
  std::filesystem::path newest_result_csv() const;
  // True when out_csv contains "{stamp}" (every run writes its own file).
  bool is_run_scoped() const;
  // For a run-scoped pattern, every "{stamp}" replaced by `stamp` (the current
  // local time in RUN_STAMP_FORMAT when empty); else resolved_csv_path().
  std::filesystem::path resolved_run_csv_path(const std::string& stamp = "") const;
  // A new run id and a result path of its own ("_2", "_3" ... when taken).
  RunContext new_run(const std::string& stamp = "") const;
};

// A path made absolute against project_root() (absolute paths unchanged).
std::filesystem::path resolve_in_app_dir(const std::filesystem::path& p);

// 26 digits: local time (RUN_ID_FORMAT), six sub-second digits, six digits of
// a process-wide atomic counter (first id ends in 000001).
std::string make_run_id();

// ---- Numbers as users write them ---------------------------------------------

// A decimal number as a user types it: blanks around allowed, optional sign,
// digits with single "_" between them, optional fraction and exponent, or
// "inf"/"infinity"/"nan" in any letter case ("30", " 2.5 ", "1e3", ".5").
std::optional<double> parse_number_text(std::string_view text);
// A decimal integer likewise ("30", " -3 ", "1_000"); no fraction, no exponent.
std::optional<long long> parse_int_text(std::string_view text);

// The parts of a delay as a user types it ("2-5", "2~5", "2，5", "3"): blanks
// stripped, "，" read as ",", split at the first of "-", "~", ",", " " that
// occurs, blank parts dropped; without a separator the whole text is the one
// part. The parts are not checked here.
std::vector<std::string> split_delay_text(std::string_view text);

}  // namespace sg::core

#endif  // SG_CORE_BASE_CONFIG_H_
