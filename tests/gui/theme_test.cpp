// The theme: the rendered style sheet, the application-wide apply, the
// construction functions and the run-time state colours.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QtTest>

#include "gui/theme.h"

namespace sg::gui {
namespace {

// Checks the theme inside one running QApplication. The theme is applied once before the first
// test, so widgets built later take their look from the application-wide sheet. The sheet itself
// is checked as text for token values; widgets are checked by object name, minimum width, palette
// colour and size hint. Tests with a matching _data slot run once per row of it.
QString text_of(std::string_view value) { return QString::fromUtf8(value.data(), value.size()); }

QColor text_colour(QWidget* widget) { return widget->palette().color(widget->foregroundRole()); }

}  // namespace

class ThemeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void sheet_is_fully_rendered();
  void apply_theme_is_idempotent();
  void make_button_data();
  void make_button();
  void set_state_switches_colour_at_once();
  void long_texts_never_widen_a_page();
  void window_size_data();
  void window_size();
};

void ThemeTest::sheet_is_fully_rendered() {
  const QString& sheet = stylesheet();
  // Any '@' left in the sheet counts as an unrendered token, so a style rule that needs a literal
  // '@' would fail here too.
  QVERIFY(!sheet.contains('@'));
  for (std::string_view retired : RETIRED_COLORS) {
    // The search ignores case because a hex colour means the same in either. QVERIFY2 takes a C
    // string, so each entry must be null-terminated.
    QVERIFY2(!sheet.contains(text_of(retired), Qt::CaseInsensitive), retired.data());
  }
  // Tokens landed where the rules name them.
  QVERIFY(sheet.contains(QString("QLabel#statusText[state=\"ok\"] { color: %1; }").arg(text_of(SUCCESS))));
  QVERIFY(sheet.contains(QString("border-radius: %1px").arg(RADIUS_CARD)));
  QVERIFY(sheet.contains(QString("font-family: %1;").arg(text_of(FONT_FAMILY))));
  QVERIFY(sheet.contains(QString("min-height: %1px").arg(PRIMARY_BTN_MIN_HEIGHT)));
}

// initTestCase has already applied the theme, so these are repeat calls: a sheet appended instead
// of replaced would no longer equal stylesheet().
void ThemeTest::apply_theme_is_idempotent() {
  apply_theme(*qApp);
  apply_theme(*qApp);
  QCOMPARE(qApp->styleSheet(), stylesheet());
  // The sheet wraps the base style; Fusion shows through its own palette.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  QCOMPARE(qApp->style()->standardPalette(), fusion->standardPalette());
}

void ThemeTest::make_button_data() {
  QTest::addColumn<ButtonKind>("kind");
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("min_width");
  QTest::newRow("default") << ButtonKind::Default << "" << 0;
  QTest::newRow("primary") << ButtonKind::Primary << "primary" << PRIMARY_BTN_MIN_WIDTH;
  // The width is written out here, not taken from a theme constant, so changing the danger
  // button's width means changing this row as well.
  QTest::newRow("danger") << ButtonKind::Danger << "danger" << 132;
  QTest::newRow("ghost") << ButtonKind::Ghost << "ghost" << 0;
  QTest::newRow("warnPrimary") << ButtonKind::WarnPrimary << "warnPrimary" << PRIMARY_BTN_MIN_WIDTH;
}

void ThemeTest::make_button() {
  QFETCH(ButtonKind, kind);
  QFETCH(QString, name);
  QFETCH(int, min_width);
  // The qualified name is needed because the slot make_button hides the function inside the class.
  // The button gets no parent, so the unique_ptr must free it.
  std::unique_ptr<QPushButton> button(sg::gui::make_button("开始采集", kind));
  QCOMPARE(button->objectName(), name);
  QCOMPARE(button->minimumWidth(), min_width);
}

void ThemeTest::set_state_switches_colour_at_once() {
  QWidget page;
  auto* label = new QLabel("登录状态：未检查", &page);
  // The sheet's rule selects QLabel#statusText[state=...], so without this object name the state
  // would have no colour to pick.
  label->setObjectName(ObjectName::STATUS_TEXT);
  set_state(label, StatusState::Pending);
  page.show();
  QCOMPARE(text_colour(label), QColor(text_of(WARNING_TEXT)));

  // The page is already shown and no event loop runs before the colour is read. Qt does not
  // re-evaluate property selectors when a dynamic property changes, so set_state itself has to
  // refresh the style.
  set_state(label, StatusState::Ok);
  QCOMPARE(label->property(STATE_PROPERTY).toString(), QString("ok"));
  QCOMPARE(text_colour(label), QColor(text_of(SUCCESS)));

  set_state(label, STATE_PROPERTY, "error");
  QCOMPARE(text_colour(label), QColor(text_of(DANGER_TEXT)));
}

void ThemeTest::long_texts_never_widen_a_page() {
  QWidget page;
  QVBoxLayout* layout = make_root_layout(&page);
  // Seven characters repeated 200 times give 1400, far more than 400 pixels can hold on one line.
  // The address below adds 800 digits with no space to wrap at.
  const QString long_text = QString("很长的说明文字").repeated(200);
  layout->addWidget(make_caption(long_text));
  layout->addWidget(make_value_label("https://127.0.0.1/store/" + QString("9").repeated(800)));
  page.resize(400, 300);
  page.show();
  // A layout's minimum width becomes the window's, so one label demanding its full text width
  // would push the page past 400.
  QVERIFY(page.minimumSizeHint().width() < 400);
  QCOMPARE(page.width(), 400);
}

void ThemeTest::window_size_data() {
  QTest::addColumn<QSize>("available");  // invalid: no screen
  QTest::addColumn<QSize>("expected");
  QTest::newRow("large screen") << QSize(1920, 1040) << QSize(1200, 860);
  QTest::newRow("short screen: height raised to the minimum") << QSize(1366, 728) << QSize(1200, 700);
  // The result is not simply the available size capped at 1200x860: 1024 wide gives 960 and 728
  // high gives 700.
  QTest::newRow("small screen: both minimums") << QSize(1024, 728) << QSize(960, 700);
  QTest::newRow("no screen") << QSize() << QSize(1200, 860);
}

void ThemeTest::window_size() {
  QFETCH(QSize, available);
  QFETCH(QSize, expected);
  // A default QSize is -1 by -1 and so invalid, which lets the "no screen" row stand for nullopt.
  const auto area = available.isValid() ? std::optional<QSize>(available) : std::nullopt;
  QCOMPARE(window_size_for(area), expected);
}

}  // namespace sg::gui

QTEST_MAIN(sg::gui::ThemeTest)
#include "theme_test.moc"
