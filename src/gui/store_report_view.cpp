/*
 * Reads the newest run's report in the background and shows it as a table, a bar chart and a count
 * of new products. StoreReportSection::refresh starts load_report as a background job, whose
 * result comes back to show_report, and this refills the table, chart, summary and button
 * together. The chart measures its texts when the bars or the font change, and its size hints, bar
 * positions and painting all rest on those stored widths.
 */
#include "gui/store_report_view.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/store/side_files.h"
#include "gui/background_work.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/theme.h"

namespace sg::gui {
namespace fs = std::filesystem;

namespace {

constexpr int kBarHeight = 18;
constexpr int kBarGap = 6;
constexpr int kMaxLabelWidth = 260;
constexpr int kMinBarWidth = 80;
// Rows the chart shows before its scroll area has to scroll.
constexpr int kChartVisibleRows = 8;

QColor token(std::string_view colour) { return QColor(qt(colour)); }

// A cell that sorts by its number (UserRole) when it has one, else by text.
class ReportItem : public QTableWidgetItem {
 public:
  // The tooltip repeats the whole text, which a narrow column would cut off.
  explicit ReportItem(const QString& text) : QTableWidgetItem(text) {
    setToolTip(text);
    setFlags(flags() & ~Qt::ItemIsEditable);
  }
  // Both cells need a number for the numeric order, which puts 9 before 10 where text order would
  // not.
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant mine = data(Qt::UserRole);
    const QVariant theirs = other.data(Qt::UserRole);
    if (mine.isValid() && theirs.isValid()) return mine.toDouble() < theirs.toDouble();
    return QTableWidgetItem::operator<(other);
  }
};

// The number a column sorts by; nothing for the text columns.
std::optional<double> sort_key(const core::RunStoreRow& row, core::ReportColumn column) {
  using C = core::ReportColumn;
  switch (column) {
    case C::kPages:
      return row.pages;
    case C::kParsed:
      return row.parsed;
    case C::kKept:
      return row.kept;
    case C::kKeepRate:
      // A store without a rate gets -1.0, so it sorts below a store with a rate of 0.
      return core::keep_rate(row.parsed, row.kept).value_or(-1.0);
    case C::kPrice:
      return row.dropped.price;
    case C::kShipping:
      return row.dropped.shipping;
    case C::kSold:
      return row.dropped.sold;
    case C::kCategory:
      return row.dropped.category;
    default:
      // Without a key no UserRole value is set, and ReportItem falls back to comparing text.
      return std::nullopt;
  }
}

}  // namespace

LoadedReport load_report(const fs::path& db_path) {
  LoadedReport loaded;
  try {
    loaded.report = core::load_store_report(db_path, REPORT_BUSY_TIMEOUT);
  } catch (const std::exception& e) {
    // The error travels as text in the result, because show_report runs later, outside this call.
    loaded.error = qt(e.what());
  }
  return loaded;
}

// ---- The chart ----------------------------------------------------------------

KeptBarChart::KeptBarChart(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The largest count must be known before the next paint, as each bar is scaled against it;
// measure() then also schedules that paint.
void KeptBarChart::set_bars(std::vector<Bar> bars) {
  bars_ = std::move(bars);
  max_kept_ = 0;
  for (const Bar& b : bars_) max_kept_ = std::max(max_kept_, b.kept);
  measure();
}

// Text widths are measured once per set of bars (and font), not per paint:
// a run of hundreds of stores would otherwise measure every label for
// every bar.
void KeptBarChart::measure() {
  label_width_ = 0;
  value_width_ = 0;
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    label_width_ = std::max(label_width_, fontMetrics().horizontalAdvance(bars_[i].store));
    value_width_ = std::max(value_width_, fontMetrics().horizontalAdvance(value_text(i)));
  }
  // Only the label is capped; a longer store name is shortened in the middle when painted. The
  // value text keeps its full width.
  label_width_ = std::min(label_width_, kMaxLabelWidth);
  // The size hints depend on the widths and the number of bars, so the scroll area's layout has to
  // ask for them again.
  updateGeometry();
  update();
}

void KeptBarChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Stored widths belong to the old font until they are measured anew.
  if (event->type() == QEvent::FontChange) measure();
}

QString KeptBarChart::value_text(std::size_t i) const {
  return QString("%1 条 · %2").arg(bars_.at(i).kept).arg(bars_.at(i).rate);
}

// Geometry of one row, shared by painting and callers. With a label width of 100, a value width of
// 90 and a widget 500 wide, left is 116 and span is 500 - 116 - 90 - 16 = 278. A store with 10 of
// at most 40 kept gets 278 * 10 / 40 = 69 pixels, and row 2 starts at 6 + 2 * 24 = 54.
QRect KeptBarChart::bar_rect(std::size_t i) const {
  const int left = SPACE_SM + label_width_ + SPACE_SM;
  const int span = std::max(kMinBarWidth, width() - left - value_width_ - 2 * SPACE_SM);
  // The product is formed in 64 bits, since span times a large count could overflow an int. When
  // no store kept anything the length is 0, which also avoids dividing by zero.
  const int length = max_kept_ > 0 ? static_cast<int>(static_cast<long long>(span) * bars_.at(i).kept / max_kept_) : 0;
  const int top = kBarGap + static_cast<int>(i) * (kBarHeight + kBarGap);
  return QRect(left, top, length, kBarHeight);
}

// The four SPACE_SM are the gaps bar_rect subtracts, so at this width the span is exactly
// kMinBarWidth. Three rows need 6 + 3 * 24 = 78 pixels of height.
QSize KeptBarChart::sizeHint() const {
  const int rows = static_cast<int>(bars_.size());
  return QSize(label_width_ + value_width_ + kMinBarWidth + 4 * SPACE_SM, kBarGap + rows * (kBarHeight + kBarGap));
}

// The resizable scroll area does not shrink its widget below this hint, so many stores make it
// scroll instead of cutting rows off.
QSize KeptBarChart::minimumSizeHint() const { return sizeHint(); }

void KeptBarChart::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), token(BG_CARD));
  const int label_w = label_width_;
  const QRect visible = event->rect();
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    const QRect bar = bar_rect(i);
    // Rows outside the area to repaint are skipped, which keeps scrolling through a long run
    // cheap.
    if (bar.bottom() < visible.top() || bar.top() > visible.bottom()) continue;
    const QRect label(SPACE_SM, bar.top(), label_w, kBarHeight);
    p.setPen(token(TEXT_SECONDARY));
    p.drawText(label, Qt::AlignVCenter | Qt::AlignRight,
               fontMetrics().elidedText(bars_[i].store, Qt::ElideMiddle, label_w));
    // A store that kept nothing still shows where its bar would begin.
    if (bar.width() > 0) p.fillRect(bar, token(ACCENT));
    else p.fillRect(QRect(bar.left(), bar.top(), 2, kBarHeight), token(DIVIDER));
    p.setPen(token(TEXT_PRIMARY));
    // The value follows the end of its own bar; span leaves room for it even beside the longest
    // one.
    p.drawText(QRect(bar.right() + SPACE_SM, bar.top(), value_width_ + SPACE_SM, kBarHeight),
               Qt::AlignVCenter | Qt::AlignLeft, value_text(i));
  }
}

// ---- The section -------------------------------------------------------------------

StoreReportSection::StoreReportSection(QWidget* parent) : QGroupBox(parent) {
  // The style sheet picks the card look by this object name.
  setObjectName(ObjectName::CARD);
  setTitle("店铺报告");
  auto* box = new QVBoxLayout(this);
  tune_box_layout(box);

  summary = make_caption("还没有采集记录。");
  box->addWidget(summary);

  table = new QTableWidget(0, static_cast<int>(core::REPORT_HEADERS.size()));
  QStringList headers;
  for (std::string_view h : core::REPORT_HEADERS) headers << qt(h);
  table->setHorizontalHeaderLabels(headers);
  table->setAlternatingRowColors(true);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->setVisible(false);
  apply_table(table);
  // Registration order until the user picks a column; a refresh keeps the pick.
  table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table->setSortingEnabled(true);
  table->setMinimumHeight(140);
  box->addWidget(table, 2);

  chart = new KeptBarChart;
  chart_area_ = new QScrollArea;
  chart_area_->setWidget(chart);
  chart_area_->setWidgetResizable(true);
  chart_area_->setFrameShape(QFrame::NoFrame);
  chart_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Between three rows (78 pixels) and kChartVisibleRows rows (198 pixels) are visible at once.
  chart_area_->setMinimumHeight(kBarGap + 3 * (kBarHeight + kBarGap));
  chart_area_->setMaximumHeight(kBarGap + kChartVisibleRows * (kBarHeight + kBarGap));
  box->addWidget(chart_area_, 1);

  auto* row = new QHBoxLayout;
  new_count = make_value_label("本轮新品：0 条");
  row->addWidget(new_count, 1);
  open_new_btn = make_button("打开新品文件");
  open_new_btn->setEnabled(false);
  row->addWidget(open_new_btn);
  box->addLayout(row);

  connect(open_new_btn, &QPushButton::clicked, this, &StoreReportSection::open_new_products);
}

// A call during a running read is dropped, not queued, so at most one read per section is under
// way. The path is captured by value because the job runs after this call has returned.
void StoreReportSection::refresh(const fs::path& db_path) {
  if (loader_) return;
  // A section gone by then is told nothing; the read holds nothing of it.
  loader_ = background_work().run<LoadedReport>(
      this, [db_path] { return load_report(db_path); },
      [this](const LoadedReport& result) {
        // Cleared before the signal, so a slot connected to loaded() sees is_loading() as false
        // and may call refresh again.
        loader_ = nullptr;
        show_report(result);
        emit loaded();
      });
}

void StoreReportSection::show_report(const LoadedReport& loaded) {
  // With sorting on, setItem could move a row as soon as its sort cell is set, and the remaining
  // cells would land in another store's row.
  table->setSortingEnabled(false);
  table->setRowCount(0);
  std::vector<KeptBarChart::Bar> bars;
  // Reset first, so a failed or empty read does not leave the button pointing at an earlier run's
  // file.
  new_file_.reset();
  long long new_products = 0;
  if (!loaded.error.isEmpty()) {
    summary->setText("读取店铺报告出错：" + loaded.error);
  } else if (!loaded.report) {
    summary->setText("还没有采集记录。");
  } else {
    const core::StoreReport& report = *loaded.report;
    summary->setText(QString("最近一轮 %1（开始于 %2）：%3 家店铺")
                         .arg(qt(report.run.run_id), qt(report.run.started_at))
                         .arg(report.rows.size()));
    table->setRowCount(static_cast<int>(report.rows.size()));
    for (int r = 0; r < static_cast<int>(report.rows.size()); ++r) {
      const core::RunStoreRow& row = report.rows[static_cast<std::size_t>(r)];
      const auto cells = core::report_cells(row);
      for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
        auto* item = new ReportItem(qt(cells[static_cast<std::size_t>(c)]));
        // The cell index doubles as the ReportColumn, so report_cells must keep the order of that
        // enum.
        if (auto key = sort_key(row, static_cast<core::ReportColumn>(c))) item->setData(Qt::UserRole, *key);
        table->setItem(r, c, item);
      }
      // Bars keep the report's own order, whatever column the table is sorted by.
      bars.push_back({qt(row.url), row.kept, qt(core::keep_rate_text(row.parsed, row.kept))});
    }
    new_products = report.new_products;
    if (!report.run.csv_path.empty())
      new_file_ = core::side_file_path(report.run.csv_path, core::NEW_PRODUCTS_FILE_PREFIX);
  }
  table->resizeColumnsToContents();
  // Switching sorting back on applies the column the user picked earlier to the new rows.
  table->setSortingEnabled(true);
  chart->set_bars(std::move(bars));
  new_count->setText(QString("本轮新品：%1 条").arg(new_products));
  std::error_code ec;
  // The error_code overload reports an unreadable path as false instead of throwing.
  open_new_btn->setEnabled(new_products > 0 && new_file_ && fs::is_regular_file(*new_file_, ec));
}

void StoreReportSection::open_new_products() {
  std::error_code ec;
  // Checked again at the click, because the file may have been moved or deleted since the report
  // was shown.
  if (!new_file_ || !fs::is_regular_file(*new_file_, ec)) {
    dialogs().information(this, "没有新品文件", "最近一轮没有新品，或新品文件已被移走。");
    return;
  }
  dialogs().open_path(qt_path(*new_file_));
  emit status_requested("已用默认程序打开新品文件");
}

}  // namespace sg::gui
