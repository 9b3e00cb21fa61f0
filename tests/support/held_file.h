// A file held open by another Windows program, as a spreadsheet program holds
// the result file it shows: from construction until the object goes away.
// Windows only (the holder is the small program sg-hold-file.exe).
#ifndef SG_TESTS_SUPPORT_HELD_FILE_H_
#define SG_TESTS_SUPPORT_HELD_FILE_H_
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace sg::test {

class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& file) {
    const auto holder = std::filesystem::path(SG_BINARY_DIR) / "bin" / "sg-hold-file.exe";
    const auto marker = std::filesystem::path(file.wstring() + L".holding");
    std::filesystem::remove(marker);
    std::wstring line = L"\"" + holder.wstring() + L"\" \"" + file.wstring() + L"\" \"" + marker.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(holder.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      throw std::runtime_error("cannot start sg-hold-file.exe");
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) {
      if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool holding = std::filesystem::exists(marker);
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    if (!holding) {
      release();
      throw std::runtime_error("sg-hold-file.exe did not take the file");
    }
  }
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Ends the holder: the file is free again once this returns.
  void release() {
    if (!process_) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr;
};

}  // namespace sg::test

#endif  // _WIN32
#endif  // SG_TESTS_SUPPORT_HELD_FILE_H_
