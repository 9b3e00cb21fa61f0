#include "support/app_home.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace sg::gui::testing {

namespace fs = std::filesystem;

AppHome::AppHome() {
  std::string pattern = (fs::temp_directory_path() / "sg-gui-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::setenv("STOREGLEAN_HOME", path_.c_str(), 1);
}

AppHome::~AppHome() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void AppHome::write_config(const std::string& yaml) const {
  std::ofstream out(path_ / "config.yaml", std::ios::binary | std::ios::trunc);
  out << yaml;
}

void AppHome::reset() const {
  std::error_code ignored;
  fs::remove_all(path_ / "data", ignored);
  fs::remove(path_ / "config.yaml", ignored);
}

AppHome& app_home() {
  static AppHome home;
  return home;
}

}  // namespace sg::gui::testing
