// The console program's command line: one option for each setting of the
// settings table that has one (core/base/settings.h), in the table's order,
// then the console's own switches --login, --check, --report and -v/--verbose. Every
// option's default is config.yaml's value where the file has one, else the
// code default, and the help shows that effective default.
#ifndef SG_CLI_ARG_PARSER_H_
#define SG_CLI_ARG_PARSER_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/config_value.h"

namespace sg::cli {

// A value of --delay that cannot be used; what() is the text shown to the user.
class DelayArgError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The --delay converter. Blanks stripped, "，" read as ","; empty gives
// DEFAULT_DELAY. Split at the first of "-", "~", ",", " " that occurs (blank
// parts dropped); one number n gives (n, n), two give (smaller, larger).
// Throws DelayArgError with "--delay 无法解析：'x'（示例：2-5）" for a part that
// is no finite number, "--delay 只支持 1~2 个数字：'x'" for none or more than two.
std::pair<double, double> parse_delay_arg(std::string_view text);

// The parsed console options. An option not given carries its effective
// default: the file's value where build_arg_parser got one, else the code
// default. store_urls is the file's list followed by every --store given.
// The settings that have no option keep their code defaults here;
// to_harvest_config takes them from the file.
struct HarvestArgs : core::HarvestConfig {
  bool login = false;
  bool check = false;
  bool report = false;
  bool verbose = false;
};

// A command-line error; what() is the problem, naming the option
// ("argument --max-pages: invalid int value: 'abc'").
class ArgParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The console program's parser (program name "harvest").
class ArgParser {
 public:
  explicit ArgParser(core::ConfigValue defaults);

  // Parses the arguments (without the program name). nullopt when -h/--help
  // was given; throws ArgParseError for an unknown option, a missing value, a
  // value outside the choices or one its type rejects.
  std::optional<HarvestArgs> parse(const std::vector<std::string>& argv) const;

  // "usage: harvest [-h] ..." (wrapped, ends with a line break).
  std::string format_usage() const;
  // Usage, description, every option with its help (defaults filled in) and
  // the examples.
  std::string format_help() const;
  // The two lines shown for a command-line error: usage, then
  // "harvest: error: {problem}".
  std::string format_error(const std::string& problem) const;

 private:
  core::ConfigValue defaults_;
};

// `defaults` maps an option's destination name (max_pages, delay, ...) to the
// value read from config.yaml (harvest_defaults); a name that is absent or
// holds no value takes the code default.
ArgParser build_arg_parser(core::ConfigValue defaults = core::ConfigValue());

// The console's settings in one call, for a program or test that wants them
// without the console's preamble: load() config.yaml, parse `argv` (without
// the program name) with the file's defaults, to_harvest_config, then
// apply_rules with the file's rules section. The console's own main does the
// same steps one by one, because it shows the file's warnings and the help.
// Throws ArgParseError for a bad command line, a help request included.
core::HarvestConfig build_config(const std::vector<std::string>& argv = {});

}  // namespace sg::cli

#endif  // SG_CLI_ARG_PARSER_H_
