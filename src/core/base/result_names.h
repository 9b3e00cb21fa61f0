// The names of a run's result files: the files written beside a result file
// for spreadsheets (the store report, "报告_" + the result file's name, and
// the products the run saw first, "新品_" + the result file's name), and
// which file of a result pattern is the newest. A side file is never a
// result file: whoever looks for result files skips names that begin with
// one of the prefixes (is_side_file).
#ifndef SG_CORE_BASE_RESULT_NAMES_H_
#define SG_CORE_BASE_RESULT_NAMES_H_

#include <array>
#include <filesystem>
#include <string_view>

namespace sg::core {

inline constexpr std::string_view REPORT_FILE_PREFIX = "报告_";
inline constexpr std::string_view NEW_PRODUCTS_FILE_PREFIX = "新品_";
inline constexpr std::array<std::string_view, 2> SIDE_FILE_PREFIXES = {REPORT_FILE_PREFIX, NEW_PRODUCTS_FILE_PREFIX};

// True for a file whose name begins with one of the prefixes.
bool is_side_file(const std::filesystem::path& file);
// `result_csv` with `prefix` in front of its file name.
std::filesystem::path side_file_path(const std::filesystem::path& result_csv, std::string_view prefix);

// The newest file of a result pattern: a path without "{stamp}" as it is;
// else the regular file in the pattern's folder whose name matches (each
// "{stamp}" any run of characters; without regard to case on Windows) with
// the latest modification time, the first in directory order among equal
// times; the pattern itself when the folder is missing or unreadable or
// nothing matches. Side files never count.
std::filesystem::path newest_result_file(const std::filesystem::path& pattern);

}  // namespace sg::core

#endif  // SG_CORE_BASE_RESULT_NAMES_H_
