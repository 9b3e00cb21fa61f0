#include "gui/window_flash.h"

#include <atomic>

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include "core/base/logging.h"
#include "core/browser/platform.h"

namespace sg::gui {
namespace {

// Platforms that draw no windows of a desktop, so nothing can flash.
bool has_taskbar() {
  static const QStringList headless = {"offscreen", "minimal", "minimalegl", "linuxfb", "eglfs", "vnc", "vkkhrdisplay"};
  return !headless.contains(QGuiApplication::platformName());
}

}  // namespace

void flash_taskbar(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  if (core::platform::flash_window_until_active(static_cast<std::uintptr_t>(window->winId()))) return;
  if (!has_taskbar()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      core::get_logger("gui.alert")
          ->info("当前图形平台（{}）没有任务栏，无法闪烁提醒，只用提示音",
                 QGuiApplication::platformName().toStdString());
    }
    return;
  }
  // Elsewhere the window manager's urgency hint, until the window is activated.
  QApplication::alert(window, 0);
}

}  // namespace sg::gui
