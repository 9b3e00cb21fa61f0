// The table of settings: every HarvestConfig setting a user can choose, each
// named once, with its config.yaml key, kind, choices, command-line option
// and help text; its code default is the field's default in HarvestConfig.
// config.yaml's checks and order (config_loader), the console's options and
// --help, and a settings form are all built from this one table.
#ifndef SG_CORE_BASE_SETTINGS_H_
#define SG_CORE_BASE_SETTINGS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/config_value.h"

namespace sg::core {

enum class SettingKind {
  kText,
  kNullableText,  // text or no value (browser.chrome_path)
  kTextList,      // list of texts, repeats kept (crawl.store_urls)
  kBlacklist,     // list of non-blank texts (rules.category_blacklist)
  kInt,
  kReal,
  kSeconds,  // a real number of seconds, shown whole in help texts
  kBool,
  kDelay,  // (minimum, maximum) seconds, written [2.0, 5.0]
};

// How a command-line option sets its setting.
enum class OptionForm { kNone, kValue, kAppend, kSetTrue, kSetFalse };

struct Setting {
  std::string_view name;  // HarvestConfig field, config.yaml key and option destination
  // The field as a config.yaml value, and back. set() leaves the field and
  // returns false for a value of another kind, and for an enumerated setting
  // (backend, nav_mode, on_block, sort_type) a text it does not know; it checks nothing else.
  ConfigValue (*get)(const HarvestConfig&);
  bool (*set)(HarvestConfig&, const ConfigValue&);
  std::string_view section;  // config.yaml section; empty: not in the file
  SettingKind kind;
  std::vector<std::string_view> choices;  // the allowed texts, in order; empty: any
  std::string_view option;                // "--max-pages"; empty: no option
  OptionForm form = OptionForm::kNone;
  std::string_view help = {};      // the option's help; "{default}" is the effective default
  std::string_view metavar = {};   // the option value's name; empty: from the option's name
  ConfigValue default_value = {};  // get() of a default HarvestConfig
  // The values a settings form offers for a number (each bound of a delay);
  // nothing: the form sets no bounds of its own.
  std::optional<std::pair<double, double>> form_range = {};

  bool in_file() const { return !section.empty(); }
  bool has_option() const { return form != OptionForm::kNone; }
  // "crawl.delay", as config.yaml's warnings name a key.
  std::string path() const;
};

// The table, in HarvestConfig's field order (which is also the order of the
// options in --help and, within each section, the order of config.yaml).
const std::vector<Setting>& settings_table();
// The entry of a setting, or nullptr.
const Setting* find_setting(std::string_view name);
// config.yaml's sections, in file order.
inline constexpr std::array<std::string_view, 6> CONFIG_SECTIONS = {"crawl",    "output",    "browser",
                                                                    "anti_bot", "prefilter", "rules"};

}  // namespace sg::core

#endif  // SG_CORE_BASE_SETTINGS_H_
