/*
 * Asks the person to finish a verification in Chrome and shows how long the harvest has been
 * waiting. show_block fills in the texts and starts both the repeating alert and the clock; a
 * button press goes through answer(), which ends both, hides the dialog and emits the choice.
 * shown_at_ is valid only while a wait is being timed.
 */
#include "gui/block_dialog.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/alert.h"
#include "gui/theme.h"

namespace sg::gui {

BlockDialog::BlockDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("需要你手动完成一次验证"));
  setModal(false);
  // Set before the first show because force_attention adds this flag when it is missing, and
  // changing it on a visible dialog would hide it, which runs hideEvent and stops the alert.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setMinimumWidth(DIALOG_MIN_WIDTH);
  setObjectName(ObjectName::WARNING_DIALOG);

  QVBoxLayout* root = make_root_layout(this);
  root->addWidget(make_page_title(QStringLiteral("请在 Chrome 窗口里完成滑动验证")));
  wait_label_ = make_caption(QString());
  root->addWidget(wait_label_);

  auto* card = new QFrame;
  card->setObjectName(ObjectName::INFO_CARD);
  auto* card_layout = new QVBoxLayout(card);
  tune_box_layout(card_layout);
  reason_label_ = new QLabel;
  reason_label_->setObjectName(ObjectName::SECTION_TITLE);
  reason_label_->setWordWrap(true);
  card_layout->addWidget(reason_label_);
  url_label_ = make_caption(QString());
  url_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  card_layout->addWidget(url_label_);
  card_layout->addWidget(
      make_caption(QStringLiteral("操作说明：切到被接管的那个 Chrome 窗口，把滑块拖到正确位置；\n"
                                  "验证通过后采集会自动继续，本窗口也会自动关闭。")));
  root->addWidget(card);
  root->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(SPACE_MD);
  buttons->addStretch(1);
  skip_btn_ = make_button(QStringLiteral("放弃等待（跳过本店）"));
  ok_btn_ = make_button(QStringLiteral("我已完成验证"), ButtonKind::WarnPrimary);
  buttons->addWidget(skip_btn_);
  buttons->addWidget(ok_btn_);
  root->addLayout(buttons);

  alert_ = new ForcedAlert(this, DEFAULT_INTERVAL_MS, this);
  elapsed_timer_.setInterval(ELAPSED_TICK_MS);
  connect(&elapsed_timer_, &QTimer::timeout, this, &BlockDialog::refresh_wait);
  connect(ok_btn_, &QPushButton::clicked, this, [this] { answer(true); });
  connect(skip_btn_, &QPushButton::clicked, this, [this] { answer(false); });
}

void BlockDialog::show_block(const QString& reason, const QString& url) {
  const QString trimmed = reason.trimmed();
  reason_label_->setText(trimmed.isEmpty() ? QStringLiteral("站点要求人工验证，采集已暂停等待。") : trimmed);
  url_label_->setText(url.trimmed().isEmpty() ? QString() : QStringLiteral("当前店铺：") + url);
  // This also makes the dialog visible: the first reminder calls show() through force_attention.
  alert_->start();
  // A further block during the same wait replaces the texts and reminds again, but the clock keeps
  // its first start.
  if (!elapsed_timer_.isActive()) {
    shown_at_.start();
    elapsed_timer_.start();
  }
  refresh_wait();
}

// Minutes are not carried into hours: 125 seconds gives 02:05 and 3725 gives 62:05. Negative input
// counts as 0.
QString BlockDialog::wait_text(qint64 seconds) {
  seconds = std::max<qint64>(0, seconds);
  return QStringLiteral("已等待 %1:%2 —— 验证通过后会自动继续")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void BlockDialog::hideEvent(QHideEvent* event) {
  // A spontaneous hide is the window system's (the window was minimised): the
  // person has not seen the dialog, so the reminders go on.
  if (!event->spontaneous()) stop_alerts();
  QDialog::hideEvent(event);
}

void BlockDialog::answer(bool confirmed) {
  // Everything is stopped and hidden before the signal, so a receiver that calls show_block again
  // is not undone by a later hide(). That hide() reaches stop_alerts a second time through
  // hideEvent, which changes nothing.
  stop_alerts();
  hide();
  if (confirmed) {
    emit user_confirmed();
  } else {
    emit user_skipped();
  }
}

void BlockDialog::stop_alerts() {
  alert_->stop();
  if (elapsed_timer_.isActive()) elapsed_timer_.stop();
  // Invalidated before the refresh, which then clears the label.
  shown_at_.invalidate();
  refresh_wait();
}

void BlockDialog::refresh_wait() {
  // Computed from the start time rather than by counting ticks, so late ticks add no drift; 1999
  // ms shows as 1 second.
  wait_label_->setText(shown_at_.isValid() ? wait_text(shown_at_.elapsed() / 1000) : QString());
}

}  // namespace sg::gui
