// The files written beside a run's result file, for spreadsheets: the store
// report ("报告_" + the result file's name) and the products the run saw
// first ("新品_" + the result file's name, in the result file's format).
// Neither is ever a result file: whoever looks for result files skips names
// that begin with one of the prefixes (is_side_file).
#ifndef SG_CORE_STORE_SIDE_FILES_H_
#define SG_CORE_STORE_SIDE_FILES_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/storage.h"

namespace sg::core {

inline constexpr std::string_view REPORT_FILE_PREFIX = "报告_";
inline constexpr std::string_view NEW_PRODUCTS_FILE_PREFIX = "新品_";
inline constexpr std::array<std::string_view, 2> SIDE_FILE_PREFIXES = {REPORT_FILE_PREFIX, NEW_PRODUCTS_FILE_PREFIX};

// True for a file whose name begins with one of the prefixes.
bool is_side_file(const std::filesystem::path& file);
// `result_csv` with `prefix` in front of its file name.
std::filesystem::path side_file_path(const std::filesystem::path& result_csv, std::string_view prefix);

struct SideFiles {
  std::filesystem::path report_path;
  std::filesystem::path new_products_path;  // written only when new_products holds any
  NewProducts new_products;
  std::string error;  // why writing failed; empty when both were written
};

// Writes both files beside `result_csv` from the run of `repo`, each replaced
// whole: the report of the run's stores, and the run's new products (with
// none, a file of that name left from before is removed). Never throws:
// a failure is logged as one warning and returned in `error`. At the run's
// end (`run_end`) the new products are told in the log as well.
SideFiles write_side_files(StoreRepo& repo, const std::filesystem::path& result_csv, bool run_end);

}  // namespace sg::core

#endif  // SG_CORE_STORE_SIDE_FILES_H_
