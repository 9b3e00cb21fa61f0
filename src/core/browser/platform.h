// The few operating-system services the browser launcher needs: environment
// lookups, executable search on PATH, and child processes whose output is
// discarded; the MD5 digest of the request signing; and the taskbar flash the
// desktop uses to reach a person.
//
// Child processes start in a new process group (so that Ctrl+C in the console
// does not reach them). On POSIX systems a detached reaper thread collects the
// exit status, so a child that ends is never left behind as a zombie, even
// when nobody waits for it.
#ifndef SG_CORE_BROWSER_PLATFORM_H_
#define SG_CORE_BROWSER_PLATFORM_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/os_text.h"

namespace sg::core::platform {

// The first file called `name` (on Windows also `name` + ".exe") in a directory
// of PATH that is a regular, executable file; nullopt when there is none.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

#ifdef _WIN32
// The command line that starts `executable` with `args` (UTF-8): each part
// quoted the way the C runtime splits it back into the same arguments.
std::wstring command_line(const std::filesystem::path& executable, const std::vector<std::string>& args);
#endif

// A handle of a started child process. Copies share the same process: the
// handle neither waits for nor ends the child when it goes away.
class ChildProcess {
 public:
  // Starts `executable` with `args` (argv[1..]), standard input, output and
  // error on the null device, no other descriptor of this
  // process passed on; returns at once. Throws
  // std::system_error when the process cannot be created.
  static ChildProcess spawn(const std::filesystem::path& executable, const std::vector<std::string>& args);

  // Operating-system process id.
  long pid() const;
  // True until the process has exited.
  bool running() const;
  // Asks the process to end (SIGTERM; TerminateProcess on Windows). Does
  // nothing once it has exited; never throws.
  void terminate() const;
  // Ends the process at once (SIGKILL; TerminateProcess on Windows). Never throws.
  void kill() const;
  // Waits up to `timeout` for the process to exit; true when it has.
  bool wait_for_exit(std::chrono::milliseconds timeout) const;

 private:
  struct State;
  explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The MD5 digest of `data` as 32 lower-case hex digits: the system's own
// hashing (CNG) on Windows, libcrypto elsewhere. Throws std::runtime_error
// when the digest cannot be made.
std::string md5_hex(std::string_view data);

// Flashes the taskbar entry (and caption) of a native window until that
// window is activated: FlashWindowEx with an HWND on Windows. False where the
// system offers no such call (everywhere else), so that the caller uses what
// its toolkit has.
bool flash_window_until_active(std::uintptr_t native_window);

// The end of a thread for good. On Windows a thread goes on after its
// function has returned (and after a thread object has reported it finished):
// it still runs its thread-local destructors, holding a lock of the threads
// library; a program that ends meanwhile kills it there, and the program's
// own end then waits for that lock forever. Whoever lets a thread go before
// the program ends waits for this first. Elsewhere there is nothing to wait
// for.
class ThreadExit {
 public:
  // Nothing to wait for.
  ThreadExit() = default;
  // The calling thread's.
  static ThreadExit of_current_thread();
  // Waits up to `timeout` for the thread to have ended completely; true when
  // it has (or there was nothing to wait for).
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<void> handle_;
};

}  // namespace sg::core::platform

#endif  // SG_CORE_BROWSER_PLATFORM_H_
