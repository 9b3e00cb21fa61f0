#include "gui/result_files.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <istream>
#include <optional>
#include <streambuf>
#include <system_error>

#include "core/base/config.h"
#include "core/base/config_loader.h"
#include "core/base/text.h"
#include "core/store/exporter.h"
#include "core/store/side_files.h"
#include "core/store/storage.h"
#include "gui/qt_text.h"

namespace sg::gui {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStamp = "{stamp}";

QString error_text(const std::exception& e) {
  const char* kind = "Error";
  if (dynamic_cast<const std::system_error*>(&e)) kind = "OSError";
  else if (dynamic_cast<const core::DatabaseError*>(&e)) kind = "DatabaseError";
  else if (dynamic_cast<const core::text::DecodeError*>(&e)) kind = "UnicodeDecodeError";
  return QString("%1: %2").arg(kind, qt(e.what()));
}

// Reads a file as UTF-8 for a reader that must see valid UTF-8: every
// invalid sequence becomes U+FFFD, chunk by chunk (a sequence cut by a
// chunk's end waits for the next chunk).
class Utf8RepairBuf : public std::streambuf {
 public:
  explicit Utf8RepairBuf(const fs::path& path) : file_(path, std::ios::binary) {}
  bool is_open() const { return file_.is_open(); }
  bool failed() const { return file_.bad(); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (out_.empty()) {
      if (at_end_) return traits_type::eof();
      raw_.resize(carry_.size() + kChunk);
      std::memcpy(raw_.data(), carry_.data(), carry_.size());
      file_.read(raw_.data() + carry_.size(), kChunk);
      if (file_.bad()) throw std::system_error(errno ? errno : EIO, std::generic_category(), "read failed");
      const std::size_t got = carry_.size() + static_cast<std::size_t>(file_.gcount());
      raw_.resize(got);
      at_end_ = file_.gcount() == 0 || file_.eof();
      const std::size_t keep = at_end_ ? 0 : incomplete_tail(raw_);
      carry_.assign(raw_.end() - static_cast<std::ptrdiff_t>(keep), raw_.end());
      raw_.resize(got - keep);
      out_ = core::text::sanitize_utf8(raw_);
    }
    buffer_.swap(out_);
    out_.clear();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Bytes at the end that start a sequence longer than what follows them.
  static std::size_t incomplete_tail(const std::string& s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const auto c = static_cast<unsigned char>(s[s.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back ? back : 0;
    }
    return 0;
  }

  static constexpr std::streamsize kChunk = 64 * 1024;
  std::ifstream file_;
  std::string raw_, carry_, out_, buffer_;
  bool at_end_ = false;
};

bool all_blank(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(),
                     [](const std::string& c) { return core::text::strip(c).empty(); });
}

QStringList to_qt(const std::vector<std::string>& cells) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(cells.size()));
  for (const std::string& c : cells) out << qt(c);
  return out;
}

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
  name = core::text::to_lower_ascii(name);
  for (std::string& p : parts) p = core::text::to_lower_ascii(p);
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

ResultPaths read_result_paths(const fs::path& config_path) {
  core::HarvestConfig settings;
  try {
    settings = core::to_harvest_config(core::load(config_path));
  } catch (const std::exception&) {
    // The defaults stand.
  }
  // An empty path names no file to show: the default's stands in for it.
  if (settings.out_csv.empty()) settings.out_csv = std::string(core::DEFAULT_OUT_CSV);
  if (settings.db_path.empty()) settings.db_path = std::string(core::DEFAULT_DB_PATH);
  return {settings.resolved_csv_path(), settings.resolved_db_path()};
}

fs::path newest_csv_for(const fs::path& pattern) {
  const std::string name = pattern.filename().string();
  if (pattern.string().find(kStamp) == std::string::npos) return pattern;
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
    if (!it->is_regular_file(type_ec) || core::is_side_file(it->path()) ||
        !matches(it->path().filename().string(), parts))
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

CsvPreview load_csv_preview(const fs::path& path, int max_rows) {
  CsvPreview result;
  result.path = path;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    result.error = "not_found";
    return result;
  }
  try {
    if (fs::is_directory(path, ec))
      throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::is_a_directory));
    Utf8RepairBuf buf(path);
    if (!buf.is_open())
      throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    core::CsvReader reader(in, path.string());
    result.headers = to_qt(reader.header());
    while (std::optional<std::vector<std::string>> cells = reader.next_cells()) {
      if (cells->empty() || all_blank(*cells)) continue;
      ++result.total;
      if (static_cast<int>(result.rows.size()) < max_rows) result.rows.push_back(to_qt(*cells));
    }
    result.ok = true;
  } catch (const std::exception& e) {
    result = CsvPreview{};
    result.path = path;
    result.error = error_text(e);
  }
  return result;
}

FailedStores load_failed_stores(const fs::path& db_path) {
  FailedStores result;
  std::error_code ec;
  if (!fs::exists(db_path, ec)) {
    result.ok = true;
    result.db_missing = true;
    return result;
  }
  try {
    for (const core::StoreState& store : core::StoreRepo::read_failed_stores(db_path, FAILED_STORES_BUSY_TIMEOUT)) {
      result.rows.push_back({qt(store.url), qt(store.note), store.pages_done, store.parsed_total, store.kept_total,
                             qt(store.updated_at)});
    }
    result.ok = true;
  } catch (const std::exception& e) {
    result = FailedStores{};
    result.error = error_text(e);
  }
  return result;
}

}  // namespace sg::gui
