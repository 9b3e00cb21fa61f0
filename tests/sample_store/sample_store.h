// The sample store: a small marketplace of our own on 127.0.0.1 for the
// end-to-end tests, the benchmarks and the demo. It serves the generated
// stores of the catalog, obeys switches that put a slider check, a login
// redirect, empty pages, dead connections or slow answers in front of chosen
// pages, and logs every request so a test can prove which pages were opened.
//
// Addresses:
//   /store/<id>/pages/all-items.html[?page=N][&shop_sortType=S]  a listing
//   /store/<id>/api/list.json?page=N[&shop_sortType=S]            the block the store pager swaps in
//   /store/<id>                                                   the shop's home page
//   /user/seller/login                                            login page
//   <page address>/_____tmd_____/punish                           slider check in front of that page
//   /__admin/<switch>?store=..&page=..  and /__admin/clear, /rules, /log, /catalog, /add, /help
#ifndef SG_TEST_SAMPLE_STORE_SAMPLE_STORE_H_
#define SG_TEST_SAMPLE_STORE_SAMPLE_STORE_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_store/catalog.h"
#include "sample_store/rules.h"
#include "support/http_server.h"

namespace sg::test {

struct PageVisit {
  enum class Kind { kListing, kInPlace, kHome };
  int store_id = 0;
  int page = 0;  // the page the store answered with (an all-items listing ignores ?page=)
  Kind kind = Kind::kListing;
};

// The store page a request-log line ("GET /store/1001/...") asked for;
// nothing for any other request.
std::optional<PageVisit> parse_page_visit(const sample::Catalog& catalog, std::string_view log_line);

// Every store with, per page, the records the parser must make of it.
nlohmann::ordered_json catalog_json(const sample::Catalog& catalog, std::string_view sort);
nlohmann::ordered_json product_json(const core::Product& p);

// The stores and the admin switches, for --help and /__admin/help.
std::string sample_store_usage(const sample::Catalog& catalog);

class SampleStore {
 public:
  struct Options {
    int port = 0;  // 0: any free port
    std::uint64_t seed = sample::kDefaultSeed;
    std::filesystem::path log_file;  // every request line appended and flushed; none when empty
    int extra_stores = 0;            // alike stores "extra1".. for long runs (see Catalog)
  };

  SampleStore();
  explicit SampleStore(Options options);
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  const sample::Catalog& catalog() const { return catalog_; }
  // Lists a new product in a store (Catalog::add_item) and returns the
  // record the parser must make of it. Safe while pages are being served.
  core::Product add_product(std::string_view key);
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string url(std::string_view path_and_query) const;
  std::string store_url(std::string_view key) const;  // the store's all-items listing
  std::string home_url(std::string_view key) const;

  int add_rule(const sample::Rule& rule);
  int add_rule(std::string_view spec);  // "captcha?store=url&page=2&hits=1"
  int clear_rules(std::optional<sample::RuleKind> kind = std::nullopt, int store_id = 0);
  bool check_solved(int rule_id);
  std::vector<sample::RuleBook::Entry> rules();

  // "METHOD target" of every request, in arrival order.
  std::vector<std::string> request_log() const;
  void clear_log();
  // The pages of one store opened so far, in order: page loads and in-place
  // fetches alike (home pages not counted).
  std::vector<int> pages_opened(std::string_view key) const;

  // Answers one request; the server calls it on its threads.
  HttpResponse handle(const HttpRequest& request);

 private:
  HttpResponse store_page(const sample::Store& store, const PageVisit& visit, const HttpRequest& request);
  HttpResponse admin(const HttpRequest& request);
  void write_log(const HttpRequest& request);

  sample::Catalog catalog_;
  std::shared_mutex catalog_mutex_;  // add_product against pages being served
  sample::RuleBook rules_;
  std::atomic<std::uint64_t> loads_{0};
  std::mutex log_mutex_;
  std::ofstream log_;
  std::unique_ptr<HttpServer> server_;  // last: stops serving before the rest goes
};

}  // namespace sg::test

#endif  // SG_TEST_SAMPLE_STORE_SAMPLE_STORE_H_
