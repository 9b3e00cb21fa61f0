// The one way the desktop asks the person something: message boxes, file and
// folder dialogs, and opening a file or folder with the system's program.
//
// Every tab calls dialogs() instead of QMessageBox / QFileDialog /
// QDesktopServices, so that tests can install an answering fake and drive a
// tab without a window ever blocking. GUI thread only.
#ifndef SG_GUI_DIALOGS_H_
#define SG_GUI_DIALOGS_H_

#include <memory>

#include <QString>

class QWidget;

namespace sg::gui {

enum class Answer { Yes, No };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Message boxes with one OK button; they return when the person closes them.
  // `parent` may be null (a box of its own on the screen).
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
  // A question with the buttons Yes and No; closing the box answers No.
  virtual Answer question(QWidget* parent, const QString& title, const QString& text) = 0;

  // File dialogs. `start` is the folder or file shown first; `filter` is in
  // Qt's form ("CSV 文件 (*.csv);;所有文件 (*.*)"). The chosen path, or the
  // empty text when the person cancelled. The save dialog asks itself before
  // an existing file is overwritten.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) = 0;
  virtual QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) = 0;
  virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start) = 0;

  // Opens a local file or folder with the program the system associates with
  // it; false when the system refused.
  virtual bool open_path(const QString& path) = 0;
};

// The real Qt dialogs.
class QtDialogs : public Dialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void critical(QWidget* parent, const QString& title, const QString& text) override;
  Answer question(QWidget* parent, const QString& title, const QString& text) override;
  QString open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
  QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
  QString choose_folder(QWidget* parent, const QString& title, const QString& start) override;
  bool open_path(const QString& path) override;
};

// The installed implementation (QtDialogs until another one is installed).
Dialogs& dialogs();

// Installs `replacement` and returns the one installed before; nullptr puts
// QtDialogs back.
std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> replacement);

// Installs an implementation for the length of a scope (tests).
class ScopedDialogs {
 public:
  explicit ScopedDialogs(std::shared_ptr<Dialogs> replacement) : previous_(set_dialogs(std::move(replacement))) {}
  ~ScopedDialogs() { set_dialogs(std::move(previous_)); }
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;

 private:
  std::shared_ptr<Dialogs> previous_;
};

}  // namespace sg::gui

#endif  // SG_GUI_DIALOGS_H_
