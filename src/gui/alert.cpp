/*
 * Pulls a window in front of the person, once or repeatedly. ForcedAlert sends both start() and
 * its timer through tick(), which calls force_attention, beeps and counts; a QPointer tells it
 * when the widget is gone.
 */
#include "gui/alert.h"

#include <algorithm>

#include <QApplication>
#include <QWidget>

#include "gui/window_flash.h"

namespace sg::gui {
namespace {

void restore_if_minimised(QWidget* window) {
  if (!window || !window->isMinimized()) return;
  // Clears only the minimised bit, so a maximised window comes back maximised.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
}

}  // namespace

void force_attention(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  restore_if_minimised(window);
  if (QWidget* owner = window->parentWidget()) restore_if_minimised(owner->window());
  // Setting a window flag hides a shown window (hence the show below) and
  // makes it flicker, so it is set only when missing.
  if (!widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  widget->show();
  widget->raise();
  widget->activateWindow();
  flash_taskbar(widget);
}

ForcedAlert::ForcedAlert(QWidget* widget, int interval_ms, QObject* parent)
    : QObject(parent), widget_(widget), interval_ms_(std::max(MIN_INTERVAL_MS, interval_ms)) {
  timer_.setInterval(interval_ms_);
  connect(&timer_, &QTimer::timeout, this, &ForcedAlert::remind);
}

void ForcedAlert::start() {
  running_ = true;
  tick(true);
  if (!widget_) return;  // the tick has stopped the alert
  // Restarting an active timer would reset its countdown, so a repeated start() leaves it alone.
  if (!timer_.isActive()) timer_.start();
}

void ForcedAlert::stop() {
  running_ = false;
  if (timer_.isActive()) timer_.stop();
}

QString ForcedAlert::describe() const {
  return QStringLiteral("ForcedAlert(interval_ms=%1, count=%2, running=%3)")
      .arg(interval_ms_)
      .arg(count_)
      .arg(running_ ? QStringLiteral("true") : QStringLiteral("false"));
}

void ForcedAlert::remind() { tick(false); }

void ForcedAlert::tick(bool forced) {
  if (!widget_) {
    stop();
    return;
  }
  // Only timer ticks respect the active window; start() passes forced and always reminds.
  if (!forced && widget_->isActiveWindow()) return;
  force_attention(widget_);
  // Showing and activating can run event handlers that delete the widget, so the pointer is tested
  // again.
  if (!widget_) {
    stop();
    return;
  }
  QApplication::beep();
  ++count_;
}

}  // namespace sg::gui
