// Text at the operating system's edge. The program keeps every text in UTF-8;
// paths and environment values cross into the system here, so that Chinese
// and spaces in a folder name survive on Windows (where std::filesystem::path
// reads a narrow string in the C library's code page, byte by byte, whatever
// the process's code page is) as on POSIX systems.
#ifndef SG_CORE_BASE_OS_TEXT_H_
#define SG_CORE_BASE_OS_TEXT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sg::core::platform {

// The value of an environment variable; nullopt when it is not set (a variable
// set to the empty text gives the empty text). UTF-8 on every platform.
std::optional<std::string> getenv_utf8(const std::string& name);

// A path from UTF-8 text, and a path as UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace sg::core::platform

#endif  // SG_CORE_BASE_OS_TEXT_H_
