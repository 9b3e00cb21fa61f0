/*
 * Shows the newest result file and the failed stores, and offers to open, copy, save or harvest
 * them again. refresh() re-reads the paths and starts two independent background loads; each has a
 * slot that is non-null while it runs, and its handler fills the widgets back in this object. The
 * button actions look up the newest file afresh instead of using the one on display. A retry is
 * only announced through retry_requested; starting the harvest is left to the receiver.
 */
#include "gui/result_tab.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/base/config_loader.h"
#include "core/base/result_names.h"
#include "gui/background_work.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/store_report_view.h"
#include "gui/theme.h"

namespace sg::gui {
namespace fs = std::filesystem;

// The result file's path, elided in the middle to the label's width; the
// tooltip keeps it whole.
class PathLabel : public QLabel {
 public:
  PathLabel() {
    setObjectName(ObjectName::VALUE_STRONG);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An explicit minimum overrides the one Qt derives from the text, so a long path cannot keep
    // the window from being narrowed.
    setMinimumWidth(PATH_LABEL_MIN_WIDTH);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void set_full_text(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
  }
  const QString& full_text() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() {
    // Takes 10 pixels off the label's width and never goes below 120: a width of 400 elides to
    // 390, one of 100 to 120. A label that has no width yet is treated as 520 wide.
    const int width = std::max(120, (this->width() > 0 ? this->width() : 520) - 10);
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width));
  }
  QString full_;
};

namespace {

// Bounds in pixels for the preview's first column, applied in draw_preview.
constexpr int kTitleMinWidth = 260;
constexpr int kTitleMaxWidth = 520;

QTableWidgetItem* read_only_item(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // The tooltip keeps the whole text within reach when the column is too narrow for it.
  item->setToolTip(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

void style_table(QTableWidget* table) {
  table->setAlternatingRowColors(true);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->setSortingEnabled(false);
  apply_table(table);
}

}  // namespace

// Only builds the widgets and resolves the paths. Nothing is loaded until refresh() is called.
ResultTab::ResultTab(QWidget* parent, std::optional<fs::path> config_path)
    : QWidget(parent), config_path_(std::move(config_path)) {
  build_layout();
  read_paths();
}

void ResultTab::build_layout() {
  QVBoxLayout* root = make_root_layout(this);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(SPACE_MD);
  bar->addWidget(new QLabel("结果文件："));
  path_label_ = new PathLabel;
  bar->addWidget(path_label_, 1);
  refresh_btn = make_button("刷新");
  open_csv_btn = make_button("打开结果文件");
  open_folder_btn = make_button("打开所在文件夹");
  save_as_btn = make_button("另存为…");
  for (QPushButton* b : {refresh_btn, open_csv_btn, open_folder_btn, save_as_btn}) bar->addWidget(b);
  root->addLayout(bar);

  caption_ = make_caption("正在读取结果文件…");
  root->addWidget(caption_);

  preview_table = new QTableWidget;
  style_table(preview_table);
  root->addWidget(preview_table, 3);

  report_section = new StoreReportSection;
  root->addWidget(report_section, 3);

  failed_section_ = make_section("采集失败的店铺");
  auto* section = new QVBoxLayout(failed_section_);
  section->setContentsMargins(SPACE_LG, SPACE_MD, SPACE_LG, SPACE_LG);
  section->setSpacing(SPACE_SM);
  section->addWidget(
      make_caption("这些店铺是被反爬拦截 / 分页结构异常 / 中途停止而没采完的。点『一键重采失败店铺』会把它们重跑一遍，"
                   "结果补进同一个结果文件，不会产生重复。"));
  failed_table = new QTableWidget(0, 4);
  failed_table->setHorizontalHeaderLabels({"店铺链接", "失败原因", "已采页数", "更新时间"});
  style_table(failed_table);
  failed_table->setMinimumHeight(120);
  section->addWidget(failed_table);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  copy_btn = make_button("复制失败店铺链接");
  retry_btn = make_button("一键重采失败店铺", ButtonKind::Primary);
  // Both stay off until on_failed_loaded has found at least one store.
  copy_btn->setEnabled(false);
  retry_btn->setEnabled(false);
  buttons->addWidget(copy_btn);
  buttons->addWidget(retry_btn);
  section->addLayout(buttons);
  root->addWidget(failed_section_, 2);

  busy_bar = new QProgressBar;
  busy_bar->setObjectName(ObjectName::BUSY);
  // A range of 0 to 0 is Qt's busy mode: the bar moves without showing a share.
  busy_bar->setRange(0, 0);
  busy_bar->setFixedHeight(BUSY_BAR_HEIGHT);
  busy_bar->setTextVisible(false);
  busy_bar->hide();
  root->addWidget(busy_bar);

  root->addWidget(
      make_caption("说明：结果文件是每轮一份、互不覆盖的，所以你可以放心多采几批，历史结果都会留着。\n"
                   "采集失败的店铺会记录在 data\\harvest.db 里，随时可以回本页一键重采。"));

  connect(refresh_btn, &QPushButton::clicked, this, &ResultTab::refresh);
  connect(open_csv_btn, &QPushButton::clicked, this, &ResultTab::open_csv);
  connect(open_folder_btn, &QPushButton::clicked, this, &ResultTab::open_folder);
  connect(save_as_btn, &QPushButton::clicked, this, &ResultTab::save_as);
  connect(copy_btn, &QPushButton::clicked, this, &ResultTab::copy_failed_links);
  connect(retry_btn, &QPushButton::clicked, this, &ResultTab::retry_failed_stores);
  connect(report_section, &StoreReportSection::status_requested, this, &ResultTab::status_requested);
}

// Runs again before each refresh and file action, so changed settings take effect without
// rebuilding the tab.
void ResultTab::read_paths() { paths_ = read_result_paths(config_path_.value_or(core::default_config_path())); }

// Set when a load starts, not when it succeeds, so it can name a file that turns out to be
// missing. Empty before the first refresh.
QString ResultTab::current_csv() const { return shown_csv_ ? qt_path(*shown_csv_) : QString(); }
QString ResultTab::caption_text() const { return caption_->text(); }
QString ResultTab::failed_title() const { return failed_section_->title(); }

// Trims the links and drops blank and repeated ones in their original order: "a", " a " and ""
// give just "a". The count can therefore be lower than the one in the section title, which counts
// records.
QStringList ResultTab::failed_urls() const {
  QStringList urls;
  QSet<QString> seen;
  for (const FailedStore& s : failed_) {
    const QString url = s.url.trimmed();
    if (url.isEmpty() || seen.contains(url)) continue;
    seen.insert(url);
    urls << url;
  }
  return urls;
}

void ResultTab::refresh() {
  // Must come first, since the loads below take their paths from paths_.
  read_paths();
  start_csv_load();
  start_failed_load();
  report_section->refresh(paths_.db_path);
}

void ResultTab::start_csv_load() {
  // A refresh during a running load is dropped, not queued. This also keeps shown_csv_ in step
  // with the file being read.
  if (csv_loader_) return;
  shown_csv_ = core::newest_result_file(paths_.pattern);
  path_label_->set_full_text(qt_path(*shown_csv_));
  refresh_btn->setEnabled(false);
  busy_bar->show();
  emit status_requested("正在读取结果文件…");
  // A copy for the worker thread, which must not read the tab's members while the GUI thread may
  // change them.
  const fs::path path = *shown_csv_;
  start_loader<CsvPreview>(
      csv_loader_, [path] { return load_csv_preview(path); }, &ResultTab::on_csv_loaded);
}

void ResultTab::start_failed_load() {
  // Guarded apart from the file load, so a database read that waits for a lock does not hold up a
  // new preview.
  if (failed_loader_) return;
  const fs::path db = paths_.db_path;
  start_loader<FailedStores>(
      failed_loader_, [db] { return load_failed_stores(db); }, &ResultTab::on_failed_loaded);
}

// `slot` is csv_loader_ or failed_loader_. Capturing the member by reference is sound because the
// callback runs only while the tab exists; `work` runs in the background and so must capture
// copies, not the tab.
template <typename Result>
void ResultTab::start_loader(BackgroundJob*& slot, std::function<Result()> work,
                             void (ResultTab::*shown)(const Result&)) {
  // A tab gone by then is told nothing; the loader holds nothing of it.
  slot = background_work().run<Result>(this, std::move(work), [this, &slot, shown](const Result& result) {
    // Freed before the handler runs, so that a refresh set off by one of the handler's signals can
    // start a new load.
    slot = nullptr;
    (this->*shown)(result);
    // Comes after the handler, so whoever receives loads_finished finds the widgets already
    // filled.
    loader_done();
  });
}

void ResultTab::loader_done() {
  // Both loads end here in either order; while the other still runs, nothing is emitted.
  if (!is_loading()) emit loads_finished();
}

void ResultTab::on_csv_loaded(const CsvPreview& result) {
  refresh_btn->setEnabled(true);
  busy_bar->hide();
  if (!result.ok) {
    // The old rows are cleared on failure, or they would stand under a message about a different
    // state of the file.
    headers_.clear();
    rows_.clear();
    draw_preview();
    if (result.error == "not_found") {
      caption_->setText("还没有结果文件：" + qt_path(paths_.pattern) +
                        "\n先到「采集」页跑一轮，采集完这里会自动刷新。");
      emit status_requested("还没有结果文件");
    } else {
      caption_->setText("读取失败：" + result.error);
      emit status_requested("读取结果文件失败");
    }
    return;
  }
  headers_ = result.headers;
  rows_ = result.rows;
  path_label_->set_full_text(qt_path(result.path));
  const int shown = static_cast<int>(rows_.size());
  // For 1200 data rows the text names 1200 in total and 500 in the preview, with the default
  // limit.
  caption_->setText(QString("共 %1 行 / 这里预览前 %2 行（导出不受限制）").arg(result.total).arg(shown));
  draw_preview();
  emit status_requested(QString("已加载 %1 行预览（共 %2 行）").arg(shown).arg(result.total));
}

void ResultTab::draw_preview() {
  QTableWidget* t = preview_table;
  // clear() removes items and header texts but keeps the table's dimensions, so both counts are
  // set anew.
  t->clear();
  t->setColumnCount(static_cast<int>(headers_.size()));
  t->setRowCount(static_cast<int>(rows_.size()));
  t->setHorizontalHeaderLabels(headers_);
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const QStringList& row = rows_[r];
    // The header decides the columns: with five headers, a row of three cells gets two empty ones,
    // and a row of seven loses its last two from view.
    for (int c = 0; c < headers_.size(); ++c) t->setItem(r, c, read_only_item(c < row.size() ? row[c] : QString()));
  }
  QHeaderView* header = t->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Without headers there is no column 0 to size, as after a failed load.
  if (!headers_.isEmpty()) {
    t->resizeColumnsToContents();
    // A column in ResizeToContents mode ignores setColumnWidth, so the first one is switched over
    // before its width is set. Fitted widths of 100 and 900 become 260 and 520, and the user can
    // then drag it.
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    t->setColumnWidth(0, std::clamp(t->columnWidth(0), kTitleMinWidth, kTitleMaxWidth));
  }
}

// Turns the table into a single message row across all four columns.
void ResultTab::show_failed_placeholder(const QString& text) {
  failed_table->clearSpans();
  failed_table->setRowCount(1);
  // A null item deletes the cell's old one. Shrinking the table to one row keeps row 0, whose
  // earlier store would otherwise remain under the span.
  for (int c = 0; c < 4; ++c) failed_table->setItem(0, c, nullptr);
  failed_table->setItem(0, 0, read_only_item(text));
  failed_table->setSpan(0, 0, 1, 4);
}

void ResultTab::on_failed_loaded(const FailedStores& result) {
  if (!result.ok) {
    // Emptied so that failed_urls() offers no links from an earlier load.
    failed_.clear();
    show_failed_placeholder("读取失败店铺记录出错：" + (result.error.isEmpty() ? QString("未知原因") : result.error));
    failed_section_->setTitle("采集失败的店铺");
    copy_btn->setEnabled(false);
    retry_btn->setEnabled(false);
    return;
  }
  failed_ = result.rows;
  failed_section_->setTitle(QString("采集失败的店铺（%1 家）").arg(failed_.size()));
  if (failed_.empty()) {
    show_failed_placeholder("没有采集失败的店铺");
  } else {
    // Removes the placeholder's span; otherwise the first store's link would cover its reason,
    // page count and time.
    failed_table->clearSpans();
    failed_table->setRowCount(static_cast<int>(failed_.size()));
    for (int r = 0; r < static_cast<int>(failed_.size()); ++r) {
      const FailedStore& s = failed_[r];
      const QString note = s.note.trimmed();
      failed_table->setItem(r, 0, read_only_item(s.url));
      failed_table->setItem(r, 1, read_only_item(note.isEmpty() ? QString("（未记录原因）") : note));
      failed_table->setItem(r, 2, read_only_item(QString::number(s.pages_done)));
      failed_table->setItem(r, 3, read_only_item(s.updated_at));
    }
    failed_table->resizeColumnsToContents();
  }
  copy_btn->setEnabled(!failed_.empty());
  retry_btn->setEnabled(!failed_.empty());
}

// Asks before anything is started and emits retry_requested only on a yes.
void ResultTab::retry_failed_stores() {
  const QStringList urls = failed_urls();
  if (urls.isEmpty()) {
    dialogs().information(this, "没有失败的店铺", "当前没有采集失败的店铺，不需要重采。");
    return;
  }
  QStringList lines{"将重采下面这些采集失败的店铺：", ""};
  lines << urls.mid(0, 5);
  // The number is the total, not the remainder: eight links list five and then say 8.
  if (urls.size() > 5) lines << QString("…… 等 %1 家").arg(urls.size());
  // The question names the file that will be added to, so the paths are read again just before it
  // is composed.
  read_paths();
  lines << ""
        << "重采结果会补进当前结果文件：" << qt_path(core::newest_result_file(paths_.pattern)) << ""
        << "（同一轮、同一个文件，不会产生重复行）"
        << ""
        << "确定开始重采吗？";
  if (dialogs().question(this, "一键重采失败店铺", lines.join('\n')) == Answer::Yes) emit retry_requested(urls);
}

void ResultTab::copy_failed_links() {
  const QStringList urls = failed_urls();
  if (urls.isEmpty()) {
    emit status_requested("没有可复制的失败店铺链接");
    return;
  }
  // One link per line.
  QApplication::clipboard()->setText(urls.join('\n'));
  emit status_requested(QString("已复制 %1 条失败店铺链接").arg(urls.size()));
}

// Tells the user about a failure itself, so callers simply return on false and report only
// success.
bool ResultTab::open_with_system(const fs::path& path, const QString& hint) {
  if (dialogs().open_path(qt_path(path))) return true;
  dialogs().warning(this, "打不开", "系统没有打开 " + qt_path(path) + " 的程序。" + hint);
  emit status_requested("打开失败");
  return false;
}

void ResultTab::open_csv() {
  read_paths();
  const fs::path csv = core::newest_result_file(paths_.pattern);
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be checked is treated as missing.
  if (!fs::exists(csv, ec)) {
    dialogs().information(this, "还没有结果文件",
                          "找不到结果文件：\n" + qt_path(paths_.pattern) + "\n\n请先到「采集」页跑一轮采集。");
    return;
  }
  if (!open_with_system(csv, "\n\n可以点「打开所在文件夹」自己用表格软件打开。")) return;
  emit status_requested("已用默认程序打开结果文件");
}

void ResultTab::open_folder() {
  read_paths();
  const fs::path csv = core::newest_result_file(paths_.pattern);
  std::error_code ec;
  // Without a result file, the folder of the pattern is used, which may itself not exist yet.
  const fs::path folder = fs::exists(csv, ec) ? csv.parent_path() : paths_.pattern.parent_path();
  if (!fs::is_directory(folder, ec)) {
    dialogs().information(this, "文件夹还不存在",
                          "还没有结果目录：\n" + qt_path(folder) + "\n\n请先到「采集」页跑一轮采集。");
    return;
  }
  if (!open_with_system(folder)) return;
  emit status_requested("已打开结果所在文件夹");
}

void ResultTab::save_as() {
  read_paths();
  const fs::path csv = core::newest_result_file(paths_.pattern);
  std::error_code ec;
  // Stricter than a check for existence: only a regular file can be copied below.
  if (!fs::is_regular_file(csv, ec)) {
    dialogs().information(this, "还没有结果文件", "请先到「采集」页跑一轮采集。");
    return;
  }
  const QString target = dialogs().save_file(this, "结果文件另存为", qt_path(csv), "CSV 文件 (*.csv);;所有文件 (*.*)");
  // An empty name means no target was chosen, so nothing is reported.
  if (target.isEmpty()) return;

  // The result file itself as the target: it already holds the content, and
  // writing it while reading it could only lose it.
  const bool same = fs::equivalent(csv, to_path(target), ec) && !ec;
  // A target that does not exist yet gives false or an error from equivalent(), and either way
  // counts as a different file.
  if (!same) {
    // Through a temporary file beside the target, renamed into place once
    // complete: a failure leaves any earlier file there as it was.
    QFile source(qt_path(csv));
    QSaveFile out(target);
    QString error;
    if (!source.open(QIODevice::ReadOnly)) {
      error = source.errorString();
    } else if (!out.open(QIODevice::WriteOnly)) {
      error = out.errorString();
    } else {
      // Copies in pieces of at most 1 MiB (1 << 20 bytes), so the file's size does not decide the
      // memory used, and stops at the first error.
      while (!source.atEnd() && error.isEmpty()) {
        const QByteArray chunk = source.read(1 << 20);
        // An empty read counts as a failure only when the source reports one.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) error = source.errorString();
        else if (out.write(chunk) != chunk.size()) error = out.errorString();
      }
      // Only commit() puts the new file in place, so it is reached only after a copy without
      // errors; it can still fail itself.
      if (error.isEmpty() && !out.commit()) error = out.errorString();
    }
    if (!error.isEmpty()) {
      out.cancelWriting();
      dialogs().critical(this, "另存失败", error);
      return;
    }
  }
  // Saving onto the result file itself also ends here, since its content is already in place.
  dialogs().information(this, "已保存", "已保存到：\n" + target);
  emit status_requested("已另存一份结果文件");
}

}  // namespace sg::gui
