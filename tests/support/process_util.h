// Small helpers shared by the tests and benchmarks that run the console
// program as a user would: a free loopback port, whole-file reads, and the
// real QuarrixV4.8-CLI started as a child in an application folder of its own.
#ifndef SG_TESTS_SUPPORT_PROCESS_UTIL_H_
#define SG_TESTS_SUPPORT_PROCESS_UTIL_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sg::test {

// A loopback port nobody listens on right now (bound, read, released).
int free_port();

// A free port for the sample store, with the seller login page set to
// "http://localhost:<port>/user/seller/login" (STOREGLEAN_SELLER_LOGIN_URL):
// named by "localhost", so that the login host's rule never takes the store's
// own pages on 127.0.0.1 for login pages. Call it before anything reads the
// marketplace settings (static initialisation).
int login_store_port();

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file with `bytes`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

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

// A started console program: standard input /dev/null (or a terminal),
// standard output and error into `io_dir`/out and `io_dir`/err,
// STOREGLEAN_HOME set to `home`, `extra_env` ("NAME=value") added to this
// process's environment. Killed and reaped on destruction if still running.
// Throws std::system_error when the program cannot be started.
class ConsoleProcess {
 public:
  ConsoleProcess(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::filesystem::path& io_dir,
                 const std::vector<std::string>& extra_env = {},
                 ConsoleOutput output = ConsoleOutput::kFile, ConsoleInput input = ConsoleInput::kNone);
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(int signal) const;
  // Types `keys` at the program's terminal (ConsoleInput::kTerminal only).
  void type(std::string_view keys) const;
  // The exit status once the process has ended within `timeout`; a process
  // ended by a signal gives minus that signal. Nothing when still running.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Waits as long as it takes.
  int finish() { return *wait(std::chrono::hours(24)); }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
  int terminal_ = -1;  // the pseudo-terminal's master side, open while the program runs
};

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_PROCESS_UTIL_H_
