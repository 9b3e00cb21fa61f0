#include "core/base/result_names.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/os_text.h"
#include "core/base/text.h"

namespace sg::core {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStamp = "{stamp}";

std::vector<std::string> split_on_stamp(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = name.find(kStamp, from)) != std::string::npos; from = at + kStamp.size())
    parts.push_back(name.substr(from, at - from));
  parts.push_back(name.substr(from));
  return parts;
}

// A name against the pattern's literal parts, "*" between them.
bool matches(std::string name, std::vector<std::string> parts) {
#ifdef _WIN32
  name = text::to_lower_ascii(name);
  for (std::string& p : parts) p = text::to_lower_ascii(p);
#endif
  if (!name.starts_with(parts.front())) return false;
  std::size_t pos = parts.front().size();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const std::size_t at = name.find(parts[i], pos);
    if (at == std::string::npos) return false;
    pos = at + parts[i].size();
  }
  return name.size() >= pos + parts.back().size() && name.ends_with(parts.back());
}

}  // namespace

bool is_side_file(const std::filesystem::path& file) {
  // Compared as UTF-8 whatever the platform's own encoding of names.
  const std::string name = platform::path_to_utf8(file.filename());
  for (std::string_view prefix : SIDE_FILE_PREFIXES)
    if (std::string_view(name).substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::filesystem::path side_file_path(const std::filesystem::path& result_csv, std::string_view prefix) {
  std::u8string name(prefix.begin(), prefix.end());
  name += result_csv.filename().u8string();
  return result_csv.parent_path() / std::filesystem::path(name);
}

fs::path newest_result_file(const fs::path& pattern) {
  const std::string name = platform::path_to_utf8(pattern.filename());
  if (platform::path_to_utf8(pattern).find(kStamp) == std::string::npos) return pattern;
  if (name.find(kStamp) == std::string::npos) return pattern;  // a stamp in a folder's name
  const std::vector<std::string> parts = split_on_stamp(name);
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  std::error_code ec;
  fs::directory_iterator it(pattern.parent_path(), ec);
  if (ec) return pattern;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // The report and new-product files beside a result file match a loose
    // pattern ("{stamp}.csv") too, but are never result files.
    if (!it->is_regular_file(type_ec) || is_side_file(it->path()) ||
        !matches(platform::path_to_utf8(it->path().filename()), parts))
      continue;
    std::error_code time_ec;
    const fs::file_time_type t = fs::last_write_time(it->path(), time_ec);
    const std::optional<fs::file_time_type> time = time_ec ? std::nullopt : std::optional(t);
    // A file whose time cannot be read counts as older than all others.
    const bool newer = !best || (time && (!best_time || *time > *best_time));
    if (newer) {
      best = it->path();
      best_time = time;
    }
  }
  return best.value_or(pattern);
}

}  // namespace sg::core
