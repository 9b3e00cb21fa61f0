// The console program as a user runs it, for the end-to-end tests: the real
// QuarrixV4.8-CLI in a fresh application folder (STOREGLEAN_HOME) with a
// config.yaml of the test's making, attached to the test program's headless
// Chromium, harvesting the sample store served by the test on 127.0.0.1.
#ifndef SG_TESTS_E2E_CONSOLE_HARNESS_H_
#define SG_TESTS_E2E_CONSOLE_HARNESS_H_

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/chromium_fixture.h"
#include "core/base/product.h"
#include "core/store/storage.h"
#include "support/process_util.h"

namespace sg::test {

struct ConsoleResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The settings a test changes; everything else is the program's default,
// except that pages follow each other without delay and the login check is
// off unless asked for.
struct ConsoleSettings {
  int max_pages = 10;
  std::string on_block = "abort";
  double block_wait = 120.0;
  int block_retry = 5;
  bool export_every_store = true;
  bool login_check = false;
  int port = 0;  // the browser's debugging port; 0: the test program's shared Chromium
};

// One application folder: config.yaml, data/harvest.db, data/result_*.csv.
class ConsoleHarvest {
 public:
  // The application folder is `subfolder` (created, with its parents) of a
  // fresh temporary folder; the temporary folder itself when it is empty.
  explicit ConsoleHarvest(ConsoleSettings settings = {}, const std::filesystem::path& subfolder = {});

  const std::filesystem::path& home() const { return home_dir_; }
  std::filesystem::path data_dir() const { return home() / "data"; }
  void write_config(const ConsoleSettings& settings);

  // Runs the program to its end (failing the test after `timeout`).
  ConsoleResult run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::minutes(3));
  std::unique_ptr<ConsoleProcess> start(const std::vector<std::string>& args,
                                        ConsoleOutput output = ConsoleOutput::kFile,
                                        ConsoleInput input = ConsoleInput::kNone);

  // The stores table, in registration order.
  std::vector<core::StoreState> stores() const;
  // Every data/result*.csv, oldest name first.
  std::vector<std::filesystem::path> result_files() const;

 private:
  TempDir home_;
  std::filesystem::path home_dir_;
  TempDir io_;
  int runs_started_ = 0;
};

// "--store URL" for each URL.
std::vector<std::string> store_args(const std::vector<std::string>& urls);

// The products of a result file (cells as the file holds them).
std::vector<core::Product> read_result(const std::filesystem::path& csv);
// The products as a result file holds them (formula guard applied), so that
// they compare with read_result.
std::vector<core::Product> as_stored(const std::vector<core::Product>& products);

// The value after `prefix` on the first output line that starts with it.
std::string line_value(const std::string& output, const std::string& prefix);
std::vector<std::string> output_lines(const std::string& output);

}  // namespace sg::test

#endif  // SG_TESTS_E2E_CONSOLE_HARNESS_H_
