// A stand-in browser for the Windows launcher tests: put where a browser is
// installed, it writes what it was started with to "launched.txt" beside
// itself (UTF-8): its command line, then where its standard output goes
// ("null" for the null device, "console", "file" or "pipe"). Copied under a
// name that begins "never-ready", it is a browser that never opens its port:
// it only waits 30 s.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

const char* output_kind(HANDLE h) {
  DWORD mode = 0;
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return GetConsoleMode(h, &mode) ? "console" : "null";
    case FILE_TYPE_DISK:
      return "file";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "none";
  }
}

}  // namespace

int main() {
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring report(self, n);
  const std::wstring name = report.substr(report.find_last_of(L"\\/") + 1);
  if (name.rfind(L"never-ready", 0) == 0) {
    Sleep(30000);
    return 0;
  }
  report = report.substr(0, report.find_last_of(L"\\/") + 1) + L"launched.txt";
  const std::string text = utf8(GetCommandLineW()) + "\n" + output_kind(GetStdHandle(STD_OUTPUT_HANDLE)) + "\n" +
                           output_kind(GetStdHandle(STD_ERROR_HANDLE)) + "\n";
  FILE* f = _wfopen(report.c_str(), L"wb");
  if (!f) return 2;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::puts("to-stdout");
  std::fputs("to-stderr\n", stderr);
  return 0;
}
