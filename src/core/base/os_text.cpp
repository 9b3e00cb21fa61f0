/*
 * Converts paths to and from UTF-8 through char8_t strings, which std::filesystem takes as UTF-8,
 * and reads environment variables through the same conversions on Windows, with plain getenv
 * elsewhere.
 */
#include "core/base/os_text.h"

#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace sg::core::platform {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string path_to_utf8(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

#ifdef _WIN32

std::optional<std::string> getenv_utf8(const std::string& name) {
  // The wide environment holds what the user set, whatever the code page.
  const std::wstring wname = path_from_utf8(name).wstring();
  // Cleared first, because a leftover error code would be misread below when the call returns 0.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The sizing call counts the terminating null, the reading call does not: "abc" gives 4, then 3,
  // and resize drops the extra character.
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return path_to_utf8(fs::path(value));
}

#else

std::optional<std::string> getenv_utf8(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

#endif

}  // namespace sg::core::platform
