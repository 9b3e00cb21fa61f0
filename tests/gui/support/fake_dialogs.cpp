/*
 * Turns each dialog request into an entry in calls and returns a prepared reply at once. All
 * overrides go through record(), which also runs the on_call hook; question() then draws on
 * answers, while the file and folder dialogs share one queue through next_path().
 */
#include "support/fake_dialogs.h"

#include <algorithm>

namespace sg::gui::testing {

int FakeDialogs::count(Kind kind) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [kind](const Call& c) { return c.kind == kind; }));
}

const FakeDialogs::Call* FakeDialogs::last(Kind kind) const {
  // Searches from the newest entry back. The pointer refers into calls, so recording another
  // dialog may invalidate it.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->kind == kind) return &*it;
  }
  return nullptr;
}

void FakeDialogs::record(Kind kind, QWidget* parent, const QString& title, const QString& text, const QString& filter) {
  calls.push_back({kind, title, text, filter, parent});
  // Runs before the reply is chosen, so a hook can still queue the answer or path for the very
  // call it is told about.
  if (on_call) on_call(calls.back());
}

QString FakeDialogs::next_path() {
  // An empty queue is not an error; it plays a cancelled dialog.
  if (chosen_paths.empty()) return QString();
  QString path = chosen_paths.front();
  chosen_paths.pop_front();
  return path;
}

void FakeDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  record(Kind::Information, parent, title, text);
}

void FakeDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  record(Kind::Warning, parent, title, text);
}

void FakeDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
  record(Kind::Critical, parent, title, text);
}

Answer FakeDialogs::question(QWidget* parent, const QString& title, const QString& text) {
  record(Kind::Question, parent, title, text);
  if (answers.empty()) return default_answer;
  const Answer answer = answers.front();
  answers.pop_front();
  return answer;
}

QString FakeDialogs::open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  // The start path is stored in the call's text field, where tests find it.
  record(Kind::OpenFile, parent, title, start, filter);
  return next_path();
}

QString FakeDialogs::save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  record(Kind::SaveFile, parent, title, start, filter);
  return next_path();
}

QString FakeDialogs::choose_folder(QWidget* parent, const QString& title, const QString& start) {
  record(Kind::ChooseFolder, parent, title, start);
  return next_path();
}

bool FakeDialogs::open_path(const QString& path) {
  record(Kind::OpenPath, nullptr, QString(), path);
  return open_succeeds;
}

}  // namespace sg::gui::testing
