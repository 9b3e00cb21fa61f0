/*
 * Runs the console program in a throwaway application folder and reads back what it left there.
 * The constructor makes the folder and its config.yaml, start launches a process against both, and
 * stores and result_files then look at the database and CSV files on disk. Progress lives in that
 * folder, so successive runs on one object build on each other. The free functions turn expected
 * products and printed output into forms a test can compare.
 */
#include "e2e/console_harness.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/os_text.h"
#include "core/store/exporter.h"
#include "core/base/text.h"

namespace sg::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- ConsoleHarvest -------------------------------------------------------------------

ConsoleHarvest::ConsoleHarvest(ConsoleSettings settings, const fs::path& subfolder)
    : home_dir_(subfolder.empty() ? home_.path() : home_.path() / subfolder) {
  fs::create_directories(home_dir_);
  write_config(settings);
}

void ConsoleHarvest::write_config(const ConsoleSettings& s) {
  // Opening truncates the file, so a second call replaces the whole config, and options left unset
  // in s go back to their defaults.
  std::ofstream yaml(home() / "config.yaml");
  yaml << "crawl:\n"
       << "  delay: [0, 0]\n"
       << "  max_pages: " << s.max_pages << "\n"
       << "  login_check: " << (s.login_check ? "true" : "false") << "\n"
       << "  export_every_store: " << (s.export_every_store ? "true" : "false") << "\n"
       << "browser:\n"
       << "  port: " << (s.port ? s.port : shared_chromium().port()) << "\n"
       << "  chrome_path: " << core::platform::path_to_utf8(nosandbox_wrapper()) << "\n"
       << "  headless: true\n"
       << "anti_bot:\n"
       << "  on_block: " << s.on_block << "\n"
       << "  block_wait: " << s.block_wait << "\n"
       << "  block_retry: " << s.block_retry << "\n";
}

std::unique_ptr<ConsoleProcess> ConsoleHarvest::start(const std::vector<std::string>& args, ConsoleOutput output,
                                                      ConsoleInput input) {
  // The counter is raised first, giving folders 1, 2, 3, so a later run's output does not mix with
  // an earlier one's.
  const fs::path io = io_.path() / std::to_string(++runs_started_);
  fs::create_directories(io);
  return std::make_unique<ConsoleProcess>(home(), args, io, std::vector<std::string>{}, output, input);
}

ConsoleResult ConsoleHarvest::run(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  auto process = start(args);
  const std::optional<int> status = process->wait(timeout);
  ConsoleResult result{status.value_or(-1), process->out(), process->err()};
  // A timeout yields status -1 and a non-fatal failure, so the caller still gets the output
  // captured so far.
  if (!status) ADD_FAILURE() << "the console program did not end in time:\n" << result.out << result.err;
  return result;
}

std::vector<core::StoreState> ConsoleHarvest::stores() const {
  core::StoreRepo repo(data_dir() / "harvest.db");
  return repo.list_stores();
}

std::vector<fs::path> ConsoleHarvest::result_files() const {
  std::vector<fs::path> files;
  // Before the first run the folder may not exist, and directory_iterator would throw.
  if (!fs::exists(data_dir())) return files;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    const std::string name = core::platform::path_to_utf8(entry.path().filename());
    // Entries match by name alone, so a folder called result.csv is listed too.
    if (core::text::starts_with(name, "result") && entry.path().extension() == ".csv") files.push_back(entry.path());
  }
  // Directory iteration has no guaranteed order.
  std::sort(files.begin(), files.end());
  return files;
}

// ---- Helpers ---------------------------------------------------------------------------

std::vector<std::string> store_args(const std::vector<std::string>& urls) {
  std::vector<std::string> args;
  for (const std::string& url : urls) {
    args.push_back("--store");
    args.push_back(url);
  }
  return args;
}

std::vector<core::Product> read_result(const fs::path& csv) {
  std::vector<core::Product> products;
  for (const core::CsvRow& row : core::read_csv(csv)) {
    core::Product p;
    for (std::size_t i = 0; i < core::CSV_HEADERS.size(); ++i) {
      auto it = row.find(std::string(core::CSV_HEADERS[i]));
      // A column missing from the row leaves its field at the initial value.
      if (it != row.end()) p.field(i) = it->second;
    }
    products.push_back(std::move(p));
  }
  return products;
}

std::vector<core::Product> as_stored(const std::vector<core::Product>& products) {
  TempDir dir;
  // Going through a real file gives expected products the same text changes as exported ones.
  core::write_csv(products, dir.path() / "expected.csv");
  return read_result(dir.path() / "expected.csv");
}

// Output ending in a newline gives a last empty element, so the final printed line is at size() -
// 2.
std::vector<std::string> output_lines(const std::string& output) { return core::text::split(output, "\n"); }

std::string line_value(const std::string& output, const std::string& prefix) {
  for (const std::string& line : output_lines(output)) {
    if (core::text::starts_with(line, prefix)) return line.substr(prefix.size());
  }
  // An absent line and a line with nothing after the prefix both give an empty string.
  return "";
}

}  // namespace sg::test
