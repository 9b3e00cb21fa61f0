/*
 * Builds one table of rows that describe fields of HarvestConfig, each with a reader and a writer,
 * and looks rows up by name. Readers turn a member into a ConfigValue through the to_value
 * overloads, writers go back through from_value, and the member's type picks the overload at
 * compile time. A row also carries a value kind and, where it has them, a config section, the
 * accepted texts and a command-line option. The table is made on the first settings_table() call,
 * with defaults and form ranges filled in last, and is shared as const from then on.
 */
#include "core/base/settings.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace sg::core {
namespace {

// ---- A field as a config.yaml value, and back -----------------------------------------

ConfigValue to_value(const std::string& v) { return v; }
ConfigValue to_value(int v) { return v; }
ConfigValue to_value(double v) { return v; }
ConfigValue to_value(bool v) { return v; }
// Enums travel as their texts; the enum overloads of from_value look the text up again in the
// matching table.
ConfigValue to_value(NavMode v) { return to_text(v); }
ConfigValue to_value(BlockPolicy v) { return to_text(v); }
ConfigValue to_value(BrowserBackend v) { return to_text(v); }
ConfigValue to_value(SortType v) { return to_text(v); }
// An empty optional becomes a null value, which from_value turns back into an empty optional.
ConfigValue to_value(const std::optional<std::string>& v) { return v ? ConfigValue(*v) : ConfigValue(); }
// A pair becomes a list of two numbers, the only shape its from_value accepts.
ConfigValue to_value(const std::pair<double, double>& v) { return ConfigValue::list({v.first, v.second}); }
ConfigValue to_value(const std::vector<std::string>& v) {
  ConfigValue::List items(v.begin(), v.end());
  return ConfigValue(std::move(items));
}

// Shared rule of the from_value overloads: a value of the wrong type gives false and leaves the
// field as it was, so each test comes before the first write.
bool from_value(const ConfigValue& v, std::string& field) {
  if (!v.is_text()) return false;
  field = v.as_text();
  return true;
}

bool from_value(const ConfigValue& v, int& field) {
  if (!v.is_number()) return false;
  const double d = v.as_number();
  // Whole numbers pass even when held as a double: 3.0 gives 3, 3.5 is refused. NaN fails the
  // first test, infinity the range test. The range must be checked before the cast, since casting
  // a double that does not fit an int is undefined.
  if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return false;
  field = static_cast<int>(d);
  return true;
}

bool from_value(const ConfigValue& v, double& field) {
  if (!v.is_number()) return false;
  field = v.as_number();
  return true;
}

bool from_value(const ConfigValue& v, bool& field) {
  if (!v.is_bool()) return false;
  field = v.as_bool();
  return true;
}

// Anything but a text found in the table is refused; a non-text value takes the same path as an
// unknown text.
template <typename E, std::size_t N>
bool enum_from_value(const ConfigValue& v, const std::array<EnumText<E>, N>& table, E& field) {
  const auto value = v.is_text() ? enum_from_text(table, v.as_text()) : std::nullopt;
  if (value) field = *value;
  return value.has_value();
}
bool from_value(const ConfigValue& v, NavMode& field) { return enum_from_value(v, NAV_MODE_TEXTS, field); }
bool from_value(const ConfigValue& v, BlockPolicy& field) { return enum_from_value(v, BLOCK_POLICY_TEXTS, field); }
bool from_value(const ConfigValue& v, BrowserBackend& field) {
  return enum_from_value(v, BROWSER_BACKEND_TEXTS, field);
}
bool from_value(const ConfigValue& v, SortType& field) { return enum_from_value(v, SORT_TYPE_TEXTS, field); }

// No value clears the setting ("search the usual places" for the browser).
bool from_value(const ConfigValue& v, std::optional<std::string>& field) {
  if (v.is_null()) {
    field.reset();
    return true;
  }
  if (!v.is_text()) return false;
  field = v.as_text();
  return true;
}

bool from_value(const ConfigValue& v, std::pair<double, double>& field) {
  // Only the shape is checked, not the order or size of the numbers: both [2, 5] and [5, 2] are
  // stored as they stand.
  if (!v.is_list() || v.as_list().size() != 2) return false;
  const auto& items = v.as_list();
  if (!items[0].is_number() || !items[1].is_number()) return false;
  field = {items[0].as_number(), items[1].as_number()};
  return true;
}

// The texts of a list; other items are left out.
bool from_value(const ConfigValue& v, std::vector<std::string>& field) {
  if (!v.is_list()) return false;
  // The new list replaces the old one instead of adding to it, so an empty list, or one without
  // texts, leaves the field empty and still counts as accepted.
  field.clear();
  for (const ConfigValue& item : v.as_list())
    if (item.is_text()) field.push_back(item.as_text());
  return true;
}

// The member pointer is a template argument, so every field gets its own plain function, all of
// one signature whatever the field's type. That lets rows for ints, enums and lists sit in the
// same table.
template <auto Member>
ConfigValue field_value(const HarvestConfig& c) {
  return to_value(c.*Member);
}

template <auto Member>
bool assign_field(HarvestConfig& c, const ConfigValue& v) {
  return from_value(v, c.*Member);
}

// The three columns that name a field: its name, reader and writer.
#define SG_FIELD(f) #f, &field_value < &HarvestConfig::f>, &assign_field < &HarvestConfig::f>

// A new field needs a row here, and its type needs a to_value and a from_value overload, or
// SG_FIELD does not compile. Rows that end in empty braces after the kind have no command-line
// option.
std::vector<Setting> make_table() {
  using K = SettingKind;
  using O = OptionForm;
  const std::vector<std::string_view> nav_modes = enum_texts(NAV_MODE_TEXTS);
  const std::vector<std::string_view> policies = enum_texts(BLOCK_POLICY_TEXTS);
  const std::vector<std::string_view> backends = enum_texts(BROWSER_BACKEND_TEXTS);
  const std::vector<std::string_view> sorts = enum_texts(SORT_TYPE_TEXTS);
  std::vector<Setting> table = {
      {SG_FIELD(stores_file),
       "crawl",
       K::kText,
       {},
       "--stores",
       O::kValue,
       "店铺列表文件，一行一个 URL，# 开头为注释（默认 {default}）"},
      {SG_FIELD(store_urls),
       "crawl",
       K::kTextList,
       {},
       "--store",
       O::kAppend,
       "额外追加单个店铺 URL，可重复传入",
       "URL"},
      {SG_FIELD(max_pages), "crawl", K::kInt, {}, "--max-pages", O::kValue, "单店铺最多翻页数（默认 {default}）"},
      {SG_FIELD(delay), "crawl", K::kDelay, {}, "--delay", O::kValue, "页间随机延时，秒。写法 2-5 / 3（默认 2-5）"},
      {SG_FIELD(out_csv), "output", K::kText, {}, "--out", O::kValue, "CSV 输出路径，UTF-8 BOM（默认 {default}）"},
      {SG_FIELD(db_path), "output", K::kText, {}, "--db", O::kValue, "SQLite 数据库路径（默认 {default}）"},
      {SG_FIELD(port), "browser", K::kInt, {}, "--port", O::kValue, "Chrome 远程调试端口（默认 {default}）"},
      {SG_FIELD(chrome_path),
       "browser",
       K::kNullableText,
       {},
       "--chrome",
       O::kValue,
       "chrome.exe 路径；不传则自动查找常见安装位置"},
      {SG_FIELD(user_data_dir),
       "browser",
       K::kText,
       {},
       "--user-data-dir",
       O::kValue,
       "独立 Chrome profile 目录（默认 {default}）"},
      {SG_FIELD(headless),
       "browser",
       K::kBool,
       {},
       "--headless",
       O::kSetTrue,
       "无头模式启动 Chrome（首次登录请不要用）"},
      {SG_FIELD(backend), "browser", K::kText, backends, "--backend", O::kValue,
       "CDP 后端：playwright 优先，raw 为纯 websocket 降级实现（默认 auto）"},
      {SG_FIELD(nav_mode), "browser", K::kText, nav_modes, "--nav-mode", O::kValue,
       "翻页方式：auto=先试 ?page=N，无效自动改点真实「下一页」；url=只用 URL 参数；click=只点按钮（默认 auto）"},
      {SG_FIELD(on_block), "anti_bot", K::kText, policies, "--on-block", O::kValue,
       "撞上验证码/"
       "风控时的处理：ask=等人工（有人在终端时）；wait=无人值守先等待再重试；abort="
       "无人值守直接终止整轮（默认，最安全）"},
      {SG_FIELD(block_wait),
       "anti_bot",
       K::kSeconds,
       {},
       "--block-wait",
       O::kValue,
       "--on-block wait 时每次等待的秒数（默认 {default}）"},
      {SG_FIELD(block_retry),
       "anti_bot",
       K::kInt,
       {},
       "--block-retry",
       O::kValue,
       "--on-block wait 时最多等几轮，总等待 = block-wait x 本值（默认 {default}）"},
      {SG_FIELD(enable_prefilter),
       "prefilter",
       K::kBool,
       {},
       "--no-prefilter",
       O::kSetFalse,
       "关闭店铺级预筛（关闭后每家店都会翻满 max-pages，慢很多）"},
      {SG_FIELD(min_keep_rate),
       "prefilter",
       K::kReal,
       {},
       "--min-rate",
       O::kValue,
       "预筛阈值：单页入库率低于此值记一次低产页（默认 {default}）"},
      {SG_FIELD(low_rate_pages),
       "prefilter",
       K::kInt,
       {},
       "--low-pages",
       O::kValue,
       "连续多少个低产页后放弃店铺（默认 {default}）"},
      {SG_FIELD(empty_pages),
       "prefilter",
       K::kInt,
       {},
       "--empty-pages",
       O::kValue,
       "连续多少个「解析出 0 条商品」的空页后放弃店铺（默认 {default}）"},
      {SG_FIELD(sort_type), "crawl", K::kText, sorts, "--sort", O::kValue,
       "店铺商品页排序（默认 {default}）。实测只有 orders_desc/price_asc/price_desc 三个值站点真的认，"
       "其余会被忽略；none=不加排序参数（保持站点默认顺序）"},
      {SG_FIELD(zero_sold_pages),
       "crawl",
       K::kInt,
       {},
       "--zero-sold-pages",
       O::kValue,
       "--sort orders_desc 时，连续多少个「整页商品销量都是 0」的页后停止翻页（默认 {default}，其他排序下不生效）"},
      {SG_FIELD(resume), "crawl", K::kBool, {}, "--no-resume", O::kSetFalse, "忽略断点续采状态，重采所有店铺"},
      {SG_FIELD(login_check),
       "crawl",
       K::kBool,
       {},
       "--no-login-check",
       O::kSetFalse,
       "跳过采集前的登录检查（已确认已登录时可加快启动）"},
      {SG_FIELD(export_every_store), "crawl", K::kBool, {}, {}},
      {SG_FIELD(page_timeout), "crawl", K::kSeconds, {}, {}},
      {SG_FIELD(enable_min_price), "rules", K::kBool, {}, {}},
      {SG_FIELD(min_price_usd), "rules", K::kReal, {}, {}},
      {SG_FIELD(exclude_free_shipping), "rules", K::kBool, {}, {}},
      {SG_FIELD(exclude_zero_sold), "rules", K::kBool, {}, {}},
      {SG_FIELD(category_blacklist), "rules", K::kBlacklist, {}, {}},
      {SG_FIELD(retry_failed),
       {},
       K::kBool,
       {},
       "--retry-failed",
       O::kSetTrue,
       "只重采上一轮采集失败的店铺，并把结果补进上一轮的结果文件（不新建结果文件）"},
  };
  // Defaults are read from a default-constructed HarvestConfig through each row's own reader, so
  // they are written down only in that struct and cannot drift from the table.
  const HarvestConfig defaults;
  for (Setting& s : table) s.default_value = s.get(defaults);
  // What the rules form offers for its numbers.
  const std::pair<std::string_view, std::pair<double, double>> form_ranges[] = {
      {"max_pages", {1, 9999}},
      {"delay", {0.0, 600.0}},
      {"zero_sold_pages", {0, 999}},
      {"min_price_usd", {0.0, 100000.0}},
  };
  // Ranges are joined to rows by name. These names are plain strings, unlike those from SG_FIELD,
  // so after a field is renamed an old name here still compiles but matches no row, and that row
  // silently gets no range.
  for (const auto& [name, range] : form_ranges) {
    for (Setting& s : table)
      if (s.name == name) s.form_range = range;
  }
  return table;
}

#undef SG_FIELD

}  // namespace

// Section and name joined by a dot, as in "crawl.max_pages". The row for retry_failed has an empty
// section, so its path starts with the dot.
std::string Setting::path() const { return std::string(section) + "." + std::string(name); }

const std::vector<Setting>& settings_table() {
  // Built once, on the first call, and thread-safe as a local static. The vector is const
  // afterwards, so pointers to its rows stay valid as long as the table lives.
  static const std::vector<Setting> table = make_table();
  return table;
}

// Takes the bare field name ("delay"), not the dotted path, and compares case-sensitively. The
// result points into the shared table, so the caller must not free it; nullptr means that no row
// has the name.
const Setting* find_setting(std::string_view name) {
  for (const Setting& s : settings_table())
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace sg::core
