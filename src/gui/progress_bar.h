// A progress bar whose text stays readable over its fill: the part of the
// text over the filled part is drawn in TEXT_INVERSE, the rest in
// TEXT_SECONDARY. The style sheet draws the groove and the fill; it can give
// a bar's text only one colour, which disappears on one of the two.
#ifndef SG_GUI_PROGRESS_BAR_H_
#define SG_GUI_PROGRESS_BAR_H_

#include <QProgressBar>

namespace sg::gui {

class TwoToneProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace sg::gui

#endif  // SG_GUI_PROGRESS_BAR_H_
