// Making sure a person notices a window while another program (usually the
// browser) holds the focus: one forced reminder, and a repeating one.
//
// GUI thread only, timers included. Nothing here blocks or sleeps.
#ifndef SG_GUI_ALERT_H_
#define SG_GUI_ALERT_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace sg::gui {

// The repeat interval of a forced alert, milliseconds.
inline constexpr int DEFAULT_INTERVAL_MS = 8000;
inline constexpr int MIN_INTERVAL_MS = 1000;

// One reminder: restores a minimised window (also the owner window of a
// dialog, which otherwise keeps the dialog from being drawn), puts the widget
// on top, shows, raises and activates it, and flashes its taskbar entry until
// it is activated. Null → nothing.
void force_attention(QWidget* widget);

// Repeats force_attention plus a beep every interval while running. A tick is
// skipped (and not counted) while the widget is the active window, since the
// person is looking at it; the timer keeps running, so reminders resume when
// the person switches away. Every path that hides or closes the widget must
// call stop(), or the flashing and beeping outlive the window. A widget that
// has been destroyed stops the alert at the next tick.
class ForcedAlert : public QObject {
  Q_OBJECT

 public:
  // The interval is raised to at least MIN_INTERVAL_MS.
  explicit ForcedAlert(QWidget* widget, int interval_ms = DEFAULT_INTERVAL_MS, QObject* parent = nullptr);

  // Gives one reminder at once, even when the widget is active, and starts the
  // timer. While running: one more immediate reminder, nothing else changes.
  void start();
  // Idempotent.
  void stop();

  // Reminders given (beeps); skipped ticks do not count.
  int alert_count() const { return count_; }
  bool is_running() const { return running_; }
  int interval_ms() const { return interval_ms_; }

  // "ForcedAlert(interval_ms=8000, count=0, running=false)"
  QString describe() const;

 public slots:
  // One timer tick (the timer calls it; public so that a reminder can be asked for).
  void remind();

 private:
  void tick(bool forced);

  QPointer<QWidget> widget_;
  int interval_ms_;
  QTimer timer_;
  int count_ = 0;
  bool running_ = false;
};

}  // namespace sg::gui

#endif  // SG_GUI_ALERT_H_
