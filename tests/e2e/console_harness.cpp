#include "e2e/console_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/exporter.h"
#include "core/text.h"

extern char** environ;

namespace sg::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return -1000;
}

}  // namespace

// ---- ConsoleProcess -------------------------------------------------------------------

ConsoleProcess::ConsoleProcess(const fs::path& home, const std::vector<std::string>& args,
                               const fs::path& io_dir)
    : out_(io_dir / "out"), err_(io_dir / "err") {
  std::vector<std::string> argv = {SG_BINARY_DIR "/bin/QuarrixV4.8-CLI"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> env = {"STOREGLEAN_HOME=" + home.string()};
  for (char** e = environ; *e; ++e) {
    if (!core::text::starts_with(*e, "STOREGLEAN_HOME=")) env.emplace_back(*e);
  }
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
  }
}

ConsoleProcess::~ConsoleProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
}

void ConsoleProcess::send(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<int> ConsoleProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string ConsoleProcess::out() const { return read_file(out_); }
std::string ConsoleProcess::err() const { return read_file(err_); }

// ---- ConsoleHarvest -------------------------------------------------------------------

ConsoleHarvest::ConsoleHarvest(ConsoleSettings settings) { write_config(settings); }

void ConsoleHarvest::write_config(const ConsoleSettings& s) {
  std::ofstream yaml(home() / "config.yaml");
  yaml << "crawl:\n"
       << "  delay: [0, 0]\n"
       << "  max_pages: " << s.max_pages << "\n"
       << "  login_check: " << (s.login_check ? "true" : "false") << "\n"
       << "  export_every_store: " << (s.export_every_store ? "true" : "false") << "\n"
       << "browser:\n"
       << "  port: " << shared_chromium().port() << "\n"
       << "  chrome_path: " << nosandbox_wrapper().string() << "\n"
       << "  headless: true\n"
       << "anti_bot:\n"
       << "  on_block: " << s.on_block << "\n"
       << "  block_wait: " << s.block_wait << "\n"
       << "  block_retry: " << s.block_retry << "\n";
}

std::unique_ptr<ConsoleProcess> ConsoleHarvest::start(const std::vector<std::string>& args) {
  const fs::path io = io_.path() / std::to_string(++runs_started_);
  fs::create_directories(io);
  return std::make_unique<ConsoleProcess>(home(), args, io);
}

ConsoleResult ConsoleHarvest::run(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  auto process = start(args);
  const std::optional<int> status = process->wait(timeout);
  ConsoleResult result{status.value_or(-1), process->out(), process->err()};
  if (!status) ADD_FAILURE() << "the console program did not end in time:\n" << result.out << result.err;
  return result;
}

std::vector<core::StoreState> ConsoleHarvest::stores() const {
  core::StoreRepo repo(data_dir() / "harvest.db");
  return repo.list_stores();
}

std::vector<fs::path> ConsoleHarvest::result_files() const {
  std::vector<fs::path> files;
  if (!fs::exists(data_dir())) return files;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    const std::string name = entry.path().filename().string();
    if (core::text::starts_with(name, "result") && entry.path().extension() == ".csv") files.push_back(entry.path());
  }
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
      if (it != row.end()) p.field(i) = it->second;
    }
    products.push_back(std::move(p));
  }
  return products;
}

std::vector<core::Product> as_stored(const std::vector<core::Product>& products) {
  TempDir dir;
  core::write_csv(products, dir.path() / "expected.csv");
  return read_result(dir.path() / "expected.csv");
}

std::vector<std::string> output_lines(const std::string& output) { return core::text::split(output, "\n"); }

std::string line_value(const std::string& output, const std::string& prefix) {
  for (const std::string& line : output_lines(output)) {
    if (core::text::starts_with(line, prefix)) return line.substr(prefix.size());
  }
  return "";
}

}  // namespace sg::test
