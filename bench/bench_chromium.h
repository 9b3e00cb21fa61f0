// One headless Chromium (scripts/chromium-nosandbox) for a whole benchmark
// program, on a free port with a fresh profile, ended at exit.
#ifndef SG_BENCH_BENCH_CHROMIUM_H_
#define SG_BENCH_BENCH_CHROMIUM_H_

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "core/browser/chrome_launcher.h"
#include "support/process_util.h"

namespace sg::bench {

// A new directory under the system's temporary folder.
inline std::filesystem::path fresh_dir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

class BenchChromium {
 public:
  BenchChromium()
      : profile_(fresh_dir("sg_bench_profile")),
        session_(std::filesystem::path(SG_SOURCE_DIR) / "scripts" / "chromium-nosandbox", sg::test::free_port(),
                 profile_, true) {
    session_.start(30.0);
  }
  ~BenchChromium() {
    if (session_.process) {
      const auto process = *session_.process;
      session_.stop();
      if (!process.wait_for_exit(std::chrono::seconds(10))) {
        process.kill();
        process.wait_for_exit(std::chrono::seconds(10));
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
  }
  int port() const { return session_.port; }

 private:
  std::filesystem::path profile_;
  sg::core::ChromeSession session_;
};

inline BenchChromium& chromium() {
  static BenchChromium instance;
  return instance;
}

}  // namespace sg::bench

#endif  // SG_BENCH_BENCH_CHROMIUM_H_
