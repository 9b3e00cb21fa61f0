/*
 * Turns the design tokens into the application's style sheet and builds widgets and layouts that
 * fit it. style_tokens feeds render_style_sheet, whose result stylesheet() keeps and apply_theme
 * installs. The construction functions mostly set object names for the sheet to match, along with
 * sizes and size policies, while set_state switches a property and has the sheet evaluated again.
 * The last functions fit the window to the screen.
 */
#include "gui/theme.h"

#include <algorithm>

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/progress_bar.h"
#include "gui/theme_sheet.h"

namespace sg::gui {
namespace {

// The length is passed explicitly, since a string_view need not end in a null character.
QString text_of(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

// ---- The style sheet ----------------------------------------------------------------

std::vector<std::pair<std::string_view, QString>> style_tokens() {
// The # operator makes the constant's own name the placeholder name, so renaming a constant also
// means renaming it in the template.
#define SG_TEXT_TOKEN(name) \
  { #name, text_of(name) }
// Numbers become bare digits: RADIUS_CARD gives "8", and the unit stays in the template.
#define SG_NUMBER_TOKEN(name) \
  { #name, QString::number(name) }
  // A token has to be listed here to be replaced; a placeholder for one left out would stay in the
  // sheet as it is.
  return {
      SG_TEXT_TOKEN(FONT_FAMILY),
      SG_TEXT_TOKEN(FONT_PAGE_TITLE),
      SG_TEXT_TOKEN(FONT_SECTION),
      SG_TEXT_TOKEN(FONT_BODY),
      SG_TEXT_TOKEN(FONT_SMALL),
      SG_TEXT_TOKEN(FONT_BUTTON),
      SG_TEXT_TOKEN(ACCENT),
      SG_TEXT_TOKEN(ACCENT_HOVER),
      SG_TEXT_TOKEN(ACCENT_ACTIVE),
      SG_TEXT_TOKEN(ACCENT_BG),
      SG_TEXT_TOKEN(ACCENT_PRESSED_BG),
      SG_TEXT_TOKEN(ACCENT_DISABLED),
      SG_TEXT_TOKEN(BG_PAGE),
      SG_TEXT_TOKEN(BG_CARD),
      SG_TEXT_TOKEN(BG_SUBTLE),
      SG_TEXT_TOKEN(TEXT_PRIMARY),
      SG_TEXT_TOKEN(TEXT_SECONDARY),
      SG_TEXT_TOKEN(TEXT_WEAK),
      SG_TEXT_TOKEN(TEXT_DISABLED),
      SG_TEXT_TOKEN(TEXT_INVERSE),
      SG_TEXT_TOKEN(BORDER_CONTROL),
      SG_TEXT_TOKEN(BORDER_CARD),
      SG_TEXT_TOKEN(DIVIDER),
      SG_TEXT_TOKEN(HEADER_BG),
      SG_TEXT_TOKEN(SCROLLBAR_HANDLE_HOVER),
      SG_TEXT_TOKEN(SUCCESS),
      SG_TEXT_TOKEN(SUCCESS_BG),
      SG_TEXT_TOKEN(WARNING),
      SG_TEXT_TOKEN(WARNING_HOVER),
      SG_TEXT_TOKEN(WARNING_TEXT),
      SG_TEXT_TOKEN(WARNING_BG),
      SG_TEXT_TOKEN(WARNING_BORDER),
      SG_TEXT_TOKEN(DANGER),
      SG_TEXT_TOKEN(DANGER_TEXT),
      SG_TEXT_TOKEN(DANGER_BG),
      SG_TEXT_TOKEN(DANGER_BORDER),
      SG_NUMBER_TOKEN(RADIUS_CONTROL),
      SG_NUMBER_TOKEN(RADIUS_CARD),
      SG_NUMBER_TOKEN(CONTROL_HEIGHT),
      SG_NUMBER_TOKEN(PRIMARY_BTN_MIN_HEIGHT),
  };
#undef SG_TEXT_TOKEN
#undef SG_NUMBER_TOKEN
}

QString render_style_sheet(std::string_view tmpl, const std::vector<std::pair<std::string_view, QString>>& tokens) {
  QString sheet = text_of(tmpl);
  for (const auto& [name, value] : tokens) {
    // Both @ signs belong to the search text, so ACCENT turns "@ACCENT@" into "#1677FF" but leaves
    // "@ACCENT_HOVER@" for its own token. Replacement runs token by token over the whole sheet, so
    // a value must not itself contain a later placeholder.
    sheet.replace(QLatin1Char('@') + text_of(name) + QLatin1Char('@'), value);
  }
  return sheet;
}

const QString& stylesheet() {
  // Rendered at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const QString sheet = render_style_sheet(STYLE_TEMPLATE, style_tokens());
  return sheet;
}

void apply_theme(QApplication& app) {
  // The application takes ownership of the style object.
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  app.setStyleSheet(stylesheet());
}

// ---- Construction functions -------------------------------------------------------------

QVBoxLayout* make_root_layout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(SPACE_LG, SPACE_LG, SPACE_LG, SPACE_LG);
  layout->setSpacing(SPACE_MD);
  return layout;
}

QGroupBox* make_section(const QString& title) {
  // Created without a parent; it gets one when the caller puts it into a layout that belongs to a
  // widget.
  auto* box = new QGroupBox(title);
  box->setObjectName(ObjectName::CARD);
  return box;
}

QBoxLayout* tune_box_layout(QBoxLayout* layout) {
  layout->setContentsMargins(SPACE_LG, SPACE_MD, SPACE_LG, SPACE_LG);
  layout->setSpacing(SPACE_SM);
  return layout;
}

QFormLayout* tune_form_layout(QFormLayout* form) {
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  form->setHorizontalSpacing(SPACE_XL);
  form->setVerticalSpacing(SPACE_MD);
  return form;
}

namespace {

QLabel* named_label(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  return label;
}

// Minimum width 0 and an ignored width hint: the label takes the width it is
// given and never asks for more.
void let_width_shrink(QLabel* label, bool height_for_width) {
  label->setMinimumWidth(0);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // A new policy starts without this flag. A wrapping label needs it so that the layout asks how
  // tall the text becomes at the width given; otherwise lines could be cut off.
  policy.setHeightForWidth(height_for_width);
  label->setSizePolicy(policy);
}

}  // namespace

QLabel* make_page_title(const QString& text) { return named_label(text, ObjectName::PAGE_TITLE); }

QLabel* make_section_title(const QString& text) { return named_label(text, ObjectName::SECTION_TITLE); }

QLabel* make_caption(const QString& text, bool wrap) {
  QLabel* label = named_label(text, ObjectName::CAPTION);
  label->setWordWrap(wrap);
  // Has to follow setWordWrap, which adjusts the label's size policy itself; this call sets the
  // final one.
  let_width_shrink(label, wrap);
  return label;
}

QLabel* make_hint(const QString& text) {
  QLabel* label = named_label(text, ObjectName::HINT);
  label->setWordWrap(false);
  return label;
}

QLabel* make_value_label(const QString& text) {
  QLabel* label = named_label(text, ObjectName::VALUE_STRONG);
  label->setWordWrap(false);
  // One line needs no height for width; text wider than the label is clipped instead of pushing
  // the window wider.
  let_width_shrink(label, false);
  return label;
}

QPushButton* make_button(const QString& text, ButtonKind kind) {
  auto* button = new QPushButton(text);
  // Stays null for Default, so such a button keeps an empty object name and gets only the sheet's
  // general button rules.
  const char* name = nullptr;
  bool wide = false;
  switch (kind) {
    case ButtonKind::Default:
      break;
    case ButtonKind::Primary:
      name = "primary", wide = true;
      break;
    case ButtonKind::Danger:
      name = "danger", wide = true;
      break;
    case ButtonKind::Ghost:
      name = "ghost";
      break;
    case ButtonKind::WarnPrimary:
      name = "warnPrimary", wide = true;
      break;
  }
  if (name) button->setObjectName(name);
  if (wide) button->setMinimumWidth(PRIMARY_BTN_MIN_WIDTH);
  return button;
}

QProgressBar* make_progress_bar() { return new TwoToneProgressBar; }

QWidget* apply_spin_width(QWidget* widget, bool narrow) {
  widget->setFixedWidth(narrow ? SPIN_WIDTH_NARROW : SPIN_WIDTH);
  return widget;
}

QWidget* apply_combo_width(QWidget* widget, std::optional<int> width) {
  // The width is fixed, so long entries do not stretch the box; COMBO_WIDTH applies when no width
  // is given.
  widget->setFixedWidth(width.value_or(COMBO_WIDTH));
  return widget;
}

QTableView* apply_table(QTableView* table, int row_height, int min_section) {
  table->setWordWrap(false);
  // Sets the default height for rows, so it also holds for rows added later.
  table->verticalHeader()->setDefaultSectionSize(row_height);
  table->horizontalHeader()->setMinimumSectionSize(min_section);
  return table;
}

// ---- Run-time state colours ----------------------------------------------------------------

void set_state(QWidget* widget, const char* name, const QString& value) {
  // The property must change before the polish below, which is when the selectors read it.
  widget->setProperty(name, value);
  // Qt re-evaluates property selectors only on a fresh polish.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  // Schedules a repaint, so the new colours show even if the polish changed no geometry.
  widget->update();
}

// These texts are what the sheet's selectors compare with, so a changed name must be changed there
// too.
QString state_name(StatusState state) {
  switch (state) {
    case StatusState::Ok:
      return QStringLiteral("ok");
    case StatusState::Pending:
      return QStringLiteral("pending");
    case StatusState::Unknown:
      return QStringLiteral("unknown");
    case StatusState::Warn:
      return QStringLiteral("warn");
    case StatusState::Error:
      return QStringLiteral("error");
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return QString();
}

void set_state(QWidget* widget, StatusState state) { set_state(widget, STATE_PROPERTY, state_name(state)); }

// ---- Window size ---------------------------------------------------------------------------

QSize window_size_for(std::optional<QSize> available_area) {
  if (!available_area) return {WINDOW_DEFAULT_W, WINDOW_DEFAULT_H};
  // An available area of 1366 by 728 gives min(1200, 1202) = 1200 and min(860, 640) = 640. The
  // cast drops the fraction.
  const int width = std::min(WINDOW_DEFAULT_W, static_cast<int>(available_area->width() * WINDOW_SCREEN_RATIO));
  const int height = std::min(WINDOW_DEFAULT_H, static_cast<int>(available_area->height() * WINDOW_SCREEN_RATIO));
  // The minimum is applied last and wins over the screen ratio: the height of 640 from that
  // example becomes 700, more than 88 percent of the screen.
  return {std::max(width, WINDOW_MIN_W), std::max(height, WINDOW_MIN_H)};
}

QSize initial_window_size(const QScreen* screen) {
  // Screens exist only under a QGuiApplication. The cast gives null when there is no application
  // or just a QCoreApplication, and the default size is used then.
  if (!screen && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    screen = QGuiApplication::primaryScreen();
  }
  if (!screen) return window_size_for(std::nullopt);
  // The available geometry leaves out space reserved by the desktop, such as a taskbar.
  return window_size_for(screen->availableGeometry().size());
}

}  // namespace sg::gui
