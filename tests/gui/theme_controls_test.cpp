// The controls under the one style sheet, as the person sees them: the rules
// form is grabbed offscreen and its pixels are searched for the check box
// indicators (every state), the number boxes' and the drop-down's arrows and
// the drop-down list's selection; the harvest progress bar's text over its
// fill. Also: the pictures the sheet draws with are its own, painted from the
// tokens.
#include <filesystem>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QListView>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/rules_tab.h"
#include "gui/qt_text.h"
#include "gui/theme.h"
#include "gui/theme_images.h"
#include "support/process_util.h"

namespace sg::gui {
namespace {

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixels of `area` (in the image's coordinates) near the colour token;
// text, whose strokes are smoothed into the background, wants a wider margin.
int count(const QImage& image, QRect area, std::string_view token, int tolerance = 6) {
  const QColor colour = token_colour(token);
  area &= image.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += near(image.pixelColor(x, y), colour, tolerance);
  return n;
}
constexpr int kText = 40;

// A widget as it is drawn now, at one pixel per point.
QImage picture(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QRect indicator_of(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

}  // namespace

class ThemeControlsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<RulesTab> tab_;

 private slots:
  void initTestCase() {
    apply_theme(*qApp);
    const std::filesystem::path config = sg::gui::to_path(dir_.path()).make_preferred() / "config.yaml";
    sg::test::write_file(config, "rules:\n  exclude_free_shipping: false\ncrawl:\n  max_pages: 9999\n");
    tab_ = std::make_unique<RulesTab>(nullptr, config);
    tab_->resize(1000, 800);
    tab_->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab_.get()));
  }
  void cleanupTestCase() { tab_.reset(); }

  // Every state draws its indicator: a box with a border when unticked, the
  // accent with a tick when ticked, the disabled colours when disabled.
  void check_box_indicator_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("unticked") << "exclude_free_shipping" << false << true;
    QTest::newRow("ticked") << "exclude_zero_sold" << true << true;
    QTest::newRow("unticked, disabled") << "exclude_free_shipping" << false << false;
    QTest::newRow("ticked, disabled") << "exclude_zero_sold" << true << false;
  }
  void check_box_indicator() {
    QFETCH(QString, box);
    QFETCH(bool, ticked);
    QFETCH(bool, enabled);
    QCheckBox* check = box == "exclude_free_shipping" ? tab_->exclude_free_shipping : tab_->exclude_zero_sold;
    QCOMPARE(check->isChecked(), ticked);
    check->setEnabled(enabled);
    const QImage image = picture(check);
    check->setEnabled(true);
    const QRect indicator = indicator_of(check);
    QCOMPARE(indicator.size(), QSize(18, 18));
    const QRect inside = indicator.adjusted(2, 2, -2, -2);
    const int area = inside.width() * inside.height();
    const QRect core = indicator.adjusted(4, 4, -4, -4);  // clear of the rounded corners

    if (!ticked) {
      // A frame all round, and the inside filled.
      const std::string_view frame = enabled ? BORDER_CONTROL : DIVIDER;
      const std::string_view fill = enabled ? BG_CARD : BG_PAGE;
      QVERIFY2(count(image, QRect(indicator.left() + 4, indicator.top(), 10, 1), frame) >= 8, "top edge");
      QVERIFY2(count(image, QRect(indicator.left(), indicator.top() + 4, 1, 10), frame) >= 8, "left edge");
      QVERIFY2(count(image, QRect(indicator.right(), indicator.top() + 4, 1, 10), frame) >= 8, "right edge");
      QCOMPARE(count(image, core, fill), core.width() * core.height());
    } else {
      // The accent (disabled: its light form) with the tick over it.
      const std::string_view fill = enabled ? ACCENT : ACCENT_DISABLED;
      const int filled = count(image, inside, fill);
      const int tick = count(image, inside, TEXT_INVERSE);
      QVERIFY2(filled > area / 3, qPrintable(QString::number(filled)));
      QVERIFY2(tick >= 6 && tick < area / 2, qPrintable(QString::number(tick)));
    }
  }

  // Under the mouse the frame takes the accent; with focus the unticked box
  // is filled with the light accent, and a ticked one keeps its tick.
  void check_box_hover_and_focus() {
    QCheckBox* check = tab_->exclude_free_shipping;
    const QRect indicator = indicator_of(check);
    QTest::mouseMove(check, indicator.center());
    QTRY_VERIFY(check->underMouse());
    QVERIFY2(count(picture(check), QRect(indicator.left() + 4, indicator.top(), 10, 1), ACCENT) >= 8, "hover");
    QTest::mouseMove(tab_.get(), QPoint(5, tab_->height() - 5));
    QTRY_VERIFY(!check->underMouse());

    tab_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(tab_.get()));
    check->setFocus();
    QTRY_VERIFY(check->hasFocus());
    const QRect core = indicator.adjusted(4, 4, -4, -4);
    QCOMPARE(count(picture(check), core, ACCENT_BG), core.width() * core.height());
    tab_->exclude_zero_sold->setFocus();
    QTRY_VERIFY(tab_->exclude_zero_sold->hasFocus());
    QVERIFY(count(picture(tab_->exclude_zero_sold), indicator.adjusted(2, 2, -2, -2), TEXT_INVERSE) >= 6);
    tab_->setFocus();
  }

  // Both arrows of a number box sit at its right edge, dimmed where the
  // value cannot go further or the box is disabled; the drop-down has its arrow.
  void arrows_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("up");  // the colour token of the up arrow, "" for none
    QTest::addColumn<QString>("down");
    QTest::newRow("number box") << "zero_sold_pages"
                                << "TEXT_SECONDARY"
                                << "TEXT_SECONDARY";
    QTest::newRow("number box at its maximum") << "max_pages"
                                               << "TEXT_DISABLED"
                                               << "TEXT_SECONDARY";
    QTest::newRow("disabled number box") << "disabled delay_min"
                                         << "TEXT_DISABLED"
                                         << "TEXT_DISABLED";
    QTest::newRow("drop-down") << "sort_type"
                               << ""
                               << "TEXT_SECONDARY";
  }
  void arrows() {
    QFETCH(QString, control);
    QFETCH(QString, up);
    QFETCH(QString, down);
    const auto colour = [](const QString& name) -> std::string_view {
      return name == "TEXT_SECONDARY" ? TEXT_SECONDARY : TEXT_DISABLED;
    };
    QWidget* widget = control.endsWith("zero_sold_pages") ? static_cast<QWidget*>(tab_->zero_sold_pages)
                      : control.endsWith("max_pages")     ? static_cast<QWidget*>(tab_->max_pages)
                      : control.endsWith("delay_min")     ? static_cast<QWidget*>(tab_->delay_min)
                                                          : static_cast<QWidget*>(tab_->sort_type);
    if (control.startsWith("disabled")) widget->setEnabled(false);
    const QImage image = picture(widget);
    widget->setEnabled(true);
    const QRect right(widget->width() - 26, 1, 24, widget->height() - 2);
    const QRect top = right.adjusted(0, 0, 0, -right.height() / 2);
    const QRect bottom = right.adjusted(0, right.height() / 2, 0, 0);
    if (up.isEmpty()) {
      QVERIFY2(count(image, right, colour(down)) >= 8, "no arrow");
      return;
    }
    QVERIFY2(count(image, top, colour(up)) >= 8, "no up arrow");
    QVERIFY2(count(image, bottom, colour(down)) >= 8, "no down arrow");
    if (up != down) QCOMPARE(count(image, top, colour(down)), 0);
  }

  // The selected entry of the open list takes the light selection colour.
  void drop_down_list_selection() {
    QComboBox* combo = tab_->sort_type;
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY(view->isVisible());
    const QRect row = view->visualRect(view->currentIndex());
    QVERIFY(row.isValid());
    const QImage image = picture(view->viewport());
    const int light = count(image, row, ACCENT_BG);
    combo->hidePopup();
    QVERIFY2(light > row.width() * row.height() / 2, qPrintable(QString::number(light)));
    QVERIFY(count(image, row, ACCENT) < row.width() * row.height() / 4);  // no solid accent bar
  }

  // The text is readable over the fill: inverse over it, secondary beside it.
  void progress_text_over_the_fill() {
    std::unique_ptr<QProgressBar> bar(make_progress_bar());
    bar->setRange(0, 4);
    bar->setFormat("%p%");
    bar->resize(400, 26);
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(bar.get()));
    const QRect middle(150, 4, 100, 18);

    bar->setValue(4);  // "100%", all of it over the fill
    QImage image = picture(bar.get());
    QVERIFY2(count(image, middle, TEXT_INVERSE, kText) >= 10, "no inverse text over the fill");
    QCOMPARE(count(image, middle, TEXT_SECONDARY, kText), 0);

    bar->setValue(0);  // "0%" over the empty groove
    image = picture(bar.get());
    QVERIFY2(count(image, middle, TEXT_SECONDARY, kText) >= 10, "no text over the groove");
  }

  // The sheet draws with pictures that exist, and each picture is what the
  // tokens paint now (sg-theme-images writes them again after a change).
  void pictures_are_painted_from_the_tokens() {
    const QRegularExpression url(R"(url\((:/theme/[^)]+)\))");
    int urls = 0;
    for (const auto& m : url.globalMatch(stylesheet())) {
      ++urls;
      QVERIFY2(QFile::exists(m.captured(1)), qPrintable(m.captured(1)));
    }
    QVERIFY(urls >= 5);
    for (const ThemeImageFile& file : theme_image_files()) {
      for (int scale : {1, 2}) {
        const QString name = QString(THEME_IMAGE_ROOT) + theme_image_name(file, scale);
        const QImage stored = QImage(name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(!stored.isNull(), qPrintable(name));
        QVERIFY2(stored == paint_theme_image(file.image, scale),
                 qPrintable(name + " differs from its painting: run sg-theme-images src/gui/theme_images"));
      }
    }
  }
};

}  // namespace sg::gui

QTEST_MAIN(sg::gui::ThemeControlsTest)
#include "theme_controls_test.moc"
