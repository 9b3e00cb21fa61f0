// A picture of the desktop program during a harvest, for the README: the
// window is shown on the X server it is given (scripts/screenshot runs it
// under xvfb-run), harvests stores of the sample store through a headless
// Chromium, and once the second store is under way, the window as the X
// server shows it is saved as a PNG.
//
//   sg-desktop-screenshot OUT.png CHROME
//
// Everything it uses lives in a fresh temporary application folder.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "core/base/config.h"
#include "core/browser/chrome_launcher.h"
#include "gui/harvest_tab.h"
#include "gui/labels.h"
#include "gui/theme.h"
#include "sample_store/sample_store.h"
#include "support/process_util.h"

namespace fs = std::filesystem;
namespace core = sg::core;

namespace {

// The window that is photographed: the harvest tab in a window of the
// program's name and size.
std::unique_ptr<QWidget> make_window(sg::gui::HarvestTab*& tab) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromUtf8(core::APP_NAME.data(), static_cast<qsizetype>(core::APP_NAME.size())));
  window->resize(sg::gui::initial_window_size());
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  tab = new sg::gui::HarvestTab;
  layout->addWidget(tab);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.png CHROME\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const std::string chrome = argv[2];

  // The application folder, and the login page on "localhost" (never read
  // here, but kept apart from the stores like in the tests).
  std::string home_pattern = (fs::temp_directory_path() / "sg-screenshot-XXXXXX").string();
  if (!::mkdtemp(home_pattern.data())) return 1;
  const fs::path home = home_pattern;
  ::setenv("STOREGLEAN_HOME", home.c_str(), 1);
  sg::test::SampleStore store;
  const std::string login = "http://localhost:" + std::to_string(store.port()) + "/user/seller/login";
  ::setenv("STOREGLEAN_SELLER_LOGIN_URL", login.c_str(), 1);

  const int port = sg::test::free_port();
  core::ChromeSession browser(fs::path(chrome), port, home / ".chrome-profile", true);
  browser.start();
  {
    std::ofstream config(home / "config.yaml");
    config << "crawl:\n  delay: [0.8, 1.2]\n  max_pages: 6\n  login_check: false\n"
           << "browser:\n  port: " << port << "\n  chrome_path: " << chrome << "\n  headless: true\n";
  }

  QApplication app(argc, argv);
  sg::gui::apply_theme(app);
  sg::gui::HarvestTab* tab = nullptr;
  std::unique_ptr<QWidget> window = make_window(tab);
  window->show();
  tab->store_edit()->setPlainText(QString::fromStdString(store.store_url("small") + "\n" + store.store_url("url") +
                                                         "\n" + store.store_url("tiny") + "\n" +
                                                         store.store_url("click")));

  int status = 1;
  bool shot = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!tab->is_running() && tab->start_button()->isEnabled() && !tab->harvest_worker()) {
      tab->start_button()->click();
      return;
    }
    // The second store on its third page: progress, totals and log are full.
    if (!shot && tab->store_label()->text().startsWith(QStringLiteral("店铺进度：2 / ")) &&
        tab->page_label()->text() == QStringLiteral("当前页码：第 3 页")) {
      shot = true;
      QPixmap picture = window->screen()->grabWindow(window->winId());
      if (picture.isNull()) picture = window->grab();
      status = picture.save(QString::fromStdString(out.string()), "PNG") ? 0 : 1;
      std::printf("%s\n", out.c_str());
      tab->cleanup();
      QTimer::singleShot(0, &app, &QApplication::quit);
    }
  });
  driver.start(100);
  // Never longer than two minutes.
  QTimer::singleShot(120000, &app, [&] {
    std::fprintf(stderr, "no picture: the harvest did not reach the second store\n");
    tab->cleanup();
    app.quit();
  });
  app.exec();
  window.reset();
  browser.stop();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return status;
}
