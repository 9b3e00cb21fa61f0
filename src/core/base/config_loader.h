// config.yaml: the settings a user may change, in a commented YAML file in the
// application directory.
//
// Self-healing: a missing, blank, unparsable or non-mapping file is replaced
// by the commented template (TEMPLATE_TEXT) and every key takes its default;
// an unparsable one is first kept as "config.yaml.bak".
// Deep merge: a file may hold only some keys; the rest take their defaults.
// Tolerance: a bad value, a value of the wrong kind, an unknown section or key
// gives one warning text and the default of that key alone. Only a file whose
// bytes are not UTF-8 makes loading fail (ConfigDecodeError), and it is left
// untouched. A template that cannot be written (read-only folder, full disk)
// gives a warning and the defaults; it never ends the program.
//
// YAML is read as a YAML 1.1 safe loader reads it: plain yes/no/on/off/
// true/false are booleans, "~", "null" and nothing are no value, plain numbers
// are integers or reals, dates are timestamps; quoted scalars are always text.
//
// Loading and saving run on the caller's thread. The `rules` section takes
// effect only through apply_rules, which writes the active filter rules.
#ifndef SG_CORE_BASE_CONFIG_LOADER_H_
#define SG_CORE_BASE_CONFIG_LOADER_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/config_value.h"
#include "core/base/text.h"

namespace sg::core {

// The settings file is not valid UTF-8. what() reads like
// "'utf-8' codec can't decode byte 0xd6 in position 27: invalid continuation byte".
class ConfigDecodeError : public text::DecodeError {
 public:
  using text::DecodeError::DecodeError;
};

// config.yaml in the application directory.
std::filesystem::path default_config_path();

// The schema defaults: six sections, 30 keys, in schema order. List-valued
// defaults are lists (delay [2.0, 5.0], store_urls [], category_blacklist).
const ConfigValue& default_config();
// An independent copy of default_config() that the caller may change.
ConfigValue default_config_copy();

// The commented template with "\n" line breaks; template_text() has the
// platform's line breaks (CR LF on Windows) and is what gets written.
extern const std::string_view TEMPLATE_TEXT;
std::string template_text();

// `rules` keys and the active filter rules they feed, in order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> RULE_TO_FILTER_GLOBAL = {{
    {"enable_min_price", "ENABLE_MIN_PRICE"},
    {"min_price_usd", "MIN_PRICE_USD"},
    {"exclude_free_shipping", "EXCLUDE_FREE_SHIPPING"},
    {"exclude_zero_sold", "EXCLUDE_ZERO_SOLD"},
    {"category_blacklist", "CATEGORY_BLACKLIST"},
}};

// The 30 HarvestConfig fields that have a key of the same name in the file,
// in the settings table's order.
std::vector<std::string_view> harvest_fields();

struct LoadResult {
  ConfigValue data;                   // every schema section with every key, schema order
  std::vector<std::string> warnings;  // in the order produced
  bool regenerated = false;           // the template was written (or, when missing, allowed)
  std::filesystem::path path;         // the file read
  // A file with a syntax error is copied here ("config.yaml.bak", replacing
  // an older copy) before the template replaces it; empty otherwise. Its
  // warning is then the first.
  std::filesystem::path backup;
  bool ok() const { return warnings.empty(); }
};

// Reads and cleans the file (default_config_path() when none is given). Each
// warning is also logged at warning level through the logger "config_loader".
// Throws ConfigDecodeError when the bytes are not UTF-8.
LoadResult load_detailed(const std::optional<std::filesystem::path>& path = std::nullopt,
                         bool create_if_missing = true);

// load_detailed's data alone; replaces last_warnings() with the warnings.
ConfigValue load(const std::optional<std::filesystem::path>& path = std::nullopt, bool create_if_missing = true);

// The warnings of the most recent load().
std::vector<std::string> last_warnings();

// Writes a full configuration (schema order, unknown sections and keys
// dropped, missing keys at their defaults, values as given, no comments) as
// block-style YAML; creates missing parent folders. Returns the file written.
// Throws std::filesystem::filesystem_error when it cannot be written.
std::filesystem::path save(const ConfigValue& data, const std::optional<std::filesystem::path>& path = std::nullopt);

// Writes the rules section (load()'s when none is given) into the active
// filter rules, key by key; keys the section lacks leave their rule alone.
// Returns what was applied, keyed by the rules keys.
ConfigValue apply_rules(const std::optional<ConfigValue>& rules = std::nullopt);

// The keys of all sections in one mapping; a top-level entry that is not a
// mapping is copied under its own name.
ConfigValue flatten(const ConfigValue& data);

// The defaults of the console's options: the 22 option keys that hold a
// value, plus store_urls (the file's list, empty when absent), to which the
// command line appends.
ConfigValue harvest_defaults(const ConfigValue& data);

// The run settings: code defaults, overlaid by the file's values (load()'s
// when no data is given). With `given`, the settings parsed from a command
// line whose defaults were harvest_defaults(data): every setting that has an
// option takes its value from there, the others from the file, and
// store_urls becomes the file's list followed by the given one, each URL
// once (first occurrence kept).
HarvestConfig to_harvest_config(const std::optional<ConfigValue>& data = std::nullopt,
                                const HarvestConfig* given = nullptr);

// The settings as every front end takes them: the file read and cleaned
// (load_detailed; its warnings replace last_warnings()), its rules section
// written into the active filter rules (apply_rules; a file without one
// leaves them alone), and the run settings of the file's values
// (to_harvest_config). A front end with options of its own builds its run
// settings again from `file.data` with them. Throws ConfigDecodeError when
// the bytes are not UTF-8.
struct LoadedSettings {
  LoadResult file;
  HarvestConfig config;
};
LoadedSettings load_settings(const std::optional<std::filesystem::path>& path = std::nullopt,
                             bool create_if_missing = true);

}  // namespace sg::core

#endif  // SG_CORE_BASE_CONFIG_LOADER_H_
