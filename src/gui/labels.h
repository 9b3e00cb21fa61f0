// Two label kinds of the harvest tab's progress block.
#ifndef SG_GUI_LABELS_H_
#define SG_GUI_LABELS_H_

#include <QLabel>
#include <QString>

namespace sg::gui {

// A one-line label for long, changing texts (the current store URL, the store
// progress) that never widens its window: it keeps the full text (also as its
// tooltip) and paints it elided at the right end to the width it is given.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& fullText() const { return full_text_; }
  // Width 0, so that a layout may give it any width.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString full_text_;
};

// A short progress text at its natural width, never wrapped: an ignored
// horizontal policy would let a neighbouring stretch squeeze it to nothing.
QLabel* make_info_label(const QString& text);

}  // namespace sg::gui

#endif  // SG_GUI_LABELS_H_
