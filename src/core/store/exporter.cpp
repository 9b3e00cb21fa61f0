#include "core/store/exporter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <istream>
#include <limits>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/base/shared_file.h"
#include "core/base/text.h"

namespace sg::core {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kFlushSize = 1 << 20;

constexpr unsigned kNeedsQuotes = 1;
constexpr unsigned kHasQuote = 2;
// What each byte asks of a cell: ",", "\n", "\r" enclosing quotes; '"' the
// quotes and doubling.
constexpr std::array<unsigned char, 256> kCellClass = [] {
  std::array<unsigned char, 256> t{};
  t[','] = t['\n'] = t['\r'] = kNeedsQuotes;
  t['"'] = kNeedsQuotes | kHasQuote;
  return t;
}();

// True when a spreadsheet would take the text, after its leading white
// space, for a formula.
bool looks_like_formula(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The common case, a visible ASCII character, without decoding.
    if (c > 0x20 && c < 0x80) return c == '=' || c == '+' || c == '-' || c == '@';
    const char32_t cp = text::decode(s, i);
    if (!text::is_space(cp)) return false;
  }
  return false;
}

void append_cell(std::string& out, std::string_view value) {
  // One branch-free pass: cells are short, so a call per searched
  // character would cost more than the search.
  unsigned flags = 0;
  for (char c : value) flags |= kCellClass[static_cast<unsigned char>(c)];
  const bool has_quote = flags & kHasQuote;
  const bool quote = flags != 0;
  if (quote) out += '"';
  if (looks_like_formula(value)) out += '\'';
  if (!has_quote) {
    out += value;
  } else {
    for (std::size_t at; (at = value.find('"')) != std::string_view::npos;) {
      out.append(value.data(), at + 1);
      out += '"';
      value.remove_prefix(at + 1);
    }
    out += value;
  }
  if (quote) out += '"';
}

template <typename Cells>
void append_line(std::string& out, const Cells& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out += ',';
    first = false;
    append_cell(out, cell);
  }
  out += '\n';
}

[[noreturn]] void throw_os_error(const char* what, const std::filesystem::path& path, std::error_code ec) {
  throw std::filesystem::filesystem_error(what, path, ec);
}

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path) {
  // Streams do not always leave errno set; an unknown cause reads as EIO.
  throw_os_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
}

#ifdef _WIN32
using NativeFd = int;
int current_pid() { return _getpid(); }
NativeFd open_exclusive(const std::filesystem::path& p) {
  return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
bool write_some(NativeFd fd, const char* data, std::size_t n, std::size_t& written) {
  const int r = _write(fd, data, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
  if (r < 0) return false;
  written = static_cast<std::size_t>(r);
  return true;
}
bool sync_file(NativeFd fd) { return _commit(fd) == 0; }
void close_file(NativeFd fd) { _close(fd); }
void copy_mode(NativeFd, const std::filesystem::path&) {}
// A program holding the file open without sharing its writing (a
// spreadsheet) makes this fail with a sharing violation.
NativeFd open_append(const std::filesystem::path& p) { return _wopen(p.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY); }
long long file_length(NativeFd fd) { return _lseeki64(fd, 0, SEEK_END); }
void truncate_file(NativeFd fd, std::uintmax_t size) { _chsize_s(fd, static_cast<long long>(size)); }
// Replaces `to` the POSIX way (Windows 10 1809 and later, on NTFS): a reader
// that shares deleting (our own preview) keeps its old file and does not stop
// the replace. False with the error set where the system lacks it.
bool replace_posix_way(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  std::error_code ec;
  const std::wstring target = std::filesystem::absolute(to, ec).wstring();
  if (ec) return false;
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = kReplaceIfExists | kPosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  const BOOL ok = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
  const DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return ok;
}

// A spreadsheet holding the result file open makes this fail (access denied
// or a sharing violation): the file is held. Where the POSIX way is missing,
// a reader of our own holds the file too, for the moment it reads: the
// replace is tried again for a little while before the file counts as held.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (replace_posix_way(from, to)) return;
  constexpr int kTries = 25;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held || attempt == kTries)
      throw ResultFileHeld("cannot replace the result file", to,
                           std::error_code(static_cast<int>(error), std::system_category()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
void sync_dir(const std::filesystem::path&) {}
#else
using NativeFd = int;
int current_pid() { return static_cast<int>(::getpid()); }
NativeFd open_exclusive(const std::filesystem::path& p) {
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
bool write_some(NativeFd fd, const char* data, std::size_t n, std::size_t& written) {
  const ssize_t r = ::write(fd, data, n);
  if (r < 0) return errno == EINTR ? (written = 0, true) : false;
  written = static_cast<std::size_t>(r);
  return true;
}
bool sync_file(NativeFd fd) { return ::fsync(fd) == 0; }
void close_file(NativeFd fd) { ::close(fd); }
// The new file takes over the old one's permissions, as an in-place rewrite
// would have kept them.
void copy_mode(NativeFd fd, const std::filesystem::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
}
NativeFd open_append(const std::filesystem::path& p) { return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); }
long long file_length(NativeFd fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_END)); }
void truncate_file(NativeFd fd, std::uintmax_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return;  // the caller's error is the one told
}
// The new content sits beside the file, so whatever stops the rename is the
// file itself (a folder in its place, an immutable file, a mount point).
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw ResultFileHeld("cannot replace the result file", to,
                         std::error_code(errno ? errno : EIO, std::generic_category()));
  }
}
// Makes the rename itself survive a power loss.
void sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

// Writes all of `data`, however many calls that takes.
void write_all(NativeFd fd, std::string_view data, const std::filesystem::path& target) {
  while (!data.empty()) {
    std::size_t n = 0;
    if (!write_some(fd, data.data(), data.size(), n)) throw_errno("cannot write the result file", target);
    data.remove_prefix(n);
  }
}

// The file a result path stands for. A symbolic link is followed (a chain of
// them too, a relative one from its own folder), so that the new content
// replaces the file it names and the link stays a link.
std::filesystem::path link_target(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;
  std::filesystem::path target = path;
  for (int hops = 0; std::filesystem::is_symlink(target); ++hops) {
    if (hops == kMaxLinks) {
      throw_os_error("cannot follow the result file's link", path,
                     std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const std::filesystem::path next = std::filesystem::read_symlink(target);
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// A hidden, uniquely named file beside the result file. Unless committed it
// is removed again when it goes out of scope.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) : target_(target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = target.parent_path();
    for (int attempt = 0;; ++attempt) {
      std::filesystem::path name(".");
      name += target.filename().native();
      name += "." + std::to_string(current_pid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
      path_ = dir / name;
      fd_ = open_exclusive(path_);
      if (fd_ >= 0) break;
      // A name left behind by an earlier process with the same id: next one.
      if (errno != EEXIST || attempt >= 100) throw_errno("cannot create the result file", target_);
    }
    copy_mode(fd_, target);
  }
  ~TempFile() {
    if (fd_ >= 0) close_file(fd_);
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(std::string_view data) { write_all(fd_, data, target_); }

  // Flushes the content to disk, then puts it in the result file's place.
  void commit() {
    if (!sync_file(fd_)) throw_errno("cannot write the result file", target_);
    close_file(fd_);
    fd_ = -1;
    replace_file(path_, target_);
    committed_ = true;
    sync_dir(target_.parent_path());
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  NativeFd fd_ = -1;
  bool committed_ = false;
};

// The result file opened for adding lines at its end; closed when it goes
// out of scope.
class AppendFile {
 public:
  // Not opened (open() false) when the file cannot be opened for writing.
  explicit AppendFile(const std::filesystem::path& target) : target_(target), fd_(open_append(target)) {}
  ~AppendFile() {
    if (fd_ >= 0) close_file(fd_);
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool open() const { return fd_ >= 0; }
  long long length() const { return file_length(fd_); }

  void write(std::string_view data) { write_all(fd_, data, target_); }
  void truncate(std::uintmax_t size) { truncate_file(fd_, size); }

 private:
  std::filesystem::path target_;
  NativeFd fd_ = -1;
};

// Writes the products' lines to `file` in slices of about kFlushSize, after
// whatever `buffer` holds already; returns the number of lines.
template <typename File>
std::size_t write_rows(File& file, std::string& buffer, const std::vector<Product>& products) {
  buffer.reserve(kFlushSize + 64 * 1024);
  std::size_t rows = 0;
  for (const Product& p : products) {
    append_line(buffer, std::array<std::string_view, 8>{p.title, p.category, p.discountPrice, p.originalPrice, p.sold,
                                                        p.shipping, p.link, p.image});
    ++rows;
    if (buffer.size() >= kFlushSize) {
      file.write(buffer);
      buffer.clear();
    }
  }
  file.write(buffer);
  buffer.clear();
  return rows;
}

}  // namespace

std::string escape_csv_cell(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 3);
  append_cell(out, value);
  return out;
}

std::array<std::string, 8> product_to_row(const Product& product) {
  std::array<std::string, 8> row;
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = product.field(i);
  return row;
}

std::size_t write_csv(const std::vector<Product>& products, const std::filesystem::path& out_path) {
  return rewrite_csv(products, out_path).rows;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  FileStamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  stamp.modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

namespace {

// Stamps the file just written; one that is gone again at once (someone
// removed it) gets a stamp no file matches, so the next export rewrites it.
FileStamp stamp_after_write(const std::filesystem::path& target) {
  return stamp_of(target).value_or(FileStamp{static_cast<std::uintmax_t>(-1), {}});
}

}  // namespace

CsvWritten rewrite_csv(const std::vector<Product>& products, const std::filesystem::path& out_path) {
  const std::filesystem::path target = link_target(out_path);
  const std::filesystem::path dir = target.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir)) std::filesystem::create_directories(dir);

  TempFile file(target);
  std::string buffer(kUtf8Bom);
  append_line(buffer, CSV_HEADERS);
  CsvWritten written;
  written.rows = write_rows(file, buffer, products);
  file.commit();
  written.stamp = stamp_after_write(target);
  return written;
}

std::optional<FileStamp> append_csv(const std::vector<Product>& products, const std::filesystem::path& out_path,
                                    const FileStamp& written) {
  const std::filesystem::path target = link_target(out_path);
  if (stamp_of(target) != written) return std::nullopt;
  if (products.empty()) return written;
  AppendFile file(target);
  // Checked again on the open file: it may have changed since it was looked at.
  if (!file.open() || file.length() != static_cast<long long>(written.size)) return std::nullopt;
  std::string buffer;
  try {
    write_rows(file, buffer, products);
  } catch (...) {
    file.truncate(written.size);
    throw;
  }
  return stamp_after_write(target);
}

std::size_t write_table_csv(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                            const std::filesystem::path& out_path) {
  const std::filesystem::path target = link_target(out_path);
  const std::filesystem::path dir = target.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir)) std::filesystem::create_directories(dir);

  TempFile file(target);
  std::string buffer(kUtf8Bom);
  append_line(buffer, headers);
  for (const auto& row : rows) append_line(buffer, row);
  file.write(buffer);
  file.commit();
  return rows.size();
}

// ---- Reading ----------------------------------------------------------------------

namespace {

// The length of a UTF-8 sequence by its lead byte; 0 for a byte that cannot
// lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Bytes at the end of `s` that begin a sequence the next chunk may complete.
std::size_t incomplete_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t len = sequence_length(c);
    return len > back ? back : 0;
  }
  return 0;
}

}  // namespace

// Standard CSV as a state machine fed chunk by chunk: "," between cells,
// double-quote quoting with "" for a quote, line breaks ("\n", "\r\n", "\r")
// inside quotes kept, blank lines skipped, text after a closing quote kept,
// a cell open at the end of the input ended there.
struct CsvReader::Parser {
  std::deque<std::vector<std::string>> rows;  // complete rows not yet taken
  std::vector<std::string> row;
  std::string cell;
  bool at_cell_start = true;
  bool line_has_content = false;
  bool in_quotes = false;
  bool quote_in_quotes = false;  // a quote inside quotes: closing, or the first of ""
  bool skip_lf = false;          // a "\r" ended the line: a "\n" right after belongs to it

  std::string pending;     // bytes held back for the next chunk (an incomplete character)
  std::size_t offset = 0;  // file position of the next byte to validate
  bool at_file_start = true;

  void end_line() {
    if (line_has_content) {
      row.push_back(std::move(cell));
      rows.push_back(std::move(row));
    }
    row.clear();
    cell.clear();
    at_cell_start = true;
    line_has_content = false;
  }

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (skip_lf) {
        skip_lf = false;
        if (c == '\n') continue;
      }
      if (in_quotes) {
        if (quote_in_quotes) {
          quote_in_quotes = false;
          if (c == '"') {
            cell += '"';
            continue;
          }
          in_quotes = false;  // that quote closed the cell; `c` follows it
        } else if (c == '"') {
          quote_in_quotes = true;
          continue;
        } else {
          // A run of plain characters at once.
          const std::size_t end = std::min(s.find('"', i), s.size());
          cell.append(s.data() + i, end - i);
          i = end - 1;
          continue;
        }
      }
      if (c == '"' && at_cell_start) {
        at_cell_start = false;
        line_has_content = true;
        in_quotes = true;
      } else if (c == ',') {
        row.push_back(std::move(cell));
        cell.clear();
        at_cell_start = true;
        line_has_content = true;
      } else if (c == '\n' || c == '\r') {
        end_line();
        skip_lf = c == '\r';
      } else {
        cell += c;
        at_cell_start = false;
        line_has_content = true;
      }
    }
  }

  void finish() {
    in_quotes = quote_in_quotes = false;
    end_line();
  }
};

CsvReader::CsvReader(const std::filesystem::path& path) : parser_(std::make_unique<Parser>()) {
  const std::u8string name = path.u8string();
  name_.assign(name.begin(), name.end());
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;  // reads as empty
  // The run may replace the file while it is read here: the open shares it.
  try {
    owned_buf_ = std::make_unique<SharedInputFile>(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw_os_error("cannot read the result file", path, e.code());
  }
  owned_ = std::make_unique<std::istream>(owned_buf_.get());
  owned_->exceptions(std::ios::badbit);  // a read error keeps its own cause
  in_ = owned_.get();
}

CsvReader::CsvReader(std::istream& in, std::string name, std::size_t chunk_bytes)
    : in_(&in),
      name_(std::move(name)),
      chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)),
      parser_(std::make_unique<Parser>()) {}

CsvReader::~CsvReader() = default;

bool CsvReader::fill() {
  Parser& p = *parser_;
  if (!in_) return false;
  std::string chunk = std::move(p.pending);
  p.pending.clear();
  const std::size_t held = chunk.size();
  chunk.resize(held + chunk_bytes_);
  in_->read(chunk.data() + held, static_cast<std::streamsize>(chunk_bytes_));
  const std::size_t got = static_cast<std::size_t>(in_->gcount());
  if (in_->bad()) throw_errno("cannot read the result file", name_);
  chunk.resize(held + got);
  const bool at_end = got == 0 || in_->eof();

  std::string_view data = chunk;
  if (!at_end) {
    const std::size_t tail = incomplete_tail(data);
    p.pending.assign(data.substr(data.size() - tail));
    data.remove_suffix(tail);
  }
  const std::size_t bad = text::find_invalid_utf8(data);
  if (bad != std::string_view::npos) {
    char detail[96];
    std::snprintf(detail, sizeof detail, ": 'utf-8' codec can't decode byte 0x%02x in position %zu",
                  static_cast<unsigned char>(data[bad]), p.offset + bad);
    throw text::DecodeError(name_ + detail);
  }
  p.offset += data.size();
  if (p.at_file_start && !data.empty()) {
    // The mark is only ever at the very start of the file (and, being one
    // character, never split: an incomplete character waits for the next read).
    p.at_file_start = false;
    if (text::starts_with(data, kUtf8Bom)) data.remove_prefix(kUtf8Bom.size());
  }
  p.feed(data);
  if (at_end) {
    p.finish();
    in_ = nullptr;
  }
  return true;
}

std::optional<std::vector<std::string>> CsvReader::next_cells() {
  Parser& p = *parser_;
  while (p.rows.empty()) {
    if (!fill()) return std::nullopt;
  }
  std::vector<std::string> cells = std::move(p.rows.front());
  p.rows.pop_front();
  return cells;
}

const std::vector<std::string>& CsvReader::header() {
  if (!header_) header_ = next_cells().value_or(std::vector<std::string>{});
  return *header_;
}

CsvRow CsvReader::keyed(std::vector<std::string> cells) const {
  CsvRow row;
  for (std::size_t i = 0; i < header_->size(); ++i)
    row[(*header_)[i]] = i < cells.size() ? std::move(cells[i]) : std::string();
  return row;
}

std::optional<CsvRow> CsvReader::next() {
  header();
  auto cells = next_cells();
  if (!cells) return std::nullopt;
  return keyed(std::move(*cells));
}

std::vector<CsvRow> read_csv(const std::filesystem::path& path) {
  return read_csv_head(path, std::numeric_limits<std::size_t>::max());
}

std::vector<CsvRow> read_csv_head(const std::filesystem::path& path, std::size_t max_rows) {
  CsvReader reader(path);
  std::vector<CsvRow> out;
  while (out.size() < max_rows) {
    auto row = reader.next();
    if (!row) break;
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace sg::core
