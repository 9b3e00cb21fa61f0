// The style-sheet template: each token stands as @NAME@; radii and heights are
// followed by "px" here. Rendered once by stylesheet() (theme.cpp).
#include "gui/theme_sheet.h"

namespace sg::gui {

// Among equally specific rules Qt lets the later one win, so order matters here. The
// padding-right: 30px rules must stay below the shared padding: 0px 8px, which would otherwise set
// the right side back to 8px and let text run under the 24px arrow buttons. Radius and height
// tokens must render as bare numbers because "px" follows them, while font-size tokens must bring
// their own unit. The dot in .QTextEdit:disabled matches that exact class only, so a disabled
// QTextBrowser keeps its normal colours. File names in url(:/theme/...) must match those in
// theme_image_files(), or the control loses its mark.
const std::string_view STYLE_TEMPLATE = R"QSS(
/* Base */
QWidget { font-family: @FONT_FAMILY@; font-size: @FONT_BODY@; color: @TEXT_PRIMARY@; }
QMainWindow, QDialog { background: @BG_PAGE@; }
QLabel, QCheckBox, QRadioButton { background: transparent; }
QToolTip { background: @BG_CARD@; color: @TEXT_PRIMARY@; border: 1px solid @BORDER_CARD@;
           border-radius: @RADIUS_CONTROL@px; padding: 4px 8px; }

/* Label levels */
QLabel#pageTitle { font-size: @FONT_PAGE_TITLE@; font-weight: 700; color: @TEXT_PRIMARY@; }
QLabel#sectionTitle { font-size: @FONT_SECTION@; font-weight: 600; color: @TEXT_PRIMARY@; }
QLabel#caption, QLabel#hint { font-size: @FONT_SMALL@; color: @TEXT_WEAK@; }
QLabel#valueStrong { font-size: @FONT_BODY@; font-weight: 600; color: @TEXT_SECONDARY@; }
QLabel#accentStrong { font-size: @FONT_SECTION@; font-weight: 700; color: @ACCENT@; }
QLabel#warnText { font-size: @FONT_BODY@; font-weight: 600; color: @WARNING_TEXT@; }
QLabel#statusText { font-size: @FONT_BODY@; font-weight: 600; color: @TEXT_SECONDARY@; }

/* Status colours, switched through the "state" property */
QLabel#statusText[state="ok"] { color: @SUCCESS@; }
QLabel#statusText[state="pending"] { color: @WARNING_TEXT@; }
QLabel#statusText[state="unknown"] { color: @ACCENT@; }
QLabel#statusText[state="warn"] { color: @WARNING_TEXT@; }
QLabel#statusText[state="error"] { color: @DANGER_TEXT@; }

/* Tabs */
QTabWidget::pane { border: none; border-top: 1px solid @BORDER_CARD@; background: @BG_PAGE@; }
QTabWidget::tab-bar { alignment: left; left: 0px; }
QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid transparent;
               padding: 8px 22px; margin-right: 4px; color: @TEXT_SECONDARY@;
               font-size: @FONT_SECTION@; }
QTabBar::tab:hover { color: @ACCENT@; background: @ACCENT_BG@; }
QTabBar::tab:selected { background: transparent; color: @ACCENT@; font-weight: 700;
                        border-bottom: 2px solid @ACCENT@; }

/* Cards. No font size on the box itself: it would cascade to every widget inside. */
QGroupBox { border: 1px solid @BORDER_CARD@; border-radius: @RADIUS_CARD@px; margin-top: 14px;
            padding: 12px; background: @BG_CARD@; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px;
                   padding: 0px 6px; color: @TEXT_PRIMARY@; font-size: @FONT_SECTION@;
                   font-weight: 600; }

/* Frames and boxes */
QFrame#warningCard { background: @WARNING_BG@; border: 1px solid @WARNING_BORDER@;
                     border-radius: @RADIUS_CARD@px; }
QFrame#warningCard QLabel#sectionTitle, QFrame#warningCard QLabel#caption,
QFrame#warningCard QLabel#hint { color: @WARNING_TEXT@; }
QFrame#infoCard { background: @BG_CARD@; border: 1px solid @BORDER_CARD@;
                  border-radius: @RADIUS_CARD@px; }
QTextBrowser#reasonBox { background: @BG_CARD@; border: 1px solid @BORDER_CARD@;
                         border-radius: @RADIUS_CONTROL@px; padding: 8px; }

/* Buttons */
QPushButton { min-height: @CONTROL_HEIGHT@px; padding: 0px 16px; font-size: @FONT_BUTTON@;
              background: @BG_CARD@; color: @TEXT_PRIMARY@; border: 1px solid @BORDER_CONTROL@;
              border-radius: @RADIUS_CONTROL@px; }
QPushButton:hover { background: @ACCENT_BG@; border-color: @ACCENT@; color: @ACCENT@; }
QPushButton:pressed { background: @ACCENT_PRESSED_BG@; border-color: @ACCENT_ACTIVE@; }
QPushButton:disabled { color: @TEXT_DISABLED@; background: @BG_PAGE@; border-color: @DIVIDER@; }

QPushButton#primary { min-height: @PRIMARY_BTN_MIN_HEIGHT@px; background: @ACCENT@;
                      color: @TEXT_INVERSE@; border: 1px solid @ACCENT@; font-weight: 700; }
QPushButton#primary:hover { background: @ACCENT_HOVER@; border-color: @ACCENT_HOVER@;
                            color: @TEXT_INVERSE@; }
QPushButton#primary:pressed { background: @ACCENT_ACTIVE@; border-color: @ACCENT_ACTIVE@; }
QPushButton#primary:disabled { background: @ACCENT_DISABLED@; border-color: @ACCENT_DISABLED@;
                               color: @TEXT_INVERSE@; }

QPushButton#danger { background: @BG_CARD@; color: @DANGER_TEXT@; border: 1px solid @DANGER_BORDER@;
                     font-weight: 600; }
QPushButton#danger:hover { background: @DANGER_BG@; border-color: @DANGER@; color: @DANGER_TEXT@; }
QPushButton#danger:disabled { background: @BG_PAGE@; color: @TEXT_DISABLED@; border-color: @DIVIDER@; }

QPushButton#ghost { background: transparent; border: 1px solid transparent; color: @TEXT_SECONDARY@; }
QPushButton#ghost:hover { background: @ACCENT_BG@; border-color: transparent; color: @ACCENT@; }

QPushButton#warnPrimary { min-height: @PRIMARY_BTN_MIN_HEIGHT@px; background: @WARNING@;
                          color: @TEXT_INVERSE@; border: 1px solid @WARNING_TEXT@; font-weight: 700; }
QPushButton#warnPrimary:hover { background: @WARNING_HOVER@; border-color: @WARNING_HOVER@;
                                color: @TEXT_INVERSE@; }
QPushButton#warnPrimary:pressed { background: @WARNING_TEXT@; border-color: @WARNING_TEXT@; }

/* Inputs */
QLineEdit, QPlainTextEdit, QTextEdit, QTextBrowser, QSpinBox, QDoubleSpinBox, QComboBox {
  background: @BG_CARD@; color: @TEXT_PRIMARY@; border: 1px solid @BORDER_CONTROL@;
  border-radius: @RADIUS_CONTROL@px; selection-background-color: @ACCENT@;
  selection-color: @TEXT_INVERSE@; }
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox { min-height: @CONTROL_HEIGHT@px; padding: 0px 8px; }
QSpinBox, QDoubleSpinBox { padding-right: 30px; }
QComboBox { padding-right: 30px; }
QPlainTextEdit, QTextEdit, QTextBrowser { padding: 6px 8px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QTextBrowser:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QComboBox:focus { border-color: @ACCENT@; }
QLineEdit:disabled, QPlainTextEdit:disabled, .QTextEdit:disabled, QSpinBox:disabled,
QDoubleSpinBox:disabled, QComboBox:disabled { background: @BG_PAGE@; color: @TEXT_DISABLED@;
                                              border-color: @DIVIDER@; }

/* Number boxes: two arrow buttons at the right edge, inside the box's border. */
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button {
  subcontrol-origin: border; width: 24px; background: transparent; border: none;
  border-left: 1px solid @DIVIDER@; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right;
                                                 border-top-right-radius: @RADIUS_CONTROL@px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right;
                                                     border-bottom-right-radius: @RADIUS_CONTROL@px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover,
QDoubleSpinBox::down-button:hover { background: @ACCENT_BG@; }
QSpinBox::up-button:pressed, QDoubleSpinBox::up-button:pressed, QSpinBox::down-button:pressed,
QDoubleSpinBox::down-button:pressed { background: @ACCENT_PRESSED_BG@; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/theme/arrow-up.png); width: 10px; height: 6px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/theme/arrow-down.png); width: 10px;
                                                   height: 6px; }
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled,
QDoubleSpinBox::up-arrow:off { image: url(:/theme/arrow-up-disabled.png); }
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled,
QDoubleSpinBox::down-arrow:off { image: url(:/theme/arrow-down-disabled.png); }

/* Drop-down lists: the arrow, and a plain list (not a menu) as the pop-up, so
   that its selection takes the light selection colours below. */
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 24px;
                       border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/theme/arrow-down.png); width: 10px; height: 6px; }
QComboBox::down-arrow:disabled { image: url(:/theme/arrow-down-disabled.png); }
QComboBox QAbstractItemView { background: @BG_CARD@; color: @TEXT_PRIMARY@; border: 1px solid @BORDER_CARD@;
                              padding: 4px; outline: none; selection-background-color: @ACCENT_BG@;
                              selection-color: @ACCENT@; }
QComboBox::item, QComboBox QAbstractItemView::item { min-height: 26px; padding: 0px 8px; border: none;
                                                    color: @TEXT_PRIMARY@; background: transparent; }
QComboBox::item:selected, QComboBox QAbstractItemView::item:selected { background: @ACCENT_BG@;
                                                                      color: @ACCENT@; }

/* Check boxes: the indicator drawn in every state; the tick is a picture. */
QCheckBox { spacing: 8px; }
QCheckBox:disabled { color: @TEXT_DISABLED@; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid @BORDER_CONTROL@; border-radius: 4px;
                       background: @BG_CARD@; }
QCheckBox::indicator:hover { border-color: @ACCENT@; }
QCheckBox::indicator:focus { border-color: @ACCENT@; background: @ACCENT_BG@; }
QCheckBox::indicator:checked { border-color: @ACCENT@; background: @ACCENT@;
                               image: url(:/theme/check.png); }
QCheckBox::indicator:checked:hover { border-color: @ACCENT_HOVER@; background: @ACCENT_HOVER@; }
QCheckBox::indicator:checked:focus { border-color: @ACCENT_ACTIVE@; background: @ACCENT@; }
QCheckBox::indicator:checked:pressed { border-color: @ACCENT_ACTIVE@; background: @ACCENT_ACTIVE@; }
QCheckBox::indicator:disabled { border-color: @DIVIDER@; background: @BG_PAGE@; }
QCheckBox::indicator:checked:disabled { border-color: @ACCENT_DISABLED@; background: @ACCENT_DISABLED@; }

/* Tables */
QTableWidget, QTableView { background: @BG_CARD@; alternate-background-color: @BG_SUBTLE@;
                           gridline-color: @DIVIDER@; border: 1px solid @BORDER_CARD@;
                           border-radius: @RADIUS_CONTROL@px; selection-background-color: @ACCENT_BG@;
                           selection-color: @TEXT_PRIMARY@; outline: none; }
QTableView::item { padding: 4px 8px; border: none; }
QTableView::item:selected { background: @ACCENT_BG@; color: @TEXT_PRIMARY@; }
QHeaderView { background: @HEADER_BG@; border: none; }
QHeaderView::section { background: @HEADER_BG@; color: @TEXT_SECONDARY@; border: none;
                       border-right: 1px solid @DIVIDER@; border-bottom: 1px solid @DIVIDER@;
                       padding: 6px 8px; font-weight: 600; }
QTableCornerButton::section { background: @HEADER_BG@; border: none; }

/* Progress bars; the thin busy bar keeps the height its owner gives it. */
QProgressBar { min-height: 22px; border: 1px solid @BORDER_CARD@; border-radius: @RADIUS_CONTROL@px;
               background: @BG_CARD@; color: @TEXT_SECONDARY@; text-align: center;
               font-size: @FONT_SMALL@; }
QProgressBar::chunk { background: @ACCENT@; border-radius: 5px; }
QProgressBar#busy { min-height: 0px; border: none; background: @DIVIDER@; border-radius: 3px; }
QProgressBar#busy::chunk { background: @ACCENT@; border-radius: 3px; }

/* Status bar */
QStatusBar { background: @BG_CARD@; color: @TEXT_SECONDARY@; border-top: 1px solid @BORDER_CARD@;
             font-size: @FONT_SMALL@; }
QStatusBar::item { border: none; }
QStatusBar QLabel { padding: 3px 8px; background: transparent; color: @TEXT_SECONDARY@;
                    font-size: @FONT_SMALL@; }

/* Scroll bars: thin handles, no arrow buttons */
QScrollBar:vertical { width: 10px; background: transparent; margin: 0px; border: none; }
QScrollBar:horizontal { height: 10px; background: transparent; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: @BORDER_CONTROL@; min-height: 30px; border-radius: 5px; }
QScrollBar::handle:horizontal { background: @BORDER_CONTROL@; min-width: 30px; border-radius: 5px; }
QScrollBar::handle:hover { background: @SCROLLBAR_HANDLE_HOVER@; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

/* The block dialog */
QDialog#warningDialog { background: @WARNING_BG@; }
QDialog#warningDialog QLabel#pageTitle, QDialog#warningDialog QLabel#caption { color: @WARNING_TEXT@; }
QDialog#warningDialog QFrame#infoCard { background: @BG_CARD@; border: 1px solid @WARNING_BORDER@; }
)QSS";

}  // namespace sg::gui
