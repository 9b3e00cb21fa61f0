// Pictures of the desktop program's three tabs, for the README: the window
// is shown on the X server it is given (scripts/screenshot runs it under
// xvfb-run) and harvests stores of the sample store through a headless
// Chromium. Saved as the window draws itself, into OUT_DIR:
// desktop-harvest.png once the second store is under way, desktop-results.png
// when the harvest has ended and its result is shown, desktop-rules.png with
// the free-shipping rule unticked (not saved); then the window is closed.
//
//   sg-desktop-screenshot OUT_DIR CHROME
//
// Everything it uses lives in a fresh temporary application folder. It builds
// for Windows too, where scripts/windows --desktop runs it under wine.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QLabel>
#include <QPushButton>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>

#include "core/base/config.h"
#include "core/browser/chrome_launcher.h"
#include "gui/background_work.h"
#include "gui/harvest_tab.h"
#include "gui/labels.h"
#include "gui/main_window.h"
#include "gui/result_tab.h"
#include "gui/rules_tab.h"
#include "gui/store_report_view.h"
#include "gui/theme.h"
#include "gui/translations.h"
#include "sample_store/sample_store.h"
#include "support/env.h"
#include "support/process_util.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace core = sg::core;

namespace {

// The window that is photographed: the program's own main window.
std::unique_ptr<sg::gui::MainWindow> make_window(sg::gui::HarvestTab*& tab) {
  auto window = std::make_unique<sg::gui::MainWindow>();
  tab = window->harvest_tab;
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR CHROME\n", argv[0]);
    return 2;
  }
  const fs::path out_dir = fs::absolute(argv[1]);
  const std::string chrome = argv[2];

  // The application folder, and the login page on "localhost" (never read
  // here, but kept apart from the stores like in the tests).
  const sg::test::TempDir home_dir;
  const fs::path home = home_dir.path();
  sg::test::set_env("STOREGLEAN_HOME", home.string());
  sg::test::SampleStore store;
  const std::string login = "http://localhost:" + std::to_string(store.port()) + "/user/seller/login";
  sg::test::set_env("STOREGLEAN_SELLER_LOGIN_URL", login);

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
  sg::gui::install_qt_translation(app);
  sg::gui::HarvestTab* tab = nullptr;
  std::unique_ptr<sg::gui::MainWindow> window = make_window(tab);
  window->show();
  tab->store_edit()->setPlainText(QString::fromStdString(store.store_url("small") + "\n" + store.store_url("url") +
                                                         "\n" + store.store_url("tiny") + "\n" +
                                                         store.store_url("click")));

  // The window as the X server shows it.
  int failures = 0;
  const auto shoot = [&](const char* name) {
    // Drawn by the window itself: the screen may not show the last paint yet
    // (under wine it lags behind).
    const QPixmap picture = window->grab();
    const fs::path out = out_dir / name;
    if (picture.save(QString::fromStdString(out.string()), "PNG")) {
      std::printf("%s\n", out.string().c_str());
    } else {
      std::fprintf(stderr, "cannot write %s\n", out.string().c_str());
      ++failures;
    }
  };
  enum class Step { Start, Harvest, Results, Rules, Done } step = Step::Start;
  bool results_loaded = false;
  // Only loads that end after the harvest show its result: the tab also
  // reloads while a harvest runs.
  bool report_loaded = false;
  QObject::connect(window->result_tab, &sg::gui::ResultTab::loads_finished,
                   [&] { results_loaded = !tab->is_running(); });
  QObject::connect(window->result_tab->report_section, &sg::gui::StoreReportSection::loaded,
                   [&] { report_loaded = !tab->is_running(); });
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    switch (step) {
      case Step::Start:
        if (!tab->is_running() && tab->start_button()->isEnabled() && !tab->harvest_worker()) {
          tab->start_button()->click();
          step = Step::Harvest;
        }
        return;
      case Step::Harvest:
        // The second store on its third page: progress, totals and log are full.
        if (tab->store_label()->text().startsWith(QStringLiteral("店铺进度：2 / ")) &&
            tab->page_label()->text() == QStringLiteral("当前页码：第 3 页")) {
          shoot("desktop-harvest.png");
          results_loaded = false;
          step = Step::Results;
        }
        return;
      case Step::Results:
        // The finished harvest opens the results; their loads have ended.
        if (!tab->is_running() && window->tabs->currentWidget() == window->result_tab && results_loaded &&
            report_loaded) {
          shoot("desktop-results.png");
          window->tabs->setCurrentWidget(window->rules_tab);
          window->rules_tab->exclude_free_shipping->setChecked(false);
          step = Step::Rules;
        }
        return;
      case Step::Rules:
        shoot("desktop-rules.png");
        step = Step::Done;
        // The rule put back, then closed as a seller closes it: the program
        // ends with its last window (a close that is refused runs into the
        // three minutes below).
        window->rules_tab->reload_from_config();
        QTimer::singleShot(0, window.get(), &QWidget::close);
        return;
      case Step::Done:
        return;
    }
  });
  driver.start(200);
  // Never longer than three minutes.
  QTimer::singleShot(180000, &app, [&] {
    std::fprintf(stderr, "not every picture: the harvest did not get that far\n");
    ++failures;
    tab->cleanup();
    app.quit();
  });
  app.exec();
  if (step != Step::Done) ++failures;
  tab->cleanup();
  sg::gui::background_work().wait();
  window.reset();
  browser.stop();
  return failures == 0 ? 0 : 1;
}
