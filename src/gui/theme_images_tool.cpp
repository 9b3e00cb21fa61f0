// Maintainer tool: writes the theme's pictures (theme_images.h) into a folder,
// after a token they are painted with has changed.
//
//   sg-theme-images src/gui/theme_images
#include <cstdio>

#include <QDir>
#include <QString>

#include "gui/theme_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  for (const sg::gui::ThemeImageFile& file : sg::gui::theme_image_files()) {
    for (int scale : {1, 2}) {
      const QString path = folder.filePath(sg::gui::theme_image_name(file, scale));
      if (!sg::gui::paint_theme_image(file.image, scale).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
      }
      std::printf("%s\n", qPrintable(path));
    }
  }
  return 0;
}
