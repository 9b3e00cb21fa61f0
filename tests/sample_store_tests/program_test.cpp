// The sg-sample-store program as the demo and the end-to-end tests run it: it
// prints its address once it serves, logs every request to its --log file at
// once, takes switches on the command line, and ends cleanly on SIGTERM/SIGINT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/page/anti_bot.h"
#include "http_get.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kProgram = std::string(SG_BINARY_DIR) + "/bin/sg-sample-store";

// The program, started with its standard output on a pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Program() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_) fclose(out_);
  }
  std::string line() {
    char buf[512];
    if (!fgets(buf, sizeof buf, out_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Sends `signal` and returns the exit status (-1 when it did not exit normally).
  int stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

TEST(SampleStoreProgram, PrintsItsAddressServesLogsAndStopsCleanly) {
  const auto log =
      std::filesystem::temp_directory_path() / ("sg-sample-store-prog-" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(log);
  for (int signal : {SIGTERM, SIGINT}) {
    Program p({"--log", log.string(), "--rule", "captcha?store=tiny"});
    const std::string base = p.line();
    ASSERT_THAT(base, MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
    const int port = port_of(base);
    EXPECT_EQ(http_get(port, "/store/1002/pages/all-items.html?page=2").status, 200);
    const Reply check = http_get(port, "/store/1009/pages/all-items.html");
    EXPECT_EQ(core::detect_block(check.body, base + "/store/1009/pages/all-items.html"), "滑块验证");

    std::ifstream in(log);  // written before the program ends
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(all, HasSubstr("GET /store/1002/pages/all-items.html?page=2\nGET /store/1009/pages/all-items.html\n"));
    EXPECT_EQ(p.stop(signal), 0);
  }
  std::filesystem::remove(log);
}

TEST(SampleStoreProgram, DumpsTheExpectedRecordsAndRefusesBadSwitches) {
  Program dump({"--dump-catalog", "--sort", "price_asc", "--seed", "7"});
  std::string text;
  for (std::string l = dump.line(); !l.empty(); l = dump.line()) text += l;
  EXPECT_EQ(nlohmann::ordered_json::parse(text), catalog_json(sample::Catalog(7), "price_asc"));
  EXPECT_EQ(dump.stop(0), 0);

  Program bad({"--rule", "storm?store=url"});
  EXPECT_EQ(bad.line(), "");
  EXPECT_EQ(bad.stop(0), 1);
}

}  // namespace
}  // namespace sg::test
