// The style-sheet template: each token stands as @NAME@; radii and heights are
// followed by "px" here. Rendered once by stylesheet() (theme.cpp).
#include "gui/theme_sheet.h"

namespace sg::gui {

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
QPlainTextEdit, QTextEdit, QTextBrowser { padding: 6px 8px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QTextBrowser:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QComboBox:focus { border-color: @ACCENT@; }
QLineEdit:disabled, QPlainTextEdit:disabled, .QTextEdit:disabled, QSpinBox:disabled,
QDoubleSpinBox:disabled, QComboBox:disabled { background: @BG_PAGE@; color: @TEXT_DISABLED@;
                                              border-color: @DIVIDER@; }
QComboBox::drop-down { width: 24px; border: none; background: transparent; }
QComboBox QAbstractItemView { background: @BG_CARD@; border: 1px solid @BORDER_CARD@; padding: 4px;
                              outline: none; selection-background-color: @ACCENT_BG@;
                              selection-color: @ACCENT@; }

/* Check boxes: the indicator is only sized, so the native check mark stays. */
QCheckBox { spacing: 8px; }
QCheckBox::indicator { width: 18px; height: 18px; }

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
