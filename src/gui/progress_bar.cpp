/*
 * Paints the bar in two steps: the style draws groove and fill without text, then the same centred
 * text is drawn twice under complementary clips, once in each colour. Both passes use the same
 * rectangle and font, so the halves of a letter cut by the fill's edge meet exactly.
 */
#include "gui/progress_bar.h"

#include <algorithm>

#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include "gui/theme.h"

namespace sg::gui {

void TwoToneProgressBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  const QString text = option.textVisible ? option.text : QString();
  option.textVisible = false;  // the groove and the fill only
  painter.drawControl(QStyle::CE_ProgressBar, option);
  if (text.isEmpty() || orientation() != Qt::Horizontal) return;

  // The fill as the style sheet draws it: a share of the contents' width.
  const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
  const double span = double(maximum()) - double(minimum());
  // With a range of 0 to 200, a value of 50 gives 0.25. An empty range gives 0, and the clamp
  // catches a value below the minimum, as after reset().
  const double share = span > 0 ? std::clamp((double(value()) - minimum()) / span, 0.0, 1.0) : 0.0;
  QRect fill = contents;
  fill.setWidth(qRound(contents.width() * share));
  // The fill grows from the right when exactly one of inverted appearance and right-to-left layout
  // holds; both together cancel out.
  if (invertedAppearance() != (layoutDirection() == Qt::RightToLeft)) fill.moveRight(contents.right());

  const Qt::Alignment alignment = Qt::AlignCenter;
  painter.setFont(font());
  painter.setClipRegion(QRegion(rect()).subtracted(fill));
  painter.setPen(token_colour(TEXT_SECONDARY));
  painter.drawText(rect(), alignment, text);
  if (fill.width() > 0) {
    painter.setClipRect(fill);
    painter.setPen(token_colour(TEXT_INVERSE));
    painter.drawText(rect(), alignment, text);
  }
}

}  // namespace sg::gui
