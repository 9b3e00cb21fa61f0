/*
 * Feeds a std::streambuf from an operating system file handle through one 64 KiB buffer, with a
 * Windows and a POSIX version chosen at compile time. The constructor opens the file or throws,
 * and leaves the buffer marked as empty, so a stream's first read lands in underflow(). That
 * refills the buffer from its start and returns the first byte without consuming it; the
 * destructor closes the handle.
 */
#include "core/base/shared_file.h"

#include <cerrno>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sg::core {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
}  // namespace

#ifdef _WIN32

SharedInputFile::SharedInputFile(const fs::path& path, std::chrono::milliseconds retry_for)
    : path_(path), buffer_(kBufferBytes) {
  // The first attempt comes before any look at the deadline, so a retry time of zero still tries
  // once.
  const auto give_up = std::chrono::steady_clock::now() + retry_for;
  for (;;) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      break;
    }
    const DWORD error = GetLastError();
    // A file being replaced is briefly pending deletion: access denied.
    const bool passing = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    // Any other error, such as a missing file, fails at once without waiting.
    if (!passing || std::chrono::steady_clock::now() >= give_up)
      throw fs::filesystem_error("cannot open", path, std::error_code(static_cast<int>(error), std::system_category()));
    std::this_thread::sleep_for(kRetryPause);
  }
  // Three equal pointers make an empty get area.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

SharedInputFile::~SharedInputFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

SharedInputFile::int_type SharedInputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr))
    throw fs::filesystem_error("cannot read", path_,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  // Nothing is stored at the end of the file, so a later call asks the system again.
  if (got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  // to_int_type keeps a byte 0xFF distinct from eof().
  return traits_type::to_int_type(*gptr());
}

#else

// The retry time is ignored here: a single open decides.
SharedInputFile::SharedInputFile(const fs::path& path, std::chrono::milliseconds) : path_(path), buffer_(kBufferBytes) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw fs::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

SharedInputFile::~SharedInputFile() {
  if (fd_ >= 0) ::close(fd_);
}

SharedInputFile::int_type SharedInputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t got;
  // A signal may interrupt the read before any byte arrives; that is no error, so it is repeated.
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw fs::filesystem_error("cannot read", path_, std::error_code(errno, std::generic_category()));
  if (got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

#endif

}  // namespace sg::core
