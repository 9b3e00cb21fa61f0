/*
 * Loads what the result view shows and returns it as plain structs, turning exceptions into an
 * error text. A result file passes through Utf8RepairBuf into core::CsvReader, so the parser sees
 * only repaired UTF-8, and load_csv_preview counts the rows while keeping the first few. Failed
 * stores come from core::StoreRepo and are copied into Qt types. Both loads work only on their
 * arguments and locals, so they can run off the GUI thread.
 */
#include "gui/result_files.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <optional>
#include <streambuf>
#include <system_error>

#include "core/base/config.h"
#include "core/base/config_loader.h"
#include "core/base/shared_file.h"
#include "core/base/text.h"
#include "core/store/exporter.h"
#include "core/store/storage.h"
#include "gui/qt_text.h"

namespace sg::gui {
namespace fs = std::filesystem;

namespace {

// Picks the prefix by dynamic type. A filesystem_error derives from system_error, so the directory
// case in load_csv_preview reads "OSError: ...".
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
  // The run may replace the file while it is read here: it is opened shared.
  explicit Utf8RepairBuf(const fs::path& path) : source_(path), file_(&source_) {
    file_.exceptions(std::ios::badbit);  // a read error keeps its own cause
  }

 protected:
  // Refills in turns: carry_ goes to the front of raw_, the file's next chunk behind it, an
  // unfinished tail back to carry_, and the repaired rest to out_. The loop repeats when a read
  // yields only such a tail and out_ stays empty.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (out_.empty()) {
      if (at_end_) return traits_type::eof();
      raw_.resize(carry_.size() + kChunk);
      std::memcpy(raw_.data(), carry_.data(), carry_.size());
      file_.read(raw_.data() + carry_.size(), kChunk);
      const std::size_t got = carry_.size() + static_cast<std::size_t>(file_.gcount());
      raw_.resize(got);
      at_end_ = file_.gcount() == 0 || file_.eof();
      // At the end no more bytes can complete a sequence, so nothing is held back and a cut one is
      // repaired as invalid.
      const std::size_t keep = at_end_ ? 0 : incomplete_tail(raw_);
      carry_.assign(raw_.end() - static_cast<std::ptrdiff_t>(keep), raw_.end());
      raw_.resize(got - keep);
      out_ = core::text::sanitize_utf8(raw_);
    }
    // The get area points into buffer_, so buffer_ is replaced only here, once it has been read to
    // its end.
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
      // For a tail E4 B8, B8 is skipped and E4 is found at back = 2 with need = 3, so two bytes
      // wait. For E4 B8 AD, need equals back and nothing waits.
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back ? back : 0;
    }
    // Three continuation bytes in a row cannot belong to an unfinished sequence, as the longest
    // has one lead byte and three of these.
    return 0;
  }

  static constexpr std::streamsize kChunk = 64 * 1024;
  // Declared before file_, which is constructed on its address.
  core::SharedInputFile source_;
  std::istream file_;
  std::string raw_, carry_, out_, buffer_;
  bool at_end_ = false;
};

bool all_blank(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return core::text::strip(c).empty(); });
}

QStringList to_qt(const std::vector<std::string>& cells) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(cells.size()));
  for (const std::string& c : cells) out << qt(c);
  return out;
}

}  // namespace

ResultPaths read_result_paths(const fs::path& config_path) {
  core::HarvestConfig settings;
  try {
    settings = core::to_harvest_config(core::load(config_path));
  } catch (const std::exception&) {
    // The defaults stand.
  }
  // An empty path names no database to show: the default's stands in for it.
  if (settings.db_path.empty()) settings.db_path = std::string(core::DEFAULT_DB_PATH);
  return {settings.result_csv_pattern(), settings.resolved_db_path()};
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
    std::istream in(&buf);
    // A stream swallows an exception from its buffer and only sets badbit. With badbit in the mask
    // it is thrown on, so a read error does not pass for the end of the file.
    in.exceptions(std::ios::badbit);
    core::CsvReader reader(in, core::platform::path_to_utf8(path));
    result.headers = to_qt(reader.header());
    while (std::optional<std::vector<std::string>> cells = reader.next_cells()) {
      if (cells->empty() || all_blank(*cells)) continue;
      ++result.total;
      // Rows past the limit are still parsed and counted: 1200 data rows with a limit of 500 give
      // total 1200 and 500 kept rows.
      if (static_cast<int>(result.rows.size()) < max_rows) result.rows.push_back(to_qt(*cells));
    }
    result.ok = true;
  } catch (const std::exception& e) {
    // Drops the rows read before the failure, so a failed result never carries half a preview.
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
    // A database that does not exist counts as a successful load with no rows; db_missing lets a
    // caller tell it from an empty one.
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
