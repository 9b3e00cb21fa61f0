// The console program as a Windows child process: CreateProcessW with wide
// text throughout, so that a home folder with Chinese and spaces reaches it
// unchanged.
#ifdef _WIN32
#include "support/process_util.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "core/browser/platform.h"

namespace sg::test {
namespace fs = std::filesystem;

namespace {

// Going through std::u8string makes the conversion read the bytes as UTF-8, whatever the system's
// ANSI code page is.
std::wstring wide(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring(); }

// This process's environment without STOREGLEAN_HOME, then `extra`; as the
// double-NUL-terminated block CreateProcessW takes.
std::wstring environment_block(const std::vector<std::wstring>& extra) {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated entries closed by an empty one, so each step skips the
  // text and its terminator.
  for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    // Windows ignores case in variable names, hence the comparison without case; 16 is the length
    // of the name with its "=".
    if (_wcsnicmp(entry.c_str(), L"STOREGLEAN_HOME=", 16) == 0) continue;
    block += entry;
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(env);
  for (const auto& entry : extra) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

std::string core_path_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The TRUE in the attributes lets the child inherit the handle. Sharing read, write and delete
// lets a test read the output while the program still writes it. Failure comes back as
// INVALID_HANDLE_VALUE, which the constructor checks.
HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

fs::path ConsoleProcess::built_program() { return fs::path(SG_BINARY_DIR) / "bin" / "QuarrixV4.8-CLI.exe"; }

ConsoleProcess::ConsoleProcess(const fs::path& home, const std::vector<std::string>& args, const fs::path& io_dir,
                               const std::vector<std::string>& extra_env, ConsoleOutput output, ConsoleInput input,
                               const fs::path& program_path)
    : out_(io_dir / "out"), err_(io_dir / "err") {
  // Thrown before any handle is opened, so there is nothing to release.
  if (input != ConsoleInput::kNone) throw std::logic_error("a terminal for the console program is Linux-only here");
  const fs::path program = program_path.empty() ? built_program() : program_path;
  std::wstring line = core::platform::command_line(program, args);

  std::vector<std::wstring> extra;
  if (!home.empty()) extra.push_back(L"STOREGLEAN_HOME=" + home.wstring());
  for (const auto& e : extra_env) extra.push_back(wide(e));
  std::wstring env = environment_block(extra);

  HANDLE in = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE err = inheritable_file(err_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE pipe_read = nullptr;
  if (output == ConsoleOutput::kClosedPipe) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&pipe_read, &out, &sa, 0)) out = INVALID_HANDLE_VALUE;
  } else {
    out = inheritable_file(out_, GENERIC_WRITE, CREATE_ALWAYS);
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // The process is created only when all three streams opened. CreateProcessW may write into the
  // command line, so it gets the mutable buffer. The new process group makes the process id usable
  // as a group id in send_console_event(), and the Unicode flag matches the wide environment
  // block.
  const bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                  CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi);
  // Read before the handles are closed, since CloseHandle may overwrite the last error.
  const DWORD error = GetLastError();
  // Nobody reads the pipe: every write of the program fails, as after its
  // terminal was closed.
  for (HANDLE h : {in, out, err, pipe_read})
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok)
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot start " + core_path_text(program));
  CloseHandle(pi.hThread);
  // The open process handle keeps the exit code readable and the process id from being reused
  // until the destructor closes it.
  handle_ = pi.hProcess;
  pid_ = static_cast<long>(pi.dwProcessId);
}

ConsoleProcess::~ConsoleProcess() {
  if (!handle_) return;
  if (!status_) {
    TerminateProcess(handle_, 1);
    // TerminateProcess returns before the process is gone, so the destructor gives it up to ten
    // seconds to end and let go of its files.
    WaitForSingleObject(handle_, 10000);
  }
  CloseHandle(handle_);
}

void ConsoleProcess::send_console_event(unsigned long event) const {
  // Once wait() has stored a status the program is gone, and no event is sent.
  if (handle_ && !status_) GenerateConsoleCtrlEvent(event, static_cast<DWORD>(pid_));
}

std::optional<int> ConsoleProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || !handle_) return status_;
  // A zero timeout only polls. The 24 hours of finish() are 86400000 ms, which fits a DWORD.
  if (WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  // Codes above 2147483647 come out negative, as the NTSTATUS code of a crashed program does.
  status_ = static_cast<int>(code);
  return status_;
}

}  // namespace sg::test
#endif  // _WIN32
