/*
 * Turns the console's arguments into a HarvestArgs and writes the usage, help and error texts that
 * go with them. One static list of option specs drives both, so the parser and the help work from
 * the same options. Parsing first checks and rewrites the raw arguments, then lets CLI11 split
 * them, then takes the effective defaults and writes the given values over them. Argument problems
 * leave as ArgParseError, whether they are found here, in a conversion or by CLI11. The help
 * starts from the same defaults, so it shows the values a run would use.
 */
#include "cli/arg_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <CLI/CLI.hpp>

#include "core/base/config_loader.h"
#include "core/base/settings.h"
#include "core/base/text.h"

namespace sg::cli {

using core::ConfigValue;
using core::OptionForm;
using core::Setting;
using core::SettingKind;
namespace text = core::text;

// "5~2" becomes {2, 5} and "3" becomes {3, 3}, so the first number of the pair is never the larger
// one.
std::pair<double, double> parse_delay_arg(std::string_view raw) {
  const std::string typed(raw);
  // Blank text takes the default here. Text made only of separators, such as ",", gets past this
  // line, yields no parts and fails the count check below.
  if (text::strip(text::replace_all(raw, "，", ",")).empty()) return core::DEFAULT_DELAY;
  std::vector<double> numbers;
  for (const std::string& part : core::split_delay_text(raw)) {
    auto v = core::parse_number_text(part);
    // Infinity and NaN are refused along with unreadable text; min and max below could not order a
    // NaN.
    if (!v || !std::isfinite(*v)) throw DelayArgError("--delay 无法解析：" + text::py_repr(typed) + "（示例：2-5）");
    numbers.push_back(*v);
  }
  if (numbers.empty() || numbers.size() > 2) throw DelayArgError("--delay 只支持 1~2 个数字：" + text::py_repr(typed));
  if (numbers.size() == 1) return {numbers[0], numbers[0]};
  return {std::min(numbers[0], numbers[1]), std::max(numbers[0], numbers[1])};
}

namespace {

// One option as parsed and shown: a setting's, or one of the console's own
// switches (setting == nullptr).
struct OptSpec {
  std::string flags;  // as shown and as parsed ("-v,--verbose" style)
  // Key of the option in the config defaults. A console switch has no setting, so assign compares
  // this name to pick the flag.
  std::string dest;
  std::string metavar;  // empty for switches
  // Borrowed from core::settings_table(), so the table's entries must live as long as the static
  // list that holds this pointer.
  const Setting* setting = nullptr;
  std::string help;  // "{default}" is filled in
};

// "--max-pages" gives MAX_PAGES, a choice its choices ("{auto,url,click}").
std::string metavar_of(const Setting& s) {
  // An empty metavar is how the parser and the help recognise an option that takes no value, so
  // this test comes before the setting's own metavar and choices.
  if (s.form == OptionForm::kSetTrue || s.form == OptionForm::kSetFalse) return "";
  if (!s.metavar.empty()) return std::string(s.metavar);
  if (!s.choices.empty()) {
    std::vector<std::string> names(s.choices.begin(), s.choices.end());
    return "{" + text::join(names, ",") + "}";
  }
  // Drops the two leading dashes, so an option of the table must start with "--"; the dashes left
  // inside the name become underscores.
  std::string name = text::to_upper_ascii(s.option.substr(2));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Built once, on the first call. The usage and the help list options in this order, and parse
// pairs these entries with CLI11's options by index, so the list must not change afterwards.
const std::vector<OptSpec>& option_specs() {
  static const std::vector<OptSpec> specs = [] {
    std::vector<OptSpec> out;
    for (const Setting& s : core::settings_table())
      if (s.has_option())
        out.push_back({std::string(s.option), std::string(s.name), metavar_of(s), &s, std::string(s.help)});
    out.push_back({"--login", "login", "", nullptr, "只做首次登录引导：拉起 Chrome 打开速卖通，登录后回车退出"});
    out.push_back({"--check", "check", "", nullptr, "自检：拉起 Chrome、连上 CDP、打开 about:blank 取标题后退出"});
    out.push_back({"--report", "report", "", nullptr, "只打印最近一轮的店铺报告（不启动浏览器）"});
    out.push_back({"-v,--verbose", "verbose", "", nullptr, "输出调试日志"});
    return out;
  }();
  return specs;
}

constexpr std::string_view kProg = "harvest";
constexpr std::string_view kDescription = "速卖通店铺批量采集器（接管本机真实 Chrome，CDP 驱动，无人值守翻页）";

// The option as shown in the usage line ("--max-pages MAX_PAGES", "-v").
std::string usage_item(const OptSpec& spec) {
  // Without a comma, find gives npos and substr takes the whole name; "-v,--verbose" gives "-v".
  std::string first = spec.flags.substr(0, spec.flags.find(','));
  return spec.metavar.empty() ? first : first + " " + spec.metavar;
}

// The option as shown in the help ("--max-pages MAX_PAGES", "-v, --verbose").
std::string help_item(const OptSpec& spec) {
  std::string out;
  for (const std::string& flag : text::split(spec.flags, ",")) {
    if (!out.empty()) out += ", ";
    out += spec.metavar.empty() ? flag : flag + " " + spec.metavar;
  }
  return out;
}

// The last long name of an option ("--verbose"), as errors name it.
std::string long_name(const OptSpec& spec) {
  auto comma = spec.flags.rfind(',');
  return comma == std::string::npos ? spec.flags : spec.flags.substr(comma + 1);
}

// Every option's value when it is not given: the file's where it has one of
// the setting's kind, else the code default.
HarvestArgs defaults_of(const ConfigValue& defaults) {
  HarvestArgs a;
  for (const OptSpec& spec : option_specs()) {
    if (!spec.setting) continue;
    const ConfigValue* v = defaults.find(spec.dest);
    // An absent or null entry leaves the code default that HarvestArgs was constructed with.
    if (v && !v->is_null()) spec.setting->set(a, *v);
  }
  return a;
}

// The plain text form of the default a help text shows.
std::string shown_default(const HarvestArgs& a, const OptSpec& spec) {
  if (!spec.setting) return "";
  const ConfigValue v = spec.setting->get(a);
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return std::to_string(v.as_int());
  // A value that is neither text nor a number, such as a list, fills the placeholder with nothing.
  if (!v.is_real()) return "";
  if (spec.setting->kind != SettingKind::kSeconds) return text::py_float_repr(v.as_real());
  char buf[64];
  // Seconds are shown without decimals: 30.0 gives "30", where the float form would give "30.0".
  std::snprintf(buf, sizeof buf, "%.0f", v.as_real());
  return buf;
}

// The value travels as long long but has to fit an int: 2147483648 is refused, so a setting kept
// as int never receives a narrowed number.
long long to_int_arg(const OptSpec& spec, const std::string& value) {
  auto v = core::parse_int_text(value);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    throw ArgParseError("argument " + long_name(spec) + ": invalid int value: " + text::py_repr(value));
  return *v;
}

double to_real_arg(const OptSpec& spec, const std::string& value) {
  // A non-finite value would make every wait or rate meaningless.
  auto v = core::parse_number_text(value);
  if (!v || !std::isfinite(*v))
    throw ArgParseError("argument " + long_name(spec) + ": invalid float value: " + text::py_repr(value));
  return *v;
}

// Returns its own argument by reference, so the caller's string must outlive the use of the
// result. The match is exact, letter case included.
const std::string& to_choice_arg(const OptSpec& spec, const std::string& value) {
  const auto& choices = spec.setting->choices;
  if (std::find(choices.begin(), choices.end(), value) != choices.end()) return value;
  std::string allowed;
  for (std::string_view c : choices) {
    if (!allowed.empty()) allowed += ", ";
    allowed += text::py_repr(c);
  }
  throw ArgParseError("argument " + long_name(spec) + ": invalid choice: " + text::py_repr(value) + " (choose from " +
                      allowed + ")");
}

// The given text of an option as a value of its setting's kind.
ConfigValue converted(const OptSpec& spec, const std::string& value) {
  const Setting& s = *spec.setting;
  // Choices are tested before the kind, so a setting with choices takes its value as text whatever
  // its kind is.
  if (!s.choices.empty()) return to_choice_arg(spec, value);
  switch (s.kind) {
    case SettingKind::kInt:
      return to_int_arg(spec, value);
    case SettingKind::kReal:
    case SettingKind::kSeconds:
      return to_real_arg(spec, value);
    case SettingKind::kDelay:
      try {
        const auto [lo, hi] = parse_delay_arg(value);
        return ConfigValue::list({lo, hi});
      } catch (const DelayArgError& e) {
        // Rewrapped with the option's name, so that a bad delay leaves parse as the same exception
        // type as a bad number or choice.
        throw ArgParseError("argument " + long_name(spec) + ": " + e.what());
      }
    default:
      return value;
  }
}

// Stores one given occurrence of an option into the parsed result.
void assign(HarvestArgs& a, const OptSpec& spec, const std::string& value) {
  // Console switches have no setting to write through. The last branch takes every other name as
  // verbose, so a new switch needs a branch of its own before it.
  if (!spec.setting) {
    if (spec.dest == "login") a.login = true;
    else if (spec.dest == "check") a.check = true;
    else if (spec.dest == "report") a.report = true;
    else a.verbose = true;
    return;
  }
  const Setting& s = *spec.setting;
  switch (s.form) {
    case OptionForm::kSetTrue:
    case OptionForm::kSetFalse:
      // The form alone decides the stored value: kSetTrue stores true and kSetFalse stores false,
      // and the text passed in is ignored.
      s.set(a, s.form == OptionForm::kSetTrue);
      return;
    case OptionForm::kAppend: {
      // Reads the current list, adds to it and stores it back. As the defaults are already in
      // place, a file list of A and an option giving B end as A, B.
      ConfigValue list = s.get(a);
      list.as_list().emplace_back(value);
      s.set(a, list);
      return;
    }
    default:
      // Overwrites what was there, so the last occurrence of a repeated option wins.
      s.set(a, converted(spec, value));
      return;
  }
}

// "--stores" from CLI11's "--stores: 1 required TEXT missing".
std::string option_in_message(const std::string& message) {
  std::size_t colon = message.find(':');
  // The empty name matches no flag, which makes the caller fall back to CLI11's own message.
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace

ArgParser::ArgParser(ConfigValue defaults) : defaults_(std::move(defaults)) {}

ArgParser build_arg_parser(ConfigValue defaults) { return ArgParser(std::move(defaults)); }

// The checks on the raw arguments run before CLI11 sees them, so a missing value is an error even
// when -h is given too. Values are converted only after the split, so -h wins over a value of the
// wrong type.
std::optional<HarvestArgs> ArgParser::parse(const std::vector<std::string>& argv) const {
  // CLI11 splits the command line; values are converted here so that every
  // problem is told in the words of this program.
  CLI::App app{std::string(kDescription), std::string(kProg)};
  app.set_help_flag("-h,--help");
  // Unknown arguments are collected instead of making CLI11 throw; they are reported at the end of
  // this method.
  app.allow_extras();
  const auto& specs = option_specs();
  // options[i] belongs to specs[i]. The pointers are owned by app and must not be used after it is
  // gone.
  std::vector<CLI::Option*> options;
  for (const OptSpec& spec : specs) {
    CLI::Option* opt;
    if (!spec.metavar.empty()) {
      // Each occurrence takes exactly one value, and TakeAll keeps the values of repeated
      // occurrences, which list options such as --store need.
      opt = app.add_option(spec.flags)
                ->expected(1)
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
      opt = app.add_flag(spec.flags)->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    options.push_back(opt);
  }

  // A switch takes no value: "--headless=false" would read as the opposite
  // of what it says.
  for (const std::string& arg : argv) {
    // What follows "--" is positional, so an equals sign there gives no value to a switch.
    if (arg == "--") break;
    std::size_t eq = arg.find('=');
    // An argument without a leading dash is a value, for example a link with "?a=b" in it, and may
    // contain an equals sign.
    if (eq == std::string::npos || !arg.starts_with("-")) continue;
    for (const OptSpec& spec : specs) {
      if (!spec.metavar.empty()) continue;
      for (const std::string& flag : text::split(spec.flags, ","))
        if (flag == arg.substr(0, eq))
          throw ArgParseError("argument " + long_name(spec) + ": ignored explicit argument " +
                              text::py_repr(arg.substr(eq + 1)));
    }
  }

  // An option that needs a value never takes the next option as that value:
  // "--out --no-resume" lacks its value. Negative numbers are no options and
  // stay values; "--out=--x" gives the value explicitly.
  auto names_option = [&specs](const std::string& arg) {
    // The help flag is registered with CLI11 directly and is not among the specs, so it has to be
    // named here.
    if (arg == "--" || arg == "-h" || arg == "--help") return true;
    // Cuts "--delay=3" to "--delay", so an option that carries its own value is recognised as
    // well.
    const std::string name = arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg;
    for (const OptSpec& spec : specs)
      for (const std::string& flag : text::split(spec.flags, ","))
        if (flag == name) return true;
    return false;
  };
  // Compares the whole argument, so "--out=x" does not match: it already has its value and the
  // next argument is free.
  auto needing_value = [&specs](const std::string& arg) -> const OptSpec* {
    for (const OptSpec& spec : specs)
      if (!spec.metavar.empty())
        for (const std::string& flag : text::split(spec.flags, ","))
          if (flag == arg) return &spec;
    return nullptr;
  };
  // The last argument has no successor to look at; if it lacks its value, CLI11 reports that and
  // the handler below rewords it.
  for (std::size_t i = 0; i + 1 < argv.size() && argv[i] != "--"; ++i) {
    const OptSpec* spec = needing_value(argv[i]);
    if (!spec) continue;
    if (names_option(argv[i + 1])) throw ArgParseError("argument " + long_name(*spec) + ": expected one argument");
    ++i;  // its value
  }

  // "--out=" gives its option the empty value, as "--out ''" does; it must
  // not take the next argument in its place.
  std::vector<std::string> given;
  // Stays true from "--" onward, so later arguments are passed on unchanged even if they end in an
  // equals sign.
  bool positional = false;
  for (const std::string& arg : argv) {
    positional = positional || arg == "--";
    bool empty_value = false;
    if (!positional && arg.size() > 1 && arg.back() == '=') {
      for (const OptSpec& spec : specs)
        if (!spec.metavar.empty())
          for (const std::string& flag : text::split(spec.flags, ",")) empty_value = empty_value || flag + "=" == arg;
    }
    if (empty_value) {
      // "--out=" becomes two arguments, "--out" and an empty string.
      given.push_back(arg.substr(0, arg.size() - 1));
      given.emplace_back();
    } else {
      given.push_back(arg);
    }
  }
  std::vector<std::string> reversed(given.rbegin(), given.rend());  // CLI11 pops from the back
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::nullopt;
  } catch (const CLI::ArgumentMismatch& e) {
    // ArgumentMismatch derives from ParseError, so this handler must stand before the general one.
    // The option named in the message tells which wording fits: a missing value for an option that
    // takes one, a surplus value for a switch.
    std::string name = option_in_message(e.what());
    for (const OptSpec& spec : specs) {
      for (const std::string& flag : text::split(spec.flags, ",")) {
        if (flag != name) continue;
        if (!spec.metavar.empty()) throw ArgParseError("argument " + long_name(spec) + ": expected one argument");
        throw ArgParseError("argument " + long_name(spec) + ": ignored explicit argument");
      }
    }
    throw ArgParseError(e.what());
  } catch (const CLI::ParseError& e) {
    throw ArgParseError(e.what());
  }

  // The defaults go in first, so that options not given keep them and list options extend them.
  HarvestArgs args = defaults_of(defaults_);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const OptSpec& spec = specs[i];
    if (options[i]->count() == 0) continue;
    if (!spec.metavar.empty()) {
      // Every occurrence is converted in the order given, so an unusable earlier value fails even
      // if a later one would replace it.
      for (const std::string& value : options[i]->results()) assign(args, spec, value);
    } else {
      assign(args, spec, "");
    }
  }
  // Checked after the conversions, so a bad value of a known option is reported before an unknown
  // argument.
  std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) throw ArgParseError("unrecognized arguments: " + text::join(extras, " "));
  return args;
}

// Wraps between items only, so an option and its metavar stay on one line. Continuation lines are
// indented by the 15 characters of "usage: harvest ".
std::string ArgParser::format_usage() const {
  const std::string lead = "usage: " + std::string(kProg) + " ";
  const std::size_t width = 100;
  std::string out = lead, line;
  std::vector<std::string> items = {"[-h]"};
  for (const OptSpec& spec : option_specs()) items.push_back("[" + usage_item(spec) + "]");
  std::size_t column = lead.size();
  bool first = true;
  for (const std::string& item : items) {
    // Counts the blank before the item too. The first item of a line is not tested, so one wider
    // than the line gets a line of its own instead of breaking forever.
    if (!first && column + 1 + item.size() > width) {
      out += "\n" + std::string(lead.size(), ' ');
      column = lead.size();
      first = true;
    }
    if (!first) {
      out += " ";
      ++column;
    }
    out += item;
    column += item.size();
    first = false;
  }
  return out + "\n";
}

std::string ArgParser::format_help() const {
  HarvestArgs shown = defaults_of(defaults_);
  std::string out = format_usage();
  out += "\n" + std::string(kDescription) + "\n\noptions:\n";
  auto row = [&out](const std::string& item, const std::string& help) {
    std::string lead = "  " + item;
    // Help texts start at column 24, with at least two blanks before them. "  -h, --help" has 12
    // characters and gets 12 blanks; a lead of 23 or more puts its help on the next line.
    if (lead.size() <= 22) {
      out += lead + std::string(24 - lead.size(), ' ') + help + "\n";
    } else {
      out += lead + "\n" + std::string(24, ' ') + help + "\n";
    }
  };
  row("-h, --help", "show this help message and exit");
  for (const OptSpec& spec : option_specs())
    row(help_item(spec), text::replace_all(spec.help, "{default}", shown_default(shown, spec)));

  const std::string prog(core::EXE_CLI_BASENAME);
  // The slash is added only when the home address does not end in one, so the example never shows
  // a doubled slash.
  const std::string store_url =
      core::aliexpress_home() + (text::ends_with(core::aliexpress_home(), "/") ? "" : "/") + "store/1102647331";
  const std::pair<std::string, std::string> examples[] = {
      {"--check", "只验证能否拉起 Chrome 并连上 CDP（不访问速卖通）"},
      {"--login", "打开 Chrome 让你登录速卖通，登录态保存在独立 profile 里"},
      {"--stores stores.txt --max-pages 30 --delay 2-5 --out \"data/result_{stamp}.csv\"",
       "按店铺列表批量采集（默认每轮写一个独立结果文件）"},
      {"--store " + store_url + " --max-pages 5", "只采单个店铺"},
  };
  out += "\n常用示例：\n";
  bool first = true;
  for (const auto& [arguments, explanation] : examples) {
    if (!first) out += "\n";
    first = false;
    out += "  " + prog + " " + arguments + "\n      " + explanation + "\n";
  }
  return out;
}

std::string ArgParser::format_error(const std::string& problem) const {
  // The usage text ends with a line break, which puts the error on a line of its own.
  return format_usage() + std::string(kProg) + ": error: " + problem + "\n";
}

// The file's data is used twice: as the defaults of the options, and again in to_harvest_config
// for the settings that have no option.
core::HarvestConfig build_config(const std::vector<std::string>& argv) {
  const ConfigValue data = core::load_settings().file.data;
  auto args = build_arg_parser(core::harvest_defaults(data)).parse(argv);
  if (!args) throw ArgParseError("help requested");
  return core::to_harvest_config(data, &*args);
}

}  // namespace sg::cli
