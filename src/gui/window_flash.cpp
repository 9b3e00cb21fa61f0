#include "gui/window_flash.h"

#include <QApplication>
#include <QWidget>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <atomic>

#include <QStringList>

#include "core/base/logging.h"
#endif

namespace sg::gui {

#if defined(_WIN32)

void flash_taskbar(QWidget* widget) {
  if (!widget) return;
  FLASHWINFO info{};
  info.cbSize = sizeof(info);
  info.hwnd = reinterpret_cast<HWND>(widget->window()->winId());
  // Caption and taskbar button, repeated until the window comes to the front.
  info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  info.uCount = 0;
  info.dwTimeout = 0;
  FlashWindowEx(&info);
}

#else

namespace {

// Platforms that draw no windows of a desktop, so nothing can flash.
bool has_taskbar() {
  static const QStringList headless = {"offscreen", "minimal", "minimalegl", "linuxfb",
                                       "eglfs",     "vnc",     "vkkhrdisplay"};
  return !headless.contains(QGuiApplication::platformName());
}

}  // namespace

void flash_taskbar(QWidget* widget) {
  if (!widget) return;
  if (!has_taskbar()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      core::get_logger("gui.alert")
          ->info("当前图形平台（{}）没有任务栏，无法闪烁提醒，只用提示音",
                 QGuiApplication::platformName().toStdString());
    }
    return;
  }
  QApplication::alert(widget->window(), 0);
}

#endif

}  // namespace sg::gui
