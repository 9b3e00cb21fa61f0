// The "规则" tab: the filter rules and the paging settings users change most,
// bound both ways to config.yaml.
//
// Opening the tab or "重新读取" fills the controls from the file (the loader
// cleans bad values; its warnings show in a bar at the top); "保存" writes
// the controls back through the loader's save, keeping the file's other
// sections as they are now, and puts the rules into force at once;
// "恢复默认" fills in the code defaults without writing. Which controls edit
// which keys, and of what kind they are, comes from the engine's table of
// settings (core/base/settings.h).
//
// A save never writes when the file cannot be read back first: the other
// sections would otherwise be replaced by their defaults.
//
// GUI thread only; the file is small and read and written synchronously.
#ifndef SG_GUI_RULES_TAB_H_
#define SG_GUI_RULES_TAB_H_

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "core/base/config_loader.h"
#include "core/base/config_value.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace sg::gui {

// The sort box's entries: a text of SORT_TYPE_TEXTS and its label.
inline constexpr std::pair<std::string_view, std::string_view> SORT_LABELS[] = {
    {"orders_desc", "按销量从高到低（推荐）"}, {"bestmatch_sort", "综合排序（站点推荐）"},
    {"price_asc", "按价格从低到高"},           {"price_desc", "按价格从高到低"},
    {"none", "不排序（站点默认顺序）"},
};

// The most warnings the bar lists before "…… 还有 {rest} 条".
inline constexpr int MAX_WARNING_LINES = 8;

class RulesTab : public QWidget {
  Q_OBJECT

 public:
  // `config_path`: the settings file (config.yaml in the application folder
  // when none is given).
  explicit RulesTab(QWidget* parent = nullptr, std::optional<std::filesystem::path> config_path = std::nullopt);

  bool is_dirty() const { return dirty_; }
  // The controls as a partial configuration: the sections `rules` and `crawl`.
  core::ConfigValue collect_data() const;
  // The loader's detailed load, or nothing when the file cannot be read.
  std::optional<core::LoadResult> load_result() const;
  static core::ConfigValue default_data();

  // The text of the warning bar ("" while hidden).
  QString warning_title() const;
  QString warning_text() const;
  bool warning_visible() const;
  QString unsaved_text() const;

  // The controls, for the window's tests.
  QCheckBox* enable_min_price = nullptr;
  QDoubleSpinBox* min_price_usd = nullptr;
  QCheckBox* exclude_free_shipping = nullptr;
  QCheckBox* exclude_zero_sold = nullptr;
  QPlainTextEdit* category_blacklist = nullptr;
  QSpinBox* max_pages = nullptr;
  QDoubleSpinBox* delay_min = nullptr;
  QDoubleSpinBox* delay_max = nullptr;
  QComboBox* sort_type = nullptr;
  QSpinBox* zero_sold_pages = nullptr;
  QPushButton* restore_btn = nullptr;
  QPushButton* reload_btn = nullptr;
  QPushButton* save_btn = nullptr;

 public slots:
  void reload_from_config();
  void save_to_config();
  void restore_defaults();

 signals:
  void dirty_changed(bool dirty);
  void status_requested(const QString& text);

 private:
  void build_layout();
  void watch_changes();
  void on_changed();
  void set_dirty(bool dirty);
  void show_warnings(const std::vector<std::string>& warnings);
  void show_bar(const QString& title, const QString& text);
  void fill(const core::ConfigValue& data);

  // A setting's control (the second box of a delay's range); how it is
  // filled and read follows the setting's kind in the table of settings.
  struct Field {
    std::string_view name;
    QWidget* control;
    QWidget* second = nullptr;
  };
  std::vector<Field> fields() const;

  std::optional<std::filesystem::path> config_path_;
  bool dirty_ = false;
  bool loading_ = false;
  QFrame* warning_card_ = nullptr;
  QLabel* warning_title_ = nullptr;
  QLabel* warning_text_ = nullptr;
  QLabel* unsaved_label_ = nullptr;
};

}  // namespace sg::gui

#endif  // SG_GUI_RULES_TAB_H_
