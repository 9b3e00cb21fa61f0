// Setting and clearing environment variables from tests, UTF-8 on every
// platform (on Windows both the C runtime's copy and the process's wide
// environment change, so getenv and GetEnvironmentVariableW agree).
#ifndef SG_TESTS_SUPPORT_ENV_H_
#define SG_TESTS_SUPPORT_ENV_H_

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#endif

namespace sg::test {

// Sets `name` to `value`, or removes it when `value` is nullopt.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const auto wide = [](const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
  };
  // An empty value removes a variable in _wputenv_s, so an empty one is set
  // in the wide environment alone.
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
#endif
}

// The variable's value, nullopt when it is not set.
inline std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Sets or removes variables for one scope; puts back what was there before.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = get_env(name);
    set_env(name, value);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set_env(name, value);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_ENV_H_
