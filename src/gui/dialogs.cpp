/*
 * Forwards the calls of the Dialogs interface to Qt's static dialog functions and keeps the
 * installed implementation in one shared slot. dialogs() reads that slot at each call and
 * set_dialogs() swaps its content, so callers follow a replacement without being told.
 */
#include "gui/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace sg::gui {
namespace {

// Built on first use, so the slot is filled before anyone can read it, whatever the order of
// static initialisation.
std::shared_ptr<Dialogs>& installed() {
  static std::shared_ptr<Dialogs> slot = std::make_shared<QtDialogs>();
  return slot;
}

}  // namespace

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

Answer QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
  const auto button = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No);
  return button == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, start, filter);
}

QString QtDialogs::choose_folder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start);
}

bool QtDialogs::open_path(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// The reference is good only while that implementation stays installed or someone else still owns
// it.
Dialogs& dialogs() { return *installed(); }

std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> replacement) {
  // Null is replaced before the swap, so the slot is never emptied through here.
  if (!replacement) replacement = std::make_shared<QtDialogs>();
  // After the swap `replacement` holds the former implementation, which goes back to the caller.
  std::swap(installed(), replacement);
  return replacement;
}

}  // namespace sg::gui
