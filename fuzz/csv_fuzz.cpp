// Fuzzes the result-file reader with arbitrary bytes as a CSV file. The
// first byte chooses the read size (1 to 64 bytes at a time), so that every
// boundary between two reads is tried: whatever the read size, the rows must
// be those of one read of the whole input, and bytes that are not UTF-8 may
// only throw text::DecodeError, at the same position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/store/exporter.h"

namespace {

struct Outcome {
  std::vector<std::string> header;
  std::vector<sg::core::CsvRow> rows;
  std::optional<std::string> error;
};

Outcome read_all(const std::string& bytes, std::size_t chunk) {
  Outcome out;
  std::istringstream in(bytes);
  sg::core::CsvReader reader(in, "fuzz.csv", chunk);
  try {
    out.header = reader.header();
    while (auto row = reader.next()) out.rows.push_back(std::move(*row));
  } catch (const sg::core::text::DecodeError& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome small = read_all(bytes, chunk);
  const Outcome whole = read_all(bytes, bytes.size() + 1);
  // Rows before a bad byte may differ (they are handed out as they come);
  // the error may not, nor may anything when there is none.
  if (small.error != whole.error) std::abort();
  if (!whole.error && (small.header != whole.header || small.rows != whole.rows)) std::abort();
  return 0;
}
