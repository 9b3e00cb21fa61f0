// Fuzzes the configuration reader with arbitrary bytes as config.yaml: the
// file is read and cleaned key by key into settings and warnings (a broken
// file replaced by the template), and the run settings and filter rules are
// built from it. Never a crash, a hang or a leak; bytes that are not UTF-8
// may only throw ConfigDecodeError.
//
// What the reader keeps must also survive a save: the cleaned settings,
// written back and read again, come back the same and without a warning
// (the rules tab saves them this way).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/config_loader.h"

namespace fs = std::filesystem;

namespace {

fs::path work_dir() {
  static const fs::path dir = [] {
    // Memory-backed when the machine has one: a file per input.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("sg-config-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = work_dir() / "config.yaml";
  const fs::path saved = work_dir() / "saved.yaml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    sg::core::LoadResult result = sg::core::load_detailed(file, true);
    (void)sg::core::to_harvest_config(result.data);
    (void)sg::core::harvest_defaults(result.data);
    (void)sg::core::flatten(result.data);
    (void)sg::core::apply_rules(result.data["rules"]);

    sg::core::save(result.data, saved);
    sg::core::LoadResult again = sg::core::load_detailed(saved, false);
    if (!again.warnings.empty() || !(again.data == result.data)) std::abort();
  } catch (const sg::core::ConfigDecodeError&) {}
  return 0;
}
