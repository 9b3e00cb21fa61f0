/*
 * Turns the current run's database rows into two CSV files next to the result file. The report is
 * written first, then the new products are fetched; that list decides whether the second file is
 * written or removed, and it is also handed back to the caller. One try block spans these steps,
 * so a failure skips the later ones and the closing log summary.
 */
#include "core/store/side_files.h"

#include <exception>
#include <vector>

#include "core/base/logging.h"
#include "core/store/exporter.h"
#include "core/store/store_report.h"

namespace sg::core {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = get_logger("side_files");
  return instance;
}

// Copies the UTF-8 bytes into a plain string, the form the log messages take.
std::string path_text(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

void write_report(StoreRepo& repo, const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  for (const RunStoreRow& row : repo.list_run_stores(repo.run_id())) {
    const auto cells = report_cells(row);
    rows.emplace_back(cells.begin(), cells.end());
  }
  write_table_csv(std::vector<std::string>(REPORT_HEADERS.begin(), REPORT_HEADERS.end()), rows, path);
}

void tell_new_products(const SideFiles& files) {
  const std::size_t count = files.new_products.products.size();
  if (count == 0) {
    logger()->info("本轮没有新品");
    return;
  }
  logger()->info("本轮新品 {} 条（此前各轮都没见过），已另存：{}", count, path_text(files.new_products_path));
  // Stores without any earlier history are named here, because all their products count as new.
  for (const auto& store : files.new_products.first_harvests)
    logger()->info("  {}：首次采集，{} 条全部算作新品", store.store_url, store.count);
}

}  // namespace

SideFiles write_side_files(StoreRepo& repo, const std::filesystem::path& result_csv, bool run_end) {
  SideFiles files;
  files.report_path = side_file_path(result_csv, REPORT_FILE_PREFIX);
  files.new_products_path = side_file_path(result_csv, NEW_PRODUCTS_FILE_PREFIX);
  try {
    write_report(repo, files.report_path);
    files.new_products = repo.new_products();
    if (!files.new_products.products.empty()) {
      write_csv(files.new_products.products, files.new_products_path);
    } else {
      // A fixed result name serves every run: what an earlier run saw first
      // must not pass for this run's.
      std::filesystem::remove(files.new_products_path);
    }
  } catch (const std::exception& e) {
    // Both paths were set before the try, so the caller gets them with the error too.
    files.error = e.what();
    logger()->warn("另存店铺报告/新品文件失败（不影响结果文件）：{}", files.error);
    return files;
  }
  if (run_end) tell_new_products(files);
  return files;
}

}  // namespace sg::core
