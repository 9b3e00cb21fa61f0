// The result tab's "店铺报告" section: the newest run's stores as a sortable
// table (the columns of core/store/store_report.h), a horizontal bar chart of
// the products kept per store with the keep rate beside each bar, the number
// of products the run saw first and a button that opens their file.
//
// Read-only, like the rest of the tab: the report is read as background
// work (background_work.h) with a read-only connection of its own, which
// never touches a widget and hands its result back through the GUI thread's
// event queue.
#ifndef SG_GUI_STORE_REPORT_VIEW_H_
#define SG_GUI_STORE_REPORT_VIEW_H_

#include <filesystem>
#include <optional>
#include <vector>

#include <QGroupBox>
#include <QString>
#include <QWidget>

#include "core/store/store_report.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;

namespace sg::gui {

class BackgroundJob;

// Seconds the report read waits for a lock held by a running harvest.
inline constexpr double REPORT_BUSY_TIMEOUT = 3.0;

// What the loader hands back.
struct LoadedReport {
  std::optional<core::StoreReport> report;  // nothing: no database or no run yet
  QString error;                            // the read failed
};
// Reads the report of the newest run; never throws.
LoadedReport load_report(const std::filesystem::path& db_path);

// Bars of the kept products per store, longest scale at the largest count,
// each labelled with its store on the left and "{kept} 条 · {rate}" on the
// right. Painted with QPainter in the theme's colours.
class KeptBarChart : public QWidget {
  Q_OBJECT

 public:
  struct Bar {
    QString store;
    int kept = 0;
    QString rate;  // keep_rate_text
  };

  explicit KeptBarChart(QWidget* parent = nullptr);
  void set_bars(std::vector<Bar> bars);
  const std::vector<Bar>& bars() const { return bars_; }
  // The text shown beside bar `i`.
  QString value_text(std::size_t i) const;
  // Where bar `i` is drawn (its filled part).
  QRect bar_rect(std::size_t i) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void measure();
  std::vector<Bar> bars_;
  int max_kept_ = 0;
  int label_width_ = 0;  // the widest store label, at most kMaxLabelWidth
  int value_width_ = 0;  // the widest "{kept} 条 · {rate}"
};

class StoreReportSection : public QGroupBox {
  Q_OBJECT

 public:
  explicit StoreReportSection(QWidget* parent = nullptr);

  // Reads the report of the database's newest run again.
  void refresh(const std::filesystem::path& db_path);
  bool is_loading() const { return loader_ != nullptr; }

  // The file of the products the newest run saw first (may not exist).
  std::optional<std::filesystem::path> new_products_file() const { return new_file_; }

  QTableWidget* table = nullptr;
  KeptBarChart* chart = nullptr;
  QLabel* summary = nullptr;
  QLabel* new_count = nullptr;
  QPushButton* open_new_btn = nullptr;

 public slots:
  void open_new_products();

 signals:
  void status_requested(const QString& text);
  // A read was shown.
  void loaded();

 private:
  void show_report(const LoadedReport& loaded);

  BackgroundJob* loader_ = nullptr;
  QScrollArea* chart_area_ = nullptr;
  std::optional<std::filesystem::path> new_file_;
};

}  // namespace sg::gui

#endif  // SG_GUI_STORE_REPORT_VIEW_H_
