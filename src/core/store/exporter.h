// The result file: one CSV per harvest run, UTF-8 with a byte-order mark (so
// that a spreadsheet opened by double click shows the Chinese headers), the
// eight Product columns under CSV_HEADERS, every line ending in a single "\n".
//
// Cells are formula-guarded: a cell that starts (after any white space) with
// "=", "+", "-" or "@" gets an apostrophe in front, so that a spreadsheet
// shows it as text instead of running it. The apostrophe stays in the file.
#ifndef SG_CORE_STORE_EXPORTER_H_
#define SG_CORE_STORE_EXPORTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/product.h"

namespace sg::core {

// One cell as it stands in the file: formula-guarded, double quotes doubled,
// enclosed in double quotes when it holds a comma, a double quote or a line
// break (line breaks stay as they are).
std::string escape_csv_cell(std::string_view value);

// The eight cell texts of a product, in PRODUCT_FIELDS order (unescaped).
std::array<std::string, 8> product_to_row(const Product& product);

// Writes the header line and one line per product, in the order given, and
// returns the number of product lines. Missing directories are created. The
// file is replaced as a whole: the content goes to a temporary file in the
// same folder, is flushed to disk, and only then takes the result file's
// place, so a crash, a kill or a full disk leaves the old complete file (and
// at worst a hidden ".<name>.*.tmp" beside it), never a partial one. A path
// that is a symbolic link stays one: the file it names is replaced. Errors
// are thrown as std::filesystem::filesystem_error: ResultFileHeld when the
// file itself cannot be replaced, another kind when the folder cannot take
// the content (a full disk, a folder that cannot be written).
std::size_t write_csv(const std::vector<Product>& products, const std::filesystem::path& out_path);

// The result file cannot be replaced or added to, although its folder takes
// new files: on Windows another program holds it open (most often a
// spreadsheet: the sharing violation or access denial of replacing a file
// that is open); elsewhere something else stands in its way (a folder of
// that name, a file the system will not let go). The same content can be
// written beside it under another name.
class ResultFileHeld : public std::filesystem::filesystem_error {
 public:
  using std::filesystem::filesystem_error::filesystem_error;
};

// How a result file looked just after it was written: enough to tell later
// whether anybody has touched it since.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file a path names (a link followed); nothing when that is
// not a regular file.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

struct CsvWritten {
  std::size_t rows = 0;
  FileStamp stamp;  // the file as it was left
};

// write_csv, also giving the stamp of the file written.
CsvWritten rewrite_csv(const std::vector<Product>& products, const std::filesystem::path& out_path);

// Adds the lines of `products` at the end of a result file that is still
// exactly as it was left (`written`), so that it reads as a whole rewrite
// with them would. Gives the file's new stamp, or nothing when the file is
// not as it was left (changed, replaced or removed since) or cannot be
// opened for adding (on Windows: held open by another program): nothing was
// written then, and the caller rewrites the file whole. A failure while
// adding (a full disk) is thrown after the file has been cut back to its
// former length as far as that goes; a crash midway leaves the lines added
// so far.
std::optional<FileStamp> append_csv(const std::vector<Product>& products, const std::filesystem::path& out_path,
                                    const FileStamp& written);
// Writes any table in the result file's form (byte-order mark, formula guard,
// "\n" line ends), replaced as a whole as write_csv replaces its file;
// returns the number of data rows. Missing directories are created.
std::size_t write_table_csv(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                            const std::filesystem::path& out_path);

// One data row of a result file: header text -> cell text. A short row gives
// "" for its missing cells; cells beyond the header are dropped.
using CsvRow = std::map<std::string, std::string>;

// Reads a result file one row at a time, holding only the row at hand (and a
// read buffer) in memory, so that the first rows of a file of any size come
// at once. The format: a leading byte-order mark dropped, standard CSV
// (double-quote quoting, doubled quotes, quoted line breaks in "\n", "\r\n"
// or "\r"), blank lines skipped, the first row as keys. Lenient as the
// common readers are: text after a closing quote is kept, and a file that
// ends inside quotes ends the cell there. Cells come back exactly as stored,
// formula apostrophes included.
//
// Bytes that are not UTF-8 throw text::DecodeError (naming the file and the
// byte's position in it) when the reading reaches them; read errors throw
// std::filesystem::filesystem_error.
class CsvReader {
 public:
  // A missing file reads as an empty one.
  explicit CsvReader(const std::filesystem::path& path);
  // Reads `in` (not owned; it must outlive the reader) `chunk_bytes` at a
  // time; `name` stands for it in error messages.
  CsvReader(std::istream& in, std::string name, std::size_t chunk_bytes = 64 * 1024);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The first row; empty for an empty file.
  const std::vector<std::string>& header();
  // The next row keyed by the header; nullopt after the last one.
  std::optional<CsvRow> next();
  // The next row's cells as they stand; nullopt after the last one.
  std::optional<std::vector<std::string>> next_cells();

 private:
  bool fill();  // reads and parses one more chunk; false at the end
  CsvRow keyed(std::vector<std::string> cells) const;

  struct Parser;
  std::unique_ptr<std::streambuf> owned_buf_;  // before the stream that reads it
  std::unique_ptr<std::istream> owned_;
  std::istream* in_ = nullptr;
  std::string name_;
  std::size_t chunk_bytes_ = 64 * 1024;
  std::unique_ptr<Parser> parser_;
  std::optional<std::vector<std::string>> header_;
};

// Reads a whole result file back (see CsvReader). A missing file gives no rows.
std::vector<CsvRow> read_csv(const std::filesystem::path& path);
// The first `max_rows` data rows only: the rest of the file is not read.
std::vector<CsvRow> read_csv_head(const std::filesystem::path& path, std::size_t max_rows);

}  // namespace sg::core

#endif  // SG_CORE_STORE_EXPORTER_H_
