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
#include <filesystem>
#include <map>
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
// (a full disk, a result file locked by a spreadsheet on Windows) are thrown
// as std::filesystem::filesystem_error.
std::size_t write_csv(const std::vector<Product>& products, const std::filesystem::path& out_path);

// One data row of a result file: header text -> cell text. A short row gives
// "" for its missing cells; cells beyond the header are dropped.
using CsvRow = std::map<std::string, std::string>;

// Reads a result file back: a leading byte-order mark dropped, standard CSV
// (double-quote quoting, doubled quotes, quoted line breaks), the first row
// as keys, blank lines skipped. Cells come back exactly as stored, formula
// apostrophes included. A missing file gives no rows; bytes that are not
// UTF-8 throw text::DecodeError.
std::vector<CsvRow> read_csv(const std::filesystem::path& path);

}  // namespace sg::core

#endif  // SG_CORE_STORE_EXPORTER_H_
