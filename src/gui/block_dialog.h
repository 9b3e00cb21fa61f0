// The dialog that asks the person to solve a captcha, slider, risk-control or
// login check in the browser while the harvest waits. Amber, always on top,
// with a running waiting time and a forced alert that repeats until the
// dialog is answered or hidden.
//
// GUI thread only. The harvest tab creates it at the first block, calls
// show_block at every block notice and hides it when the block is cleared or
// the run ends; the dialog is reused for every later block.
#ifndef SG_GUI_BLOCK_DIALOG_H_
#define SG_GUI_BLOCK_DIALOG_H_

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

namespace sg::gui {

class ForcedAlert;

// The refresh interval of the waiting time, milliseconds.
inline constexpr int ELAPSED_TICK_MS = 1000;

class BlockDialog : public QDialog {
  Q_OBJECT

 public:
  explicit BlockDialog(QWidget* parent = nullptr);

  // Shows the reason (a default text when blank) and the store, and starts the
  // forced alert, whose first reminder shows, raises and activates the dialog.
  // A dialog that is already waiting keeps counting from its first notice.
  void show_block(const QString& reason, const QString& url);

  // "已等待 {mm}:{ss} —— 验证通过后会自动继续"; minutes are not capped.
  static QString wait_text(qint64 seconds);

  QLabel* reason_label() const { return reason_label_; }
  QLabel* url_label() const { return url_label_; }
  QLabel* wait_label() const { return wait_label_; }
  QPushButton* ok_button() const { return ok_btn_; }
  QPushButton* skip_button() const { return skip_btn_; }
  const ForcedAlert* alert() const { return alert_; }
  bool is_waiting() const { return shown_at_.isValid(); }

 signals:
  // "我已完成验证": the person solved the check.
  void user_confirmed();
  // "放弃等待（跳过本店）": the person skips the store.
  void user_skipped();

 protected:
  // Any hide (answer, the tab, Escape, the title bar's close) ends the
  // reminders; no answer goes to the harvest unless a button was pressed.
  void hideEvent(QHideEvent* event) override;

 private:
  void answer(bool confirmed);
  void stop_alerts();
  void refresh_wait();

  QLabel* wait_label_;
  QLabel* reason_label_;
  QLabel* url_label_;
  QPushButton* skip_btn_;
  QPushButton* ok_btn_;
  ForcedAlert* alert_;
  QElapsedTimer shown_at_;  // invalid while not waiting
  QTimer elapsed_timer_;
};

}  // namespace sg::gui

#endif  // SG_GUI_BLOCK_DIALOG_H_
