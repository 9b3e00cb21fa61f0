#include "core/store/progress_repo.h"

#include <exception>
#include <utility>

#include "core/base/logging.h"

namespace sg::core {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = get_logger("progress_repo");
  return instance;
}

}  // namespace

ProgressRepo::ProgressRepo(std::filesystem::path db_path, std::string run_id, ProgressCallback on_progress,
                           TotalsCallback on_totals)
    : StoreRepo(std::move(db_path), std::move(run_id)),
      on_progress_(std::move(on_progress)),
      on_totals_(std::move(on_totals)) {}

void ProgressRepo::update_store(const std::string& url, const StoreUpdate& fields) {
  StoreRepo::update_store(url, fields);
  after_commit([this, url, fields] {
    Counts& counts = last_[url];
    if (fields.pages_done) counts.pages = *fields.pages_done;
    if (fields.parsed_total) counts.parsed = *fields.parsed_total;
    if (fields.kept_total) counts.kept = *fields.kept_total;
    if (!on_progress_) return;
    try {
      on_progress_(url, counts.pages, counts.parsed, counts.kept);
    } catch (const std::exception& e) {
      logger()->warn("进度回调失败：{}", e.what());
    }
  });
}

int ProgressRepo::save_products(const std::vector<Product>& products, const std::string& store_url) {
  const int inserted = StoreRepo::save_products(products, store_url);
  // Counted now, inside the page's transaction when there is one: the count
  // is then what the commit makes lasting, and no second transaction (a lock
  // taken and let go again) follows every page.
  long long total = -1;
  try {
    total = count_products();
  } catch (const std::exception& e) {
    logger()->warn("统计商品总数失败：{}", e.what());
  }
  after_commit([this, total] {
    if (!on_totals_) return;
    try {
      on_totals_(total);
    } catch (const std::exception& e) {
      logger()->warn("进度回调失败：{}", e.what());
    }
  });
  return inserted;
}

}  // namespace sg::core
