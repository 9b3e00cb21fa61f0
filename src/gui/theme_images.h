// The small pictures the style sheet draws controls with: the check box's
// tick and the arrows of number boxes and drop-down lists. Qt's own marks are
// lost once the sheet styles a control, and the SVG module is not part of
// every build, so the marks are PNG files painted from the tokens.
//
// The PNGs live in src/gui/theme_images/ and are built into the program as
// Qt resources under ":/theme/" (each at 1x and, as NAME@2x.png, at 2x for
// high-density screens). paint_theme_image() is their one source: the
// maintainer tool sg-theme-images writes them again after a token changed,
// and a test fails while a file differs from its painting.
#ifndef SG_GUI_THEME_IMAGES_H_
#define SG_GUI_THEME_IMAGES_H_

#include <vector>

#include <QImage>
#include <QString>

namespace sg::gui {

enum class ThemeImage {
  Check,              // the tick of a ticked check box, TEXT_INVERSE
  ArrowUp,            // number box "up", TEXT_SECONDARY
  ArrowUpDisabled,    // TEXT_DISABLED
  ArrowDown,          // number box "down" and drop-down list, TEXT_SECONDARY
  ArrowDownDisabled,  // TEXT_DISABLED
};

struct ThemeImageFile {
  ThemeImage image;
  const char* name;  // the file name at 1x, "check.png"
};

// Every picture, with its file name.
const std::vector<ThemeImageFile>& theme_image_files();

// The picture at `scale` (1 or 2) times its size in pixels.
QImage paint_theme_image(ThemeImage image, int scale);

// The file name of `file` at `scale`: NAME.png, or NAME@2x.png at 2.
QString theme_image_name(const ThemeImageFile& file, int scale);

// The resource folder the style sheet takes them from.
inline constexpr const char* THEME_IMAGE_ROOT = ":/theme/";

}  // namespace sg::gui

#endif  // SG_GUI_THEME_IMAGES_H_
