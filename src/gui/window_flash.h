// Flashing a window's taskbar entry: the one reminder that reliably reaches a
// person while another program (the browser) holds the focus.
#ifndef SG_GUI_WINDOW_FLASH_H_
#define SG_GUI_WINDOW_FLASH_H_

class QWidget;

namespace sg::gui {

// Flashes the taskbar entry of `widget`'s window until that window is
// activated: FlashWindowEx on Windows (through the platform layer), Qt's
// application alert elsewhere (the window manager's urgency hint). On a platform without a taskbar (offscreen,
// framebuffer) it does nothing and says so once in the log. Null → nothing.
void flash_taskbar(QWidget* widget);

}  // namespace sg::gui

#endif  // SG_GUI_WINDOW_FLASH_H_
