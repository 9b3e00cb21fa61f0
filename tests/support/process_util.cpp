/*
 * Picks free loopback ports, reads console output back with uniform line ends and, outside
 * Windows, starts a console program as a child and follows it to its end. The constructor prepares
 * arguments, environment and the three standard streams, then spawns the program. wait() polls the
 * child and stores its decoded status once it is reaped. send() and the destructor look at that
 * stored status first, because the system may give a reaped process id to another process.
 */
#include "support/process_util.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/env.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace sg::test {
namespace fs = std::filesystem;

int free_port() {
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 asks the system for a free port. The acceptor closes on return, which releases the port
  // for the caller's own server.
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

int login_store_port() {
  const int port = free_port();
  const std::string url = "http://localhost:" + std::to_string(port) + "/user/seller/login";
  set_env("STOREGLEAN_SELLER_LOGIN_URL", url);
  return port;
}

std::string console_text(const fs::path& path) {
  std::string text = read_file(path);
#ifdef _WIN32
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the "\r" of a "\r\n" pair is dropped, so "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  text = std::move(out);
#endif
  return text;
}

#ifndef _WIN32

fs::path ConsoleProcess::built_program() { return fs::path(SG_BINARY_DIR) / "bin" / "QuarrixV4.8-CLI"; }

namespace {

// Exit code 3 gives 3 and death by SIGKILL gives -9. The value -1000 lies outside both ranges, so
// it cannot be mistaken for either.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return -1000;
}

}  // namespace

ConsoleProcess::ConsoleProcess(const fs::path& home, const std::vector<std::string>& args, const fs::path& io_dir,
                               const std::vector<std::string>& extra_env, ConsoleOutput output, ConsoleInput input,
                               const fs::path& program)
    : out_(io_dir / "out"), err_(io_dir / "err") {
  std::vector<std::string> argv = {(program.empty() ? built_program() : program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers go into the strings of `argv`, which must not be changed or resized until the
  // spawn call returns.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> env;
  if (!home.empty()) env.push_back("STOREGLEAN_HOME=" + home.string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // An inherited STOREGLEAN_HOME is left out, so an empty `home` really means unset and a given
  // one appears once.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("STOREGLEAN_HOME=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int terminal_side = -1;
  if (input == ConsoleInput::kTerminal) {
    if (::openpty(&terminal_, &terminal_side, nullptr, nullptr, nullptr) != 0) {
      // The cleanup call below may change errno, so it is saved first.
      const int error = errno;
      posix_spawn_file_actions_destroy(&actions);
      throw std::system_error(error, std::generic_category(), "openpty");
    }
    // Only the program's standard input stays open in it.
    ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
    // The duplicate made by dup2 does not carry the close-on-exec flag, so descriptor 0 survives
    // the exec while both flagged originals close.
    posix_spawn_file_actions_adddup2(&actions, terminal_side, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  int pipe_ends[2] = {-1, -1};
  if (output == ConsoleOutput::kClosedPipe) {
    // Without O_CLOEXEC the child would inherit the read end too, and its writes would not fail
    // while it held that end open.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so `rc` is what the exception
  // carries.
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Neither end stays open here: nobody reads what the program writes.
  for (int fd : pipe_ends)
    if (fd >= 0) ::close(fd);
  if (terminal_side >= 0) ::close(terminal_side);
  if (rc != 0) {
    // A constructor that throws gets no destructor call, so the terminal has to be closed here.
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
    pid_ = -1;
    throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
  }
}

ConsoleProcess::~ConsoleProcess() {
  // SIGKILL cannot be caught, so the blocking waitpid ends; it reaps the child, which would
  // otherwise stay behind as a zombie.
  if (pid_ > 0 && !status_) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int raw = 0;
    ::waitpid(static_cast<pid_t>(pid_), &raw, 0);
  }
  if (terminal_ >= 0) ::close(terminal_);
}

void ConsoleProcess::send(int signal) const {
  if (pid_ > 0 && !status_) ::kill(static_cast<pid_t>(pid_), signal);
}

void ConsoleProcess::type(std::string_view keys) const {
  if (terminal_ < 0) throw std::logic_error("the program has no terminal to type at");
  // A write may take only part of the keys, so the loop drops what was accepted and sends the
  // rest; an interrupted write is repeated.
  while (!keys.empty()) {
    const ssize_t n = ::write(terminal_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "typing at the terminal");
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<int> ConsoleProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so later calls answer from the stored status.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      return status_;
    }
    // The deadline is checked after the poll, so a zero timeout still looks at the child once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

#endif  // !_WIN32

}  // namespace sg::test
