// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes away. Header-only, so that every test
// program can use it whatever it links.
#ifndef SG_TESTS_SUPPORT_TEMP_DIR_H_
#define SG_TESTS_SUPPORT_TEMP_DIR_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sg::test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    // A name nobody else has: create_directory fails on one that exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      path_ = base / ("sg-test-" + std::to_string(rd()) + "-" + std::to_string(stamp % 1000000) + "-" +
                      std::to_string(counter++));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    throw std::runtime_error("cannot create a temporary directory");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_TEMP_DIR_H_
