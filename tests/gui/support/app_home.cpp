/*
 * Ties a temporary folder to STOREGLEAN_HOME for the life of one object, and writes or clears the
 * files in it between tests.
 */
#include "support/app_home.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/env.h"
#include "support/temp_dir.h"

namespace sg::gui::testing {

namespace fs = std::filesystem;

// dir_ is declared before path_, so the folder exists when its path is read.
AppHome::AppHome() : dir_(std::make_unique<sg::test::TempDir>()), path_(dir_->path()) {
  sg::test::set_env("STOREGLEAN_HOME", path_.string());
}

// Defined here because the header only forward-declares TempDir, and unique_ptr needs the complete
// type to delete it.
AppHome::~AppHome() = default;

void AppHome::write_config(const std::string& yaml) const {
  std::ofstream out(path_ / "config.yaml", std::ios::binary | std::ios::trunc);
  out << yaml;
}

void AppHome::reset() const {
  std::error_code ignored;
  sg::test::TempDir::remove_tree(path_ / "data");
  fs::remove(path_ / "config.yaml", ignored);
}

AppHome& app_home() {
  static AppHome home;
  return home;
}

}  // namespace sg::gui::testing
