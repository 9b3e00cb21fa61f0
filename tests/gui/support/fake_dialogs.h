// An answering stand-in for the desktop's dialogs: it records every message
// box, file dialog and "open with the system" request, answers questions and
// file dialogs from queues, and never shows a window. Install it with
// sg::gui::ScopedDialogs for the length of a test.
#ifndef SG_TESTS_GUI_FAKE_DIALOGS_H_
#define SG_TESTS_GUI_FAKE_DIALOGS_H_

#include <deque>
#include <functional>
#include <vector>

#include <QString>

#include "gui/dialogs.h"

namespace sg::gui::testing {

class FakeDialogs : public Dialogs {
 public:
  enum class Kind { Information, Warning, Critical, Question, OpenFile, SaveFile, ChooseFolder, OpenPath };

  struct Call {
    Kind kind;
    QString title;   // empty for OpenPath
    QString text;    // the message; the start path of a file dialog; the opened path
    QString filter;  // file dialogs only
    QWidget* parent = nullptr;
  };

  // Answers for question(), in order; when empty, default_answer.
  std::deque<Answer> answers;
  Answer default_answer = Answer::No;
  // Paths for the file and folder dialogs, in order; when empty, "" (cancelled).
  std::deque<QString> chosen_paths;
  // What open_path reports.
  bool open_succeeds = true;
  // Called after each call is recorded (for a test that acts while a box is "open").
  std::function<void(const Call&)> on_call;

  std::vector<Call> calls;

  int count(Kind kind) const;
  // The latest call of that kind, or nullptr.
  const Call* last(Kind kind) const;

  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void critical(QWidget* parent, const QString& title, const QString& text) override;
  Answer question(QWidget* parent, const QString& title, const QString& text) override;
  QString open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
  QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
  QString choose_folder(QWidget* parent, const QString& title, const QString& start) override;
  bool open_path(const QString& path) override;

 private:
  void record(Kind kind, QWidget* parent, const QString& title, const QString& text, const QString& filter = QString());
  QString next_path();
};

}  // namespace sg::gui::testing

#endif  // SG_TESTS_GUI_FAKE_DIALOGS_H_
