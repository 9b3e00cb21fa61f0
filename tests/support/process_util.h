// Small helpers shared by the tests and benchmarks that run the console
// program as a user would: a free loopback port, whole-file reads (files.h), and the
// real QuarrixV4.8-CLI started as a child in an application folder of its own.
#ifndef SG_TESTS_SUPPORT_PROCESS_UTIL_H_
#define SG_TESTS_SUPPORT_PROCESS_UTIL_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace sg::test {

// A loopback port nobody listens on right now (bound, read, released).
int free_port();

// A free port for the sample store, with the seller login page set to
// "http://localhost:<port>/user/seller/login" (STOREGLEAN_SELLER_LOGIN_URL):
// named by "localhost", so that the login host's rule never takes the store's
// own pages on 127.0.0.1 for login pages. Call it before anything reads the
// marketplace settings (static initialisation).
int login_store_port();

// The whole file, with "\r\n" read as "\n" on Windows, where a console
// program's text output ends its lines so.
std::string console_text(const std::filesystem::path& path);

// Where a console program's standard output goes.
enum class ConsoleOutput {
  kFile,        // `io_dir`/out, read back with out()
  kClosedPipe,  // a pipe nobody reads: every write fails, as after the terminal was closed
};

// Where a console program's standard input comes from.
enum class ConsoleInput {
  kNone,      // /dev/null: nobody at the console
  kTerminal,  // a pseudo-terminal, as a person at the console has; type() writes to it
};

// A started console program (`program`, by default the one this build made):
// standard input the null device (or a terminal, on Linux), standard output and error into
// `io_dir`/out and `io_dir`/err, STOREGLEAN_HOME set to `home` (not set at
// all when `home` is empty),
// `extra_env` ("NAME=value") added to this process's environment. Killed and
// reaped on destruction if still running. Throws std::system_error when the
// program cannot be started. On Windows it runs in a process group of its own
// on this process's console, so that console events can be sent to it alone.
class ConsoleProcess {
 public:
  ConsoleProcess(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::filesystem::path& io_dir, const std::vector<std::string>& extra_env = {},
                 ConsoleOutput output = ConsoleOutput::kFile, ConsoleInput input = ConsoleInput::kNone,
                 const std::filesystem::path& program = {});
  ~ConsoleProcess();

  // The console program this build made.
  static std::filesystem::path built_program();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  long pid() const { return pid_; }
#ifdef _WIN32
  // Sends a console control event (CTRL_BREAK_EVENT, ...) to its group.
  void send_console_event(unsigned long event) const;
#else
  void send(int signal) const;
  // Types `keys` at the program's terminal (ConsoleInput::kTerminal only).
  void type(std::string_view keys) const;
#endif
  // The exit status once the process has ended within `timeout`; a process
  // ended by a signal gives minus that signal. Nothing when still running.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Waits as long as it takes.
  int finish() { return *wait(std::chrono::hours(24)); }
  // What the program wrote, with Windows' "\r\n" line ends read as "\n".
  std::string out() const { return console_text(out_); }
  std::string err() const { return console_text(err_); }

 private:
  long pid_ = -1;
#ifdef _WIN32
  void* handle_ = nullptr;
#endif
  std::optional<int> status_;
  std::filesystem::path out_, err_;
  int terminal_ = -1;  // the pseudo-terminal's master side, open while the program runs
};

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_PROCESS_UTIL_H_
