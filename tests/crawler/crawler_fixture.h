// The crawler's test fixture: a real headless Chromium, the sample store on
// 127.0.0.1 and a real SQLite file, and a person at the block dialog played
// by the test.
#ifndef SG_TESTS_CRAWLER_CRAWLER_FIXTURE_H_
#define SG_TESTS_CRAWLER_CRAWLER_FIXTURE_H_

#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/base/filters.h"
#include "core/browser/cdp_client.h"
#include "core/harvest/crawler.h"
#include "core/page/block_hooks.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"
#include "sample_store/sample_store.h"

namespace sg::core {

// Failure messages name a product by its link.
inline void PrintTo(const Product& p, std::ostream* os) { *os << p.link; }

// A person at the block dialog, played by the test.
class ScriptedHandler : public BlockHandler {
 public:
  explicit ScriptedHandler(std::function<BlockAction()> answer) : answer_(std::move(answer)) {}
  BlockAction on_block(const std::string& reason, const std::string&) override {
    reasons.push_back(reason);
    return answer_();
  }
  void resolve(const std::string&, const std::string&) override {}
  std::vector<std::string> reasons;

 private:
  std::function<BlockAction()> answer_;
};

class Crawler : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = create_browser(test::shared_chromium().port(), "127.0.0.1", core::BrowserBackend::kRaw);
    repo_ = std::make_unique<StoreRepo>(dir_.path() / "harvest.db", "run-1");
    repo_->start_run("run-1", (dir_.path() / "result.csv").string());
    config_.delay = {0, 0};
    config_.max_pages = 30;
  }
  void TearDown() override {
    clear_block_handler();
    active_rules::reset_to_defaults();
    if (browser_) browser_->close();
  }

  std::unique_ptr<StoreCrawler> crawler() {
    auto c = std::make_unique<StoreCrawler>(*browser_, *repo_, config_);
    // Every page of the sample store renders its cards at once; only pages
    // without any wait this long.
    c->wait_items_timeout = 1.0;
    c->click_nav_timeout = 3.0;
    return c;
  }
  std::string url_of(std::string_view key) { return normalize_store_url(store_.store_url(key)); }
  StoreProgress crawl(StoreCrawler& c, std::string_view key, const std::optional<StoreState>& resume = std::nullopt) {
    repo_->upsert_store(url_of(key));
    return c.crawl(url_of(key), resume);
  }
  StoreState state_of(std::string_view key) { return repo_->get_store(url_of(key)).value(); }
  // Registers the store as a former run left it: pages 1 to `last_page`
  // recorded, their products gone with that run.
  StoreState recorded_up_to(std::string_view key, int last_page) {
    const test::sample::Store& store = store_.catalog().at(key);
    StoreUpdate update{.pages_done = last_page, .parsed_total = 0, .kept_total = 0, .last_page = last_page};
    for (int p = 1; p <= last_page; ++p) {
      *update.parsed_total += static_cast<int>(store_.catalog().expected_page(store, p, "orders_desc").size());
    }
    repo_->upsert_store(url_of(key));
    repo_->update_store(url_of(key), update);
    return state_of(key);
  }
  std::vector<Product> saved(std::string_view key) { return repo_->iter_products(url_of(key)); }
  // The visits of one store in the request log, with how each was made.
  std::vector<test::PageVisit> visits(std::string_view key) {
    std::vector<test::PageVisit> out;
    const int id = store_.catalog().at(key).id;
    for (const auto& line : store_.request_log()) {
      auto v = test::parse_page_visit(store_.catalog(), line);
      if (v && v->store_id == id) out.push_back(*v);
    }
    return out;
  }

  test::TempDir dir_;
  test::SampleStore store_;
  std::unique_ptr<CdpBrowser> browser_;
  std::unique_ptr<StoreRepo> repo_;
  HarvestConfig config_;
};

}  // namespace sg::core

#endif  // SG_TESTS_CRAWLER_CRAWLER_FIXTURE_H_
