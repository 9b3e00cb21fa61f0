/*
 * Keeps a run's CSV in step with the products in its database, appending where it can and
 * rewriting whole where it can't. An update fetches the products after last_row_ and appends them
 * if the file still matches the stamp in left_. Without a stamp or a match, everything is read
 * again from row 0, and stamp, last row and count are set anew.
 */
#include "core/store/run_result_file.h"

#include <string>
#include <system_error>
#include <utility>

namespace sg::core {

std::size_t RunResultFile::update(StoreRepo& repo) {
  if (left_) {
    ProductsSince added = repo.products_since(last_row_);
    std::optional<FileStamp> now;
    try {
      now = append_csv(added.products, path_, *left_);
    } catch (...) {
      left_.reset();  // a part may have stayed: rewrite next time
      throw;
    }
    if (now) {
      left_ = *now;
      last_row_ = added.last_row;
      rows_ += added.products.size();
      return rows_;
    }
  }
  return rewrite(repo);
}

std::size_t RunResultFile::rewrite(StoreRepo& repo) { return rewrite_to(repo, path_); }

std::size_t RunResultFile::rewrite_beside(StoreRepo& repo) {
  const std::filesystem::path beside = beside_name(path_);
  const std::size_t rows = rewrite_to(repo, beside);
  // Switched only once the write has succeeded; if it throws, later updates still go to the old
  // path.
  path_ = beside;
  return rows;
}

std::size_t RunResultFile::rewrite_to(StoreRepo& repo, const std::filesystem::path& path) {
  ProductsSince all = repo.products_since(0);
  const CsvWritten written = rewrite_csv(all.products, path);
  left_ = written.stamp;
  last_row_ = all.last_row;
  rows_ = written.rows;
  return rows_;
}

std::filesystem::path beside_name(const std::filesystem::path& path) {
  constexpr int kMaxTries = 1000;
  const std::filesystem::path stem = path.stem();
  const std::filesystem::path extension = path.extension();
  for (int n = 2; n <= kMaxTries; ++n) {
    std::filesystem::path name = stem;
    name += "_" + std::to_string(n);
    name += extension;
    const std::filesystem::path candidate = path.parent_path() / name;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken. For run.csv
    // with run_2.csv present, this returns run_3.csv.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
  throw std::filesystem::filesystem_error("no free name beside the result file", path,
                                          std::make_error_code(std::errc::file_exists));
}

}  // namespace sg::core
