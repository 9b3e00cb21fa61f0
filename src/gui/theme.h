// The desktop's one source of looks: every colour, font size, spacing, radius
// and control size is a design token here, the application's single style
// sheet is rendered from them, and the construction functions below build
// labels, buttons, sections and layouts in the house style.
//
// No other desktop module sets a style sheet. Widgets pick their look through
// the object names in ObjectName (object-name selectors of the sheet); colours
// that change at run time switch a dynamic property that the sheet matches
// (set_state). The theme is a light one on the "Fusion" style, so the program
// looks the same under every desktop theme.
//
// Everything here runs on the GUI thread.
#ifndef SG_GUI_THEME_H_
#define SG_GUI_THEME_H_

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>
#include <QSize>
#include <QString>

class QApplication;
class QBoxLayout;
class QFormLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScreen;
class QTableView;
class QVBoxLayout;
class QWidget;

namespace sg::gui {

// ---- Fonts ----------------------------------------------------------------------

inline constexpr std::string_view FONT_FAMILY = R"("Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI", sans-serif)";
inline constexpr std::string_view FONT_PAGE_TITLE = "15pt";
inline constexpr std::string_view FONT_SECTION = "12pt";
inline constexpr std::string_view FONT_BODY = "10.5pt";
inline constexpr std::string_view FONT_SMALL = "10pt";
inline constexpr std::string_view FONT_BUTTON = "10.5pt";

// ---- Colours --------------------------------------------------------------------

inline constexpr std::string_view ACCENT = "#1677FF";
inline constexpr std::string_view ACCENT_HOVER = "#4096FF";
inline constexpr std::string_view ACCENT_ACTIVE = "#0958D9";
inline constexpr std::string_view ACCENT_BG = "#E6F4FF";
inline constexpr std::string_view ACCENT_PRESSED_BG = "#D6E9FF";
inline constexpr std::string_view ACCENT_DISABLED = "#A9CFFF";
inline constexpr std::string_view BG_PAGE = "#F2F3F5";
inline constexpr std::string_view BG_CARD = "#FFFFFF";
inline constexpr std::string_view BG_SUBTLE = "#FAFBFC";
inline constexpr std::string_view TEXT_PRIMARY = "#1F2329";
inline constexpr std::string_view TEXT_SECONDARY = "#4E5969";
inline constexpr std::string_view TEXT_WEAK = "#86909C";
inline constexpr std::string_view TEXT_DISABLED = "#C9CDD4";
inline constexpr std::string_view TEXT_INVERSE = "#FFFFFF";
inline constexpr std::string_view BORDER_CONTROL = "#C9CDD4";
inline constexpr std::string_view BORDER_CARD = "#D9DDE3";
inline constexpr std::string_view DIVIDER = "#E5E6EB";
inline constexpr std::string_view HEADER_BG = "#F2F3F5";
inline constexpr std::string_view SCROLLBAR_HANDLE_HOVER = "#A9AEB8";
inline constexpr std::string_view SUCCESS = "#00B42A";
inline constexpr std::string_view SUCCESS_BG = "#E8FFEA";
inline constexpr std::string_view WARNING = "#FF7D00";
inline constexpr std::string_view WARNING_HOVER = "#FF9A2E";
inline constexpr std::string_view WARNING_TEXT = "#D46B08";
inline constexpr std::string_view WARNING_BG = "#FFF7E8";
inline constexpr std::string_view WARNING_BORDER = "#FFCF8B";
inline constexpr std::string_view DANGER = "#F53F3F";
inline constexpr std::string_view DANGER_TEXT = "#CB2634";
inline constexpr std::string_view DANGER_BG = "#FFECE8";
inline constexpr std::string_view DANGER_BORDER = "#FBACA3";

// The colours the tokens replaced; neither the sheet nor any construction
// function may use them.
inline constexpr std::array<std::string_view, 39> RETIRED_COLORS = {
    "#1664FF", "#4080FF", "#3D8DFF", "#E5ECFF", "#BBD9FF", "#DCE8FA", "#EEF4FF", "#F2F5FF", "#F0F4FA", "#F7F8FA",
    "#F5F7FA", "#E7ECF3", "#EFF1F4", "#1F2937", "#4B5563", "#374151", "#6B7280", "#9AA3AF", "#B45309", "#7A4B00",
    "#6B4A05", "#8A6D3B", "#F0C36D", "#FFF8E1", "#FFECB3", "#F5A623", "#D48806", "#FFB733", "#D9B26A", "#FFF1D0",
    "#D93026", "#C0392B", "#FFF1F0", "#F3B3AC", "#FFE3E0", "#DDE3EB", "#C9D1DB", "#D2DAE5", "#EDF1F6"};

// ---- Sizes (pixels) ---------------------------------------------------------------

inline constexpr int RADIUS_CONTROL = 6;
inline constexpr int RADIUS_CARD = 8;
inline constexpr int SPACE_XS = 4;
inline constexpr int SPACE_SM = 8;
inline constexpr int SPACE_MD = 12;
inline constexpr int SPACE_LG = 16;
inline constexpr int SPACE_XL = 20;
inline constexpr int CONTROL_HEIGHT = 34;
inline constexpr int PRIMARY_BTN_MIN_HEIGHT = 38;
inline constexpr int PRIMARY_BTN_MIN_WIDTH = 132;
inline constexpr int SPIN_WIDTH = 160;
inline constexpr int SPIN_WIDTH_NARROW = 120;
inline constexpr int COMBO_WIDTH = 260;
inline constexpr int PATH_LABEL_MIN_WIDTH = 220;
inline constexpr int DIALOG_MIN_WIDTH = 560;
inline constexpr int TABLE_ROW_HEIGHT = 28;
inline constexpr int TABLE_MIN_SECTION = 60;
inline constexpr int BUSY_BAR_HEIGHT = 6;
inline constexpr int WINDOW_DEFAULT_W = 1200;
inline constexpr int WINDOW_DEFAULT_H = 860;
inline constexpr int WINDOW_MIN_W = 960;
inline constexpr int WINDOW_MIN_H = 700;
inline constexpr double WINDOW_SCREEN_RATIO = 0.88;

// ---- Object names: the vocabulary of looks ---------------------------------------

namespace ObjectName {
inline constexpr const char* PAGE_TITLE = "pageTitle";
inline constexpr const char* SECTION_TITLE = "sectionTitle";
inline constexpr const char* CAPTION = "caption";
inline constexpr const char* HINT = "hint";
inline constexpr const char* VALUE_STRONG = "valueStrong";
inline constexpr const char* ACCENT_STRONG = "accentStrong";
inline constexpr const char* WARN_TEXT = "warnText";
inline constexpr const char* STATUS_TEXT = "statusText";  // with the property "state"
inline constexpr const char* CARD = "card";
inline constexpr const char* WARNING_CARD = "warningCard";
inline constexpr const char* INFO_CARD = "infoCard";
inline constexpr const char* REASON_BOX = "reasonBox";
inline constexpr const char* WARNING_DIALOG = "warningDialog";
inline constexpr const char* BUSY = "busy";
}  // namespace ObjectName

// ---- The style sheet ----------------------------------------------------------------

// The tokens the sheet's template may name, as (name, value) with radii and
// heights already in text form (the template adds "px").
std::vector<std::pair<std::string_view, QString>> style_tokens();

// Replaces every "@NAME@" of `tmpl` by the value of the token NAME.
QString render_style_sheet(std::string_view tmpl, const std::vector<std::pair<std::string_view, QString>>& tokens);

// The application's style sheet, rendered once from the tokens.
const QString& stylesheet();

// Style "Fusion" and the style sheet. Replaces any earlier sheet, so calling
// it again changes nothing.
void apply_theme(QApplication& app);

// ---- Construction functions -------------------------------------------------------------

// A vertical layout installed on `page`: margins SPACE_LG, spacing SPACE_MD.
QVBoxLayout* make_root_layout(QWidget* page);
// A group box named "card" with the title; the caller installs a layout.
QGroupBox* make_section(const QString& title);
// Margins SPACE_LG/SPACE_MD/SPACE_LG/SPACE_LG, spacing SPACE_SM.
QBoxLayout* tune_box_layout(QBoxLayout* layout);
// Right-aligned labels, top-aligned form, growing fields, spacing XL by MD.
QFormLayout* tune_form_layout(QFormLayout* form);

QLabel* make_page_title(const QString& text);
QLabel* make_section_title(const QString& text);
// Wrapping captions ignore their width hint, so long text never widens a window.
QLabel* make_caption(const QString& text, bool wrap = true);
// A short inline hint that keeps its natural width.
QLabel* make_hint(const QString& text);
// A one-line value (status, URL) that never widens a window.
QLabel* make_value_label(const QString& text = QString());

enum class ButtonKind { Default, Primary, Danger, Ghost, WarnPrimary };
// Every kind but Default becomes the button's object name; Primary, Danger
// and WarnPrimary also get the minimum width PRIMARY_BTN_MIN_WIDTH.
QPushButton* make_button(const QString& text, ButtonKind kind = ButtonKind::Default);

// The harvest progress bar: its text in TEXT_INVERSE where it lies over the
// fill, TEXT_SECONDARY elsewhere (progress_bar.h).
QProgressBar* make_progress_bar();

// A colour token as a colour, for the few looks painted in code.
inline QColor token_colour(std::string_view token) {
  return QColor(QString::fromLatin1(token.data(), static_cast<qsizetype>(token.size())));
}

// Each returns the widget it was given.
QWidget* apply_spin_width(QWidget* widget, bool narrow = false);
QWidget* apply_combo_width(QWidget* widget, std::optional<int> width = std::nullopt);
QTableView* apply_table(QTableView* table, int row_height = TABLE_ROW_HEIGHT, int min_section = TABLE_MIN_SECTION);

// ---- Run-time state colours ----------------------------------------------------------------

// Sets the dynamic property and re-polishes the widget, so that rules that
// match the property apply at once.
void set_state(QWidget* widget, const char* name, const QString& value);

// The values of the "state" property of a "statusText" label.
enum class StatusState { Ok, Pending, Unknown, Warn, Error };
inline constexpr const char* STATE_PROPERTY = "state";
QString state_name(StatusState state);
void set_state(QWidget* widget, StatusState state);

// ---- Window size ---------------------------------------------------------------------------

// The preferred size within an available screen area: at most the default and
// WINDOW_SCREEN_RATIO of the area, at least the minimum; the default without one.
QSize window_size_for(std::optional<QSize> available_area);
// window_size_for the screen's available area (default: the primary screen).
QSize initial_window_size(const QScreen* screen = nullptr);

}  // namespace sg::gui

#endif  // SG_GUI_THEME_H_
