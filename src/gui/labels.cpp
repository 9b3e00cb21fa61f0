/*
 * Draws long progress texts cut to the width the layout gives them, and builds short labels that
 * keep their natural width. ElidedLabel stores the full text in setText and shortens it anew at
 * each paint, so resizing needs no extra handling.
 */
#include "gui/labels.h"

#include <QPainter>
#include <QSizePolicy>
#include <QStyle>

namespace sg::gui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setText(text);
}

void ElidedLabel::setText(const QString& text) {
  full_text_ = text;
  setToolTip(text);
  // The base class keeps the text too, for its height hint.
  QLabel::setText(text);
  update();
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(full_text_, Qt::ElideRight, area.width());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

QLabel* make_info_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(false);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return label;
}

}  // namespace sg::gui
