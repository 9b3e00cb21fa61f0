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
#include <thread>
#include <vector>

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
  ~TempDir() { remove_tree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Removes `root` and everything under it, never failing. Written out by
  // hand rather than with remove_all: a browser that is still shutting down
  // deletes files of its profile while the folder is being emptied, and
  // remove_all of MinGW's library under wine spins forever on an entry that
  // vanished after it was listed. A few passes catch files written late.
  static void remove_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    for (int pass = 0; pass < 20; ++pass) {
      remove_entries(root);
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(root, ec))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  static void remove_entries(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) {
      std::vector<fs::path> children;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
      for (const auto& child : children) remove_entries(child);
    }
    fs::remove(p, ec);
  }

  std::filesystem::path path_;
};

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_TEMP_DIR_H_
