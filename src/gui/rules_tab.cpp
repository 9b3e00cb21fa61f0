/*
 * Builds the form for the filter and paging settings and moves their values between config.yaml
 * and the controls. One table, fields(), pairs each setting name with its control; fill() walks it
 * to show a configuration, collect_data() walks it to read one back, and the setting's kind picks
 * the conversion. While fill() runs, loading_ keeps the controls' change signals from marking the
 * form as unsaved. Saving loads the file again, lays the form's keys over it and writes the
 * result, so settings that have no control here are carried through.
 */
#include "gui/rules_tab.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <exception>
#include <fstream>
#include <system_error>
#include <stdexcept>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/base/config.h"
#include "core/base/settings.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/theme.h"

namespace sg::gui {
namespace {

using core::ConfigValue;

// The entry of a setting the form edits; the table must have it.
const core::Setting& setting(std::string_view name) {
  const core::Setting* s = core::find_setting(name);
  // A wrong name is a mistake in this code and not in the user's file, hence a logic_error instead
  // of a fallback value.
  if (!s || !s->in_file()) throw std::logic_error("no config.yaml setting " + std::string(name));
  return *s;
}

// The value of a setting in a configuration (nullptr when absent).
const ConfigValue* value_in(const ConfigValue& data, std::string_view name) {
  const core::Setting& s = setting(name);
  // The result points into `data`, so it must not outlive it.
  const ConfigValue* section = data.find(s.section);
  return section ? section->find(name) : nullptr;
}

// Stores a value under its section and key. collect_data() starts from an empty map, so a section
// comes into being with the first of its fields.
void put(ConfigValue& data, std::string_view name, ConfigValue value) {
  const core::Setting& s = setting(name);
  data[s.section][name] = std::move(value);
}

// Null, "" and [] count as empty; 0 and false are real values and do not.
bool is_empty(const ConfigValue& v) {
  return v.is_null() || (v.is_text() && v.as_text().empty()) || (v.is_list() && v.as_list().empty());
}

// A missing switch counts as on, while a key that is present but null counts as off. Numbers,
// texts and lists follow the "non-zero, non-empty" rule, so the text "false" reads as on.
bool as_flag(const ConfigValue* v) {
  if (!v) return true;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) return v->as_number() != 0;
  if (v->is_text()) return !v->as_text().empty();
  if (v->is_list()) return !v->as_list().empty();
  return !v->is_null();
}

// A number from the file; `missing` when the key is absent, 0 when empty.
double as_number(const ConfigValue* v, double missing) {
  if (!v) return missing;
  if (is_empty(*v)) return 0.0;
  if (v->is_number()) return v->as_number();
  if (v->is_bool()) return v->as_bool() ? 1.0 : 0.0;
  // Text that holds no number falls back to `missing`, as do lists and maps below; only an empty
  // value becomes 0.
  if (v->is_text()) return core::parse_number_text(v->as_text()).value_or(missing);
  return missing;
}

// Converts through double and cuts the fraction off: 2.9 becomes 2. Infinity and NaN give
// `missing`, and the clamp to two billion either way keeps the cast within int, where an
// out-of-range value would be undefined behaviour.
int as_int(const ConfigValue* v, int missing) {
  const double d = as_number(v, missing);
  if (!std::isfinite(d)) return missing;
  return static_cast<int>(std::clamp(d, -2e9, 2e9));
}

// A number box's bounds, from the table of settings.
template <typename Box>
void set_form_range(Box* box, std::string_view name) {
  const std::optional<std::pair<double, double>>& range = setting(name).form_range;
  // Reached only when a setting gets a number box but its table entry has no bounds; without them
  // the box would silently keep Qt's own default range.
  if (!range) throw std::logic_error("no form range for " + std::string(name));
  using Value = decltype(box->value());
  box->setRange(static_cast<Value>(range->first), static_cast<Value>(range->second));
}

// Lines stripped, blank ones dropped, in order (repeats stay).
QStringList non_blank_lines(const QString& text) {
  QStringList out;
  for (const QString& line : text.split('\n')) {
    // Trimming also removes a stray carriage return left at the end of a line.
    const QString t = line.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// The text shown for a sort value; one without a label is shown as its raw value, so a new choice
// in the settings table still appears in the list.
QString sort_label(std::string_view value) {
  for (const auto& [v, label] : SORT_LABELS)
    if (v == value) return qt(label);
  return qt(value);
}

// Why an existing file cannot be read (the loader would take it for one
// holding only defaults); nothing when it can, or when it does not exist.
std::optional<std::string> unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  // Checked before opening, because on some systems a directory opens as a stream without an
  // error.
  if (std::filesystem::is_directory(path, ec)) return std::make_error_code(std::errc::is_a_directory).message();
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!in.is_open()) return std::error_code(errno, std::generic_category()).message();
  return std::nullopt;
}

// A row without margins of its own, so that it lines up with the plain controls in the other form
// rows.
QHBoxLayout* row_layout(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

// Wraps a row so it can be a single form field; the widget takes ownership of the layout and of
// the controls in it.
QWidget* as_widget(QHBoxLayout* row) {
  auto* w = new QWidget;
  w->setLayout(row);
  return w;
}

}  // namespace

// The order matters: the signals need the controls to exist, and the first load comes last so that
// it ends with a clean, filled form.
RulesTab::RulesTab(QWidget* parent, std::optional<std::filesystem::path> config_path)
    : QWidget(parent), config_path_(std::move(config_path)) {
  build_layout();
  watch_changes();
  reload_from_config();
}

void RulesTab::build_layout() {
  QVBoxLayout* root = make_root_layout(this);

  warning_card_ = new QFrame;
  warning_card_->setObjectName(ObjectName::WARNING_CARD);
  auto* card_layout = new QVBoxLayout(warning_card_);
  card_layout->setContentsMargins(SPACE_LG, SPACE_MD, SPACE_LG, SPACE_MD);
  card_layout->setSpacing(SPACE_XS);
  warning_title_ = make_section_title(QString());
  warning_title_->setWordWrap(true);
  warning_text_ = make_caption(QString());
  card_layout->addWidget(warning_title_);
  card_layout->addWidget(warning_text_);
  // Hidden until a load has something to report; show_bar() shows it and a load without warnings
  // hides it again.
  warning_card_->hide();
  root->addWidget(warning_card_);

  // Filter rules.
  QGroupBox* rules = make_section("商品过滤规则（命中任意一条就丢弃，不进 CSV）");
  auto* rules_form = tune_form_layout(new QFormLayout(rules));
  enable_min_price = new QCheckBox("启用「最低价」过滤");
  min_price_usd = new QDoubleSpinBox;
  // Bounds go in before any value does: a spin box clamps what it is given, so a value set under
  // Qt's default range could be cut.
  set_form_range(min_price_usd, "min_price_usd");
  min_price_usd->setDecimals(2);
  min_price_usd->setSingleStep(1.0);
  min_price_usd->setSuffix(" 美元");
  apply_spin_width(min_price_usd);
  QHBoxLayout* price_row = row_layout(SPACE_MD);
  price_row->addWidget(enable_min_price);
  price_row->addSpacing(SPACE_SM);
  price_row->addWidget(make_hint("低于此价则排除："));
  price_row->addWidget(min_price_usd);
  price_row->addStretch();
  rules_form->addRow("最低价门槛：", as_widget(price_row));
  exclude_free_shipping = new QCheckBox("排除「包邮」商品");
  rules_form->addRow("包邮：", exclude_free_shipping);
  exclude_zero_sold = new QCheckBox("排除「0 销量 / 销量未知」商品");
  rules_form->addRow("销量：", exclude_zero_sold);
  category_blacklist = new QPlainTextEdit;
  category_blacklist->setMinimumHeight(120);
  category_blacklist->setPlaceholderText(
      "一行一条分类路径，例如：\n"
      "汽车及零配件>汽车门锁系统\n"
      "\n"
      "命中规则：分类「完全等于这条」，或「以这条 + > 开头」（含全部子分类）。\n"
      "留空表示不做分类过滤。");
  rules_form->addRow("分类黑名单：", category_blacklist);
  root->addWidget(rules);

  // Paging.
  QGroupBox* paging = make_section("翻页与效率（改完记得保存）");
  auto* paging_form = tune_form_layout(new QFormLayout(paging));
  max_pages = new QSpinBox;
  // The crawler harvests at least one page whatever the limit says, so the
  // box starts at 1: a 0 here could only pretend to mean "no limit".
  set_form_range(max_pages, "max_pages");
  max_pages->setSingleStep(5);
  max_pages->setSuffix(" 页");
  max_pages->setToolTip("每家店铺最多翻这么多页，至少 1 页");
  apply_spin_width(max_pages);
  QHBoxLayout* pages_row = row_layout(SPACE_MD);
  pages_row->addWidget(max_pages);
  pages_row->addWidget(make_hint("（每家店最多翻这么多页，至少 1 页）"));
  pages_row->addStretch();
  paging_form->addRow("单店最大页数：", as_widget(pages_row));

  // Both ends of the delay come from one recipe and share the bounds of the single "delay"
  // setting.
  auto delay_box = [] {
    auto* box = new QDoubleSpinBox;
    set_form_range(box, "delay");
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(" 秒");
    apply_spin_width(box, true);
    return box;
  };
  delay_min = delay_box();
  delay_max = delay_box();
  QHBoxLayout* delay_row = row_layout(SPACE_SM);
  delay_row->addWidget(delay_min);
  delay_row->addWidget(make_hint("到"));
  delay_row->addWidget(delay_max);
  delay_row->addSpacing(SPACE_SM);
  delay_row->addWidget(make_hint("（在这个区间里随机取，防封）"));
  delay_row->addStretch();
  paging_form->addRow("页间延时：", as_widget(delay_row));

  sort_type = new QComboBox;
  // The label is what the user sees, the raw value is kept as the item's data. Filling and
  // collecting use only the data, so labels can be reworded without touching saved files.
  for (std::string_view value : setting("sort_type").choices) sort_type->addItem(sort_label(value), qt(value));
  apply_combo_width(sort_type);
  paging_form->addRow("店铺商品排序：", sort_type);

  zero_sold_pages = new QSpinBox;
  set_form_range(zero_sold_pages, "zero_sold_pages");
  zero_sold_pages->setSingleStep(1);
  zero_sold_pages->setSuffix(" 页");
  zero_sold_pages->setToolTip("仅在「按销量从高到低」排序时生效");
  apply_spin_width(zero_sold_pages);
  QHBoxLayout* zero_row = row_layout(SPACE_MD);
  zero_row->addWidget(zero_sold_pages);
  zero_row->addWidget(make_hint("（连续这么多页整页销量都是 0，就停止翻页）"));
  zero_row->addStretch();
  paging_form->addRow("连续 0 销量停页：", as_widget(zero_row));
  root->addWidget(paging);

  QHBoxLayout* bottom = row_layout(SPACE_MD);
  unsaved_label_ = new QLabel;
  unsaved_label_->setObjectName(ObjectName::WARN_TEXT);
  bottom->addWidget(unsaved_label_);
  bottom->addStretch();
  restore_btn = make_button("恢复默认");
  reload_btn = make_button("重新读取");
  save_btn = make_button("保存", ButtonKind::Primary);
  bottom->addWidget(restore_btn);
  bottom->addWidget(reload_btn);
  bottom->addWidget(save_btn);
  root->addLayout(bottom);
  root->addStretch();

  connect(restore_btn, &QPushButton::clicked, this, &RulesTab::restore_defaults);
  connect(reload_btn, &QPushButton::clicked, this, &RulesTab::reload_from_config);
  connect(save_btn, &QPushButton::clicked, this, &RulesTab::save_to_config);
}

void RulesTab::watch_changes() {
  for (QCheckBox* box : {enable_min_price, exclude_free_shipping, exclude_zero_sold})
    connect(box, &QCheckBox::stateChanged, this, &RulesTab::on_changed);
  for (QDoubleSpinBox* box : {min_price_usd, delay_min, delay_max})
    connect(box, &QDoubleSpinBox::valueChanged, this, &RulesTab::on_changed);
  for (QSpinBox* box : {max_pages, zero_sold_pages}) connect(box, &QSpinBox::valueChanged, this, &RulesTab::on_changed);
  connect(category_blacklist, &QPlainTextEdit::textChanged, this, &RulesTab::on_changed);
  connect(sort_type, &QComboBox::currentIndexChanged, this, &RulesTab::on_changed);
}

// Slot for every control's change signal. Setting a value from code fires the same signals as
// typing does, so the flag is what tells a fill from an edit.
void RulesTab::on_changed() {
  if (!loading_) set_dirty(true);
}

void RulesTab::set_dirty(bool dirty) {
  const bool changed = dirty != dirty_;
  // Stored before the signal goes out, so a receiver that asks the form sees the new state; the
  // signal is sent only on a real change, not on each keystroke.
  dirty_ = dirty;
  unsaved_label_->setText(dirty ? "● 有未保存的修改" : "");
  if (changed) emit dirty_changed(dirty);
}

// Turns a failed load into an empty result, which the caller shows as a message and default values
// instead of letting the exception escape into Qt's event handling.
std::optional<core::LoadResult> RulesTab::load_result() const {
  try {
    return core::load_detailed(config_path_);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ConfigValue RulesTab::default_data() { return core::default_config_copy(); }

// Replaces whatever is in the form with the file's values, without asking, so unsaved edits are
// lost. Also used for the first load.
void RulesTab::reload_from_config() {
  const std::optional<core::LoadResult> loaded = load_result();
  if (!loaded) {
    show_bar("读不到配置文件",
             "没能加载 config_loader / config.yaml，界面显示的是代码默认值。保存功能暂不可用，请先确认项目文件完整。");
    fill(default_data());
  } else {
    show_warnings(loaded->warnings);
    fill(loaded->data);
  }
  set_dirty(false);
}

void RulesTab::show_bar(const QString& title, const QString& text) {
  warning_title_->setText(title);
  warning_text_->setText(text);
  warning_card_->show();
}

// Shows the loader's complaints, or hides the card when none has any text; blank ones are dropped
// first so they do not count in the title.
void RulesTab::show_warnings(const std::vector<std::string>& warnings) {
  QStringList kept;
  for (const std::string& w : warnings) {
    const QString t = qt(w).trimmed();
    if (!t.isEmpty()) kept << t;
  }
  if (kept.isEmpty()) {
    warning_card_->hide();
    warning_title_->clear();
    warning_text_->clear();
    return;
  }
  QStringList lines;
  for (int i = 0; i < kept.size() && i < MAX_WARNING_LINES; ++i) lines << "· " + kept[i];
  // The title counts all warnings but only the first MAX_WARNING_LINES are listed: with three more
  // than that, the last line says 3 are left.
  if (kept.size() > MAX_WARNING_LINES) lines << QString("…… 还有 %1 条").arg(kept.size() - MAX_WARNING_LINES);
  show_bar(QString("配置文件 config.yaml 有 %1 处问题（已用默认值兜住，不影响运行）").arg(kept.size()),
           lines.join('\n'));
}

// The single list of what the form edits; a new setting needs a row here to be both shown and
// saved. The control pointers are copied, so this works only after build_layout(). Only "delay"
// uses the second control.
std::vector<RulesTab::Field> RulesTab::fields() const {
  return {
      {"enable_min_price", enable_min_price},
      {"min_price_usd", min_price_usd},
      {"exclude_free_shipping", exclude_free_shipping},
      {"exclude_zero_sold", exclude_zero_sold},
      {"category_blacklist", category_blacklist},
      {"max_pages", max_pages},
      {"delay", delay_min, delay_max},
      {"sort_type", sort_type},
      {"zero_sold_pages", zero_sold_pages},
  };
}

namespace {

// The control of a field as the setting's kind wants it.
template <typename Control>
Control* control_for(QWidget* widget, std::string_view name) {
  // The cast also fails on a null pointer, so a delay row without its second box ends in the same
  // exception.
  auto* control = qobject_cast<Control*>(widget);
  if (!control) throw std::logic_error("the control of " + std::string(name) + " does not fit its kind");
  return control;
}

// Shows one value in its control; `v` is null when the key is absent. Each kind brings its own
// fallback, so odd input still leaves the control with a usable value.
void fill_field(const core::Setting& s, const ConfigValue* v, QWidget* control, QWidget* second) {
  using K = core::SettingKind;
  switch (s.kind) {
    case K::kBool:
      control_for<QCheckBox>(control, s.name)->setChecked(as_flag(v));
      return;
    case K::kInt:
      // The box clamps to its form range: with a lower bound of 1, a 0 in the file is shown as 1,
      // and is written as 1 at the next save.
      control_for<QSpinBox>(control, s.name)->setValue(as_int(v, static_cast<int>(s.default_value.as_number())));
      return;
    case K::kReal:
    case K::kSeconds:
      control_for<QDoubleSpinBox>(control, s.name)->setValue(as_number(v, s.default_value.as_number()));
      return;
    case K::kBlacklist: {
      QStringList lines;
      // Anything but a list leaves the box empty, which means no category filter.
      if (v && v->is_list()) {
        for (const ConfigValue& item : v->as_list()) {
          const QString t = qt(item.str()).trimmed();
          if (!item.is_null() && !t.isEmpty()) lines << t;
        }
      }
      control_for<QPlainTextEdit>(control, s.name)->setPlainText(lines.join('\n'));
      return;
    }
    case K::kDelay: {
      const auto& defaults = s.default_value.as_list();
      double low = defaults[0].as_number(), high = defaults[1].as_number();
      // Examples: [5, 2] is shown as 2 to 5, [3] as 3 to 3, and an empty list or a value that is
      // not a list gives the default pair.
      if (v && v->is_list() && !v->as_list().empty()) {
        const auto& items = v->as_list();
        low = as_number(&items[0], low);
        high = items.size() > 1 ? as_number(&items[1], low) : low;
        if (high < low) std::swap(low, high);
      }
      control_for<QDoubleSpinBox>(control, s.name)->setValue(low);
      control_for<QDoubleSpinBox>(second, s.name)->setValue(high);
      return;
    }
    case K::kText:
    case K::kNullableText:
    case K::kTextList:
      break;
  }
  // A text: one of the setting's choices.
  auto* box = control_for<QComboBox>(control, s.name);
  const QString fallback = qt(s.default_value.str());
  const QString value = v && !is_empty(*v) ? qt(v->str()) : fallback;
  int index = box->findData(value);
  // A value that is not among the choices selects the default, and should that be absent too, the
  // first entry.
  if (index < 0) index = box->findData(fallback);
  box->setCurrentIndex(std::max(index, 0));
}

// The reverse of fill_field(): reads one control into the form the file stores. The two must treat
// each kind alike, or a load followed by a save would change the setting.
ConfigValue collect_field(const core::Setting& s, QWidget* control, QWidget* second) {
  using K = core::SettingKind;
  switch (s.kind) {
    case K::kBool:
      return control_for<QCheckBox>(control, s.name)->isChecked();
    case K::kInt:
      return control_for<QSpinBox>(control, s.name)->value();
    case K::kReal:
    case K::kSeconds:
      return control_for<QDoubleSpinBox>(control, s.name)->value();
    case K::kBlacklist: {
      ConfigValue::List lines;
      for (const QString& line : non_blank_lines(control_for<QPlainTextEdit>(control, s.name)->toPlainText()))
        lines.emplace_back(line.toStdString());
      return ConfigValue(std::move(lines));
    }
    case K::kDelay: {
      double low = control_for<QDoubleSpinBox>(control, s.name)->value();
      double high = control_for<QDoubleSpinBox>(second, s.name)->value();
      // Boxes set to 5 and 2 are stored as [2, 5], so a saved range runs from low to high; the
      // boxes themselves are left as typed until the next load.
      if (high < low) std::swap(low, high);
      return ConfigValue::list({low, high});
    }
    case K::kText:
    case K::kNullableText:
    case K::kTextList:
      break;
  }
  auto* box = control_for<QComboBox>(control, s.name);
  const QString value = box->currentIndex() >= 0 ? box->currentData().toString() : qt(s.default_value.str());
  return value.toStdString();
}

}  // namespace

// Shows a whole configuration without marking the form as changed; callers set the unsaved mark
// themselves afterwards.
void RulesTab::fill(const ConfigValue& data) {
  loading_ = true;
  // A section the data lacks (or has empty) is read from the defaults.
  const ConfigValue defaults = default_data();
  ConfigValue source = defaults;
  for (std::string_view section : {std::string_view("rules"), std::string_view("crawl")}) {
    const ConfigValue* given = data.find(section);
    // The section is replaced whole, not merged. A key missing from a given section is therefore
    // not taken from these defaults but reaches fill_field() as null and gets the fallback of its
    // kind.
    if (given && given->is_map() && !given->as_map().empty()) source[section] = *given;
  }
  for (const Field& f : fields()) fill_field(setting(f.name), value_in(source, f.name), f.control, f.second);
  loading_ = false;
}

// Holds only the keys this form edits, grouped by section, so it has to be laid over a full
// configuration before it is written.
ConfigValue RulesTab::collect_data() const {
  ConfigValue data = ConfigValue::map();
  for (const Field& f : fields()) put(data, f.name, collect_field(setting(f.name), f.control, f.second));
  return data;
}

void RulesTab::save_to_config() {
  // Three layers, later ones winning: built-in defaults, the file's sections, then the form's
  // keys.
  ConfigValue full = default_data();
  // The file as it is now: its other sections are kept. A file that cannot
  // be read is not written at all, or those sections would become defaults.
  try {
    // Tested ahead of the load because the loader does not report an unreadable file as an error.
    // A file that does not exist passes, so the first save can create it.
    if (const std::optional<std::string> reason = unreadable(config_path_.value_or(core::default_config_path())))
      throw std::runtime_error(*reason);
    const core::LoadResult current = core::load_detailed(config_path_);
    for (const core::ConfigEntry& section : current.data.as_map()) full.set(section.key, section.value);
  } catch (const std::exception& e) {
    dialogs().warning(this, "保存失败",
                      QString("config.yaml 读不出来（%1），这次没有写入，改动还在。").arg(qt(e.what())));
    emit status_requested("保存失败");
    return;
  }
  const ConfigValue mine = collect_data();
  // Set key by key, not section by section: keys in the same section that have no control here
  // keep the value from the file.
  for (const core::ConfigEntry& section : mine.as_map())
    for (const core::ConfigEntry& key : section.value.as_map()) full[section.key.as_text()].set(key.key, key.value);

  std::filesystem::path written;
  try {
    // If this throws, the unsaved mark stays on and the edits stay in the form, so the user can
    // try again.
    written = core::save(full, config_path_);
  } catch (const std::exception& e) {
    dialogs().critical(
        this, "保存失败",
        QString("写回 config.yaml 时出错：%1\n\n请检查 config.yaml 是否正被记事本占用、或是否设成了只读。")
            .arg(qt(e.what())));
    emit status_requested("保存失败");
    return;
  }
  try {
    // Hands the saved rules to the running program. This comes after the write, so rules that
    // failed to save are not put in force.
    core::apply_rules(*full.find("rules"));
  } catch (const std::exception&) {
    // The file is written; the rules take effect with the next harvest.
  }
  set_dirty(false);
  dialogs().information(this, "已保存",
                        QString("配置已写入：%1\n\n新规则会从下一家店铺开始生效，已经采集过的数据不会被重新过滤。\n"
                                "（注意：程序写回会去掉文件里的中文注释，这是正常的。）")
                            .arg(qt_path(written)));
  emit status_requested("配置已保存");
}

void RulesTab::restore_defaults() {
  const Answer answer = dialogs().question(
      this, "恢复默认",
      "把本页所有选项恢复成代码内置的默认值？\n\n（只是填回界面，还没写进 config.yaml；确认后请再点「保存」。）");
  if (answer != Answer::Yes) return;
  fill(default_data());
  // Needed because fill() suppresses the change signals; the form is marked even if the defaults
  // match what the file holds.
  set_dirty(true);
  emit status_requested("已填入默认值，点「保存」才会真正写入");
}

// These ask isHidden() and not isVisible(): a card on a tab that is not in front is not visible,
// yet its warning still stands.
QString RulesTab::warning_title() const { return warning_card_->isHidden() ? QString() : warning_title_->text(); }
QString RulesTab::warning_text() const { return warning_card_->isHidden() ? QString() : warning_text_->text(); }
bool RulesTab::warning_visible() const { return !warning_card_->isHidden(); }
QString RulesTab::unsaved_text() const { return unsaved_label_->text(); }

}  // namespace sg::gui
