// A fresh application folder for a desktop test program: STOREGLEAN_HOME
// names it (set before anything reads the application directory), and the
// test writes the config.yaml that the tabs read from there.
#ifndef SG_TESTS_GUI_APP_HOME_H_
#define SG_TESTS_GUI_APP_HOME_H_

#include <filesystem>
#include <memory>
#include <string>

namespace sg::test {
class TempDir;
}

namespace sg::gui::testing {

class AppHome {
 public:
  // Creates the folder under the system temp directory and sets
  // STOREGLEAN_HOME to it; removed again on destruction.
  AppHome();
  ~AppHome();
  AppHome(const AppHome&) = delete;
  AppHome& operator=(const AppHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Replaces config.yaml with `yaml` (raw bytes).
  void write_config(const std::string& yaml) const;
  // Empties data/ and removes config.yaml.
  void reset() const;

 private:
  std::unique_ptr<sg::test::TempDir> dir_;
  std::filesystem::path path_;
};

// The process's one application folder, made on first use; call it before
// anything asks for the application directory (static initialisation).
AppHome& app_home();

}  // namespace sg::gui::testing

#endif  // SG_TESTS_GUI_APP_HOME_H_
