/*
 * Paints the tick and arrows in code, so that their colours follow the theme tokens.
 * paint_theme_image() prepares a transparent image and a scaled painter, then hands over to
 * paint_check() or paint_arrow(), which work in 1x coordinates. theme_image_files() pairs each
 * picture with its file name, and theme_image_name() derives the name for a scale.
 */
#include "gui/theme_images.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "gui/theme.h"

namespace sg::gui {
namespace {

// Sizes in pixels at 1x.
constexpr QSize kCheckSize(12, 12);
// The sheet gives its arrows the same 10px by 6px, so change both together.
constexpr QSize kArrowSize(10, 6);

void paint_check(QPainter& p) {
  // The 2.0 pen reaches 1 px past the path: x from 2 to 10 covers 1 to 11 of the 12.
  QPen pen(token_colour(TEXT_INVERSE), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(2.0, 6.2);
  tick.lineTo(4.9, 9.0);
  tick.lineTo(10.0, 3.2);
  p.drawPath(tick);
}

// A solid triangle filling the picture, its point up or down.
void paint_arrow(QPainter& p, bool up, std::string_view colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(token_colour(colour));
  const double w = kArrowSize.width(), h = kArrowSize.height();
  const QPolygonF triangle = up ? QPolygonF({QPointF(0, h), QPointF(w, h), QPointF(w / 2, 0)})
                                : QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w / 2, h)});
  p.drawPolygon(triangle);
}

}  // namespace

const std::vector<ThemeImageFile>& theme_image_files() {
  static const std::vector<ThemeImageFile> files = {
      {ThemeImage::Check, "check.png"},
      {ThemeImage::ArrowUp, "arrow-up.png"},
      {ThemeImage::ArrowUpDisabled, "arrow-up-disabled.png"},
      {ThemeImage::ArrowDown, "arrow-down.png"},
      {ThemeImage::ArrowDownDisabled, "arrow-down-disabled.png"},
  };
  return files;
}

QImage paint_theme_image(ThemeImage image, int scale) {
  const QSize size = image == ThemeImage::Check ? kCheckSize : kArrowSize;
  QImage out(size * scale, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  // At scale 2 the arrow's 10 by 6 coordinates fill 20 by 12 pixels.
  p.scale(scale, scale);
  switch (image) {
    case ThemeImage::Check:
      paint_check(p);
      break;
    case ThemeImage::ArrowUp:
      paint_arrow(p, true, TEXT_SECONDARY);
      break;
    case ThemeImage::ArrowUpDisabled:
      paint_arrow(p, true, TEXT_DISABLED);
      break;
    case ThemeImage::ArrowDown:
      paint_arrow(p, false, TEXT_SECONDARY);
      break;
    case ThemeImage::ArrowDownDisabled:
      paint_arrow(p, false, TEXT_DISABLED);
      break;
  }
  // Painting must end before the image is handed out, as p would otherwise still be active on it
  // at the return.
  p.end();
  return out;
}

QString theme_image_name(const ThemeImageFile& file, int scale) {
  QString name = QString::fromLatin1(file.name);
  if (scale != 1) name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(scale));
  return name;
}

}  // namespace sg::gui
