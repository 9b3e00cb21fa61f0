// Fuzzes the store-line reader with arbitrary bytes as a stores.txt: the
// lines of the text, the store links and keys made of them, and load_stores
// on the same bytes in a file, which must give the same links once each (or throw
// text::DecodeError when the bytes are not UTF-8). Never a crash, a hang or
// a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/text.h"
#include "core/store/store_queue.h"

namespace fs = std::filesystem;

namespace {

fs::path stores_file() {
  static const fs::path file = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("sg-stores-fuzz-" + std::to_string(::getpid()) + ".txt");
  }();
  return file;
}

bool blank_at_end(std::string_view s) { return s.empty() || sg::core::text::strip(s).size() != s.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(stores_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> loaded;
  try {
    loaded = sg::core::load_stores(stores_file().string(), {"https://extra.example/store/1"});
  } catch (const sg::core::text::DecodeError&) {
    if (sg::core::text::find_invalid_utf8(bytes) == std::string::npos) std::abort();
    return 0;
  }
  // The same URLs, once each, then the extra one unless it was there.
  std::vector<std::string> want;
  std::unordered_set<std::string> seen;
  for (const sg::core::StoreLine& line : sg::core::parse_store_lines(bytes)) {
    if (blank_at_end(line.text) || line.text.find('#') != std::string::npos || line.number < 1) std::abort();
    const std::optional<std::string> link = sg::core::store_link(line.text);
    if (!link) continue;
    (void)sg::core::normalize_store_url(*link);
    if (seen.insert(*link).second) want.push_back(*link);
  }
  if (seen.insert("https://extra.example/store/1").second) want.push_back("https://extra.example/store/1");
  if (loaded != want) std::abort();
  return 0;
}
