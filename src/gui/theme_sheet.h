// The style sheet's template, for the theme module only.
#ifndef SG_GUI_THEME_SHEET_H_
#define SG_GUI_THEME_SHEET_H_

#include <string_view>

namespace sg::gui {

// Qt style-sheet text in which every token stands as @NAME@.
extern const std::string_view STYLE_TEMPLATE;

}  // namespace sg::gui

#endif  // SG_GUI_THEME_SHEET_H_
