#include "core/browser/platform.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace sg::core::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Quotes one argument the way the C runtime splits a command line again.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') cmd.append(backslashes * 2 + 1, L'\\');
    else cmd.append(backslashes, L'\\');
    backslashes = 0;
    cmd.push_back(c);
  }
  cmd.append(backslashes * 2, L'\\');
  cmd.push_back(L'"');
}

}  // namespace

std::wstring command_line(const fs::path& executable, const std::vector<std::string>& args) {
  std::wstring cmd;
  append_quoted(cmd, executable.wstring());
  for (const auto& a : args) append_quoted(cmd, widen(a));
  return cmd;
}

struct ChildProcess::State {
  HANDLE process = nullptr;
  DWORD pid = 0;
  ~State() {
    if (process) CloseHandle(process);
  }
};

ChildProcess ChildProcess::spawn(const fs::path& executable, const std::vector<std::string>& args) {
  std::wstring cmd = command_line(executable, args);

  // The browser gets the null device for input and output and inherits no
  // other handle of ours (database, result file, sockets): the handle list
  // limits inheritance to exactly these two.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  auto close_nulls = [&] {
    if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
    if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  };
  if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    close_nulls();
    throw std::system_error(static_cast<int>(err), std::system_category(), "CreateFile NUL");
  }
  HANDLE inherited[2] = {null_in, null_out};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_buffer(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    const DWORD err = GetLastError();
    close_nulls();
    throw std::system_error(static_cast<int>(err), std::system_category(), "CreateProcess");
  }
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof(inherited), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in;
  si.StartupInfo.hStdOutput = null_out;
  si.StartupInfo.hStdError = null_out;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  const BOOL ok = listed && CreateProcessW(executable.wstring().c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                           CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                           &si.StartupInfo, &pi);
  const DWORD err = GetLastError();
  DeleteProcThreadAttributeList(list);
  close_nulls();
  if (!ok) throw std::system_error(static_cast<int>(err), std::system_category(), "CreateProcess");
  CloseHandle(pi.hThread);
  auto state = std::make_shared<State>();
  state->process = pi.hProcess;
  state->pid = pi.dwProcessId;
  return ChildProcess(state);
}

long ChildProcess::pid() const { return static_cast<long>(state_->pid); }

bool ChildProcess::running() const { return WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT; }

void ChildProcess::terminate() const {
  if (running()) TerminateProcess(state_->process, 1);
}

void ChildProcess::kill() const { terminate(); }

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
  return WaitForSingleObject(state_->process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

#else  // POSIX

// The reaper thread collects the exit status under `mu`, after peeking at the
// exit without reaping (WNOWAIT): while the pid is unreaped no other process
// can take it, so a signal sent under `mu` never reaches a stranger.
struct ChildProcess::State {
  pid_t pid = -1;
  std::mutex mu;
  std::condition_variable exited_cv;
  bool exited = false;
};

ChildProcess ChildProcess::spawn(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(executable.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Sockets and files of this program (a listening port, the debugging
  // connection) must not live on in a browser that outlasts it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A process group of its own, as on Windows: Ctrl+C in the console's terminal
  // ends the harvest, not the browser, which keeps its session (and the login
  // it holds) for the next run to reuse.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attrs, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, storage.front().c_str(), &actions, &attrs, argv.data(), environ);
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + storage.front());

  auto state = std::make_shared<State>();
  state->pid = pid;
  std::thread([state] {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    std::lock_guard lock(state->mu);
    int status = 0;
    while (waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {}
    state->exited = true;
    state->exited_cv.notify_all();
  }).detach();
  return ChildProcess(state);
}

long ChildProcess::pid() const { return static_cast<long>(state_->pid); }

bool ChildProcess::running() const {
  std::lock_guard lock(state_->mu);
  return !state_->exited;
}

void ChildProcess::terminate() const {
  std::lock_guard lock(state_->mu);
  if (!state_->exited) ::kill(state_->pid, SIGTERM);
}

void ChildProcess::kill() const {
  std::lock_guard lock(state_->mu);
  if (!state_->exited) ::kill(state_->pid, SIGKILL);
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->exited_cv.wait_for(lock, timeout, [&] { return state_->exited; });
}

#endif

std::optional<fs::path> find_on_path(std::string_view name) {
  const auto path = getenv_utf8("PATH");
  if (!path || name.empty()) return std::nullopt;
#ifdef _WIN32
  constexpr char kSep = ';';
  const std::vector<std::string> names = {std::string(name), std::string(name) + ".exe"};
#else
  constexpr char kSep = ':';
  const std::vector<std::string> names = {std::string(name)};
#endif
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(kSep, start);
    if (end == std::string::npos) end = path->size();
    const std::string dir = path->substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    for (const auto& n : names) {
      const fs::path candidate = path_from_utf8(dir) / path_from_utf8(n);
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
#ifndef _WIN32
      if (::access(candidate.c_str(), X_OK) != 0) continue;
#endif
      return candidate;
    }
  }
  return std::nullopt;
}

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

std::string md5_hex(std::string_view data) {
  std::array<unsigned char, 16> digest{};
#ifdef _WIN32
  // The algorithm provider is opened once and kept for the process's life;
  // it may be used from several threads at once.
  static const BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  if (!md5 || data.size() > 0xFFFFFFFFu) throw std::runtime_error("MD5 digest failed");
  const NTSTATUS status = BCryptHash(md5, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                     static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size()));
  if (status < 0) throw std::runtime_error("MD5 digest failed");
#else
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("MD5 digest failed");
  }
#endif
  return to_hex(digest.data(), digest.size());
}

ThreadExit ThreadExit::of_current_thread() {
  ThreadExit end;
#ifdef _WIN32
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0)) {
    end.handle_ = std::shared_ptr<void>(self, [](void* h) { CloseHandle(static_cast<HANDLE>(h)); });
  }
#endif
  return end;
}

bool ThreadExit::wait(std::chrono::milliseconds timeout) const {
#ifdef _WIN32
  if (!handle_) return true;
  const auto ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
  return WaitForSingleObject(static_cast<HANDLE>(handle_.get()), ms) == WAIT_OBJECT_0;
#else
  (void)timeout;
  return true;
#endif
}

bool flash_window_until_active(std::uintptr_t native_window) {
#ifdef _WIN32
  if (native_window == 0) return false;
  // Looked up when needed rather than imported: importing it would load
  // user32 into the console program too, whose start-up then sets up the
  // window system it never uses (about 35 ms of CPU per start under wine).
  // A caller that holds a window handle has user32 loaded already.
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return false;
  using FlashFn = BOOL(WINAPI*)(PFLASHWINFO);
  const auto flash = reinterpret_cast<FlashFn>(reinterpret_cast<void*>(GetProcAddress(user32, "FlashWindowEx")));
  if (!flash) return false;
  FLASHWINFO info{};
  info.cbSize = sizeof(info);
  info.hwnd = reinterpret_cast<HWND>(native_window);
  // Caption and taskbar button, repeated until the window comes to the front.
  info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  info.uCount = 0;
  info.dwTimeout = 0;
  flash(&info);
  return true;
#else
  (void)native_window;
  return false;
#endif
}

}  // namespace sg::core::platform
