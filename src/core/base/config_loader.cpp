/*
 * Turns the YAML settings file into a complete set of typed settings and applies them to a run.
 * Loading reads the bytes, checks the encoding, parses, then passes each known section through
 * Cleaner, which starts from the settings table's defaults and takes over only the values it can
 * use. Most problems become warnings beside default values, but bytes that are not UTF-8 throw. A
 * blank or broken file is replaced by the template, a missing one only on request. load and
 * load_settings also keep the warnings in a mutex-guarded global for last_warnings, and
 * load_settings sets the active rules before it builds the HarvestConfig.
 */
#include "core/base/os_text.h"
#include "core/base/config_loader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/base/filters.h"
#include "core/base/logging.h"
#include "core/base/settings.h"
#include "core/base/yaml_io.h"

namespace sg::core {
namespace fs = std::filesystem;

namespace {

// A key counts only under its own section. A real setting written below another section gives null
// here, so the cleaner reports it as unknown instead of applying it.
const Setting* find_key(std::string_view section, std::string_view key) {
  const Setting* spec = find_setting(key);
  return spec && spec->section == section ? spec : nullptr;
}

// Fills the placeholders of `pattern` in one pass, so that a value holding
// something like "{default}" is shown as it is.
std::string fmt(std::string_view pattern, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    bool filled = false;
    for (const auto& [name, value] : values) {
      // The names carry their braces, so callers pass "{path}" and not "path". The first match in
      // list order wins, and the inserted value is not scanned again.
      if (pattern.substr(i, name.size()) == name) {
        out += value;
        i += name.size();
        filled = true;
        break;
      }
    }
    // Text that matches no name is copied byte by byte, so a placeholder nobody filled stays
    // visible and multi-byte characters come through whole.
    if (!filled) out.push_back(pattern[i++]);
  }
  return out;
}

// ---- Cleaning --------------------------------------------------------------------------

class Cleaner {
 public:
  explicit Cleaner(std::vector<std::string>& warnings) : warnings_(warnings) {}

  // Begins with the section's defaults and overwrites them key by key, so the result is complete
  // whatever the file held. A null pointer (section absent) and a YAML null (a header with nothing
  // below it) both give plain defaults without a warning; any other value that is not a map gives
  // the defaults with one.
  ConfigValue section(std::string_view name, const ConfigValue* raw) {
    ConfigValue out = ConfigValue::map();
    for (const Setting& spec : settings_table())
      if (spec.section == name) out[spec.name] = spec.default_value;
    if (!raw || raw->is_null()) return out;
    if (!raw->is_map()) {
      warn(fmt("段 {section} 需要写成 `键: 值` 的形式，已整段使用默认值", {{"{section}", std::string(name)}}));
      return out;
    }
    for (const ConfigEntry& entry : raw->as_map()) {
      std::string path = std::string(name) + "." + entry.key.str();
      // The lookup needs a text key, so a key that YAML reads as a number or boolean is reported
      // as unknown, under the path built from its str() form.
      const Setting* spec = entry.key.is_text() ? find_key(name, entry.key.as_text()) : nullptr;
      if (!spec) {
        warn(fmt("未知配置项 {path}（已忽略）", {{"{path}", path}}));
        continue;
      }
      out[spec->name] = value(*spec, path, entry.value);
    }
    return out;
  }

 private:
  void warn(std::string message) { warnings_.push_back(std::move(message)); }

  // The delay and list kinds have their own rules for null and for single values, so they return
  // before scalar(), which treats null as an error for all but nullable text.
  ConfigValue value(const Setting& spec, const std::string& path, const ConfigValue& v) {
    switch (spec.kind) {
      case SettingKind::kDelay:
        return delay(spec, path, v);
      case SettingKind::kBlacklist:
        return blacklist(spec, path, v);
      case SettingKind::kTextList:
        return text_list(spec, path, v);
      default:
        break;
    }
    ConfigValue result = scalar(spec, path, v);
    // Only text results are compared, so a nullable text that is null skips the check. The match
    // is exact: case and surrounding spaces count.
    if (!spec.choices.empty() && result.is_text()) {
      bool allowed = false;
      std::vector<std::string> names;
      for (std::string_view c : spec.choices) {
        allowed = allowed || result.as_text() == c;
        names.emplace_back(c);
      }
      if (!allowed) {
        warn(fmt("{path} 只能是 {choices}，实际 {value}，已用默认值 {default}",
                 {{"{path}", path},
                  {"{choices}", text::join(names, "/")},
                  {"{value}", result.repr()},
                  {"{default}", spec.default_value.repr()}}));
        return spec.default_value;
      }
    }
    return result;
  }

  // Shared exit for unusable scalars. It records what was needed and what was found, then hands
  // back the default, so callers can simply return its result.
  ConfigValue fallback(const Setting& spec, const std::string& path, const ConfigValue& v, std::string_view need) {
    warn(fmt("{path} {need}，实际 {value}，已用默认值 {default}", {{"{path}", path},
                                                                   {"{need}", std::string(need)},
                                                                   {"{value}", v.repr()},
                                                                   {"{default}", spec.default_value.repr()}}));
    return spec.default_value;
  }

  // A finite real from a number (not a boolean) or a text that reads as one.
  static std::optional<double> number_of(const ConfigValue& v) {
    std::optional<double> d;
    if (v.is_number()) d = v.as_number();
    else if (v.is_text()) d = parse_number_text(v.as_text());
    // Infinity and NaN are dropped here because NaN would pass later tests such as n < 0 in
    // delay(), every comparison with it being false.
    if (d && !std::isfinite(*d)) d.reset();
    return d;
  }

  // Null is dealt with before the switch, so the cases below can rely on having a value.
  ConfigValue scalar(const Setting& spec, const std::string& path, const ConfigValue& v) {
    if (v.is_null()) {
      if (spec.kind == SettingKind::kNullableText) return ConfigValue();
      warn(fmt("{path} 不能为空，已用默认值 {default}", {{"{path}", path}, {"{default}", spec.default_value.repr()}}));
      return spec.default_value;
    }
    switch (spec.kind) {
      case SettingKind::kBool: {
        if (v.is_bool()) return v;
        // The integers 0 and 1 serve as switches; an integer such as 2 goes on to the fallback and
        // its warning.
        if (v.is_int() && (v.as_int() == 0 || v.as_int() == 1)) return ConfigValue(v.as_int() == 1);
        if (v.is_text()) {
          // Stripping and lowering come first because the word lists hold lower-case forms only: "
          // ON " becomes "on" and gives true.
          std::string t = text::to_lower_ascii(text::strip(v.as_text()));
          for (const char* yes : {"1", "y", "on", "yes", "true", "开", "是"})
            if (t == yes) return ConfigValue(true);
          for (const char* no : {"0", "n", "no", "off", "false", "关", "否"})
            if (t == no) return ConfigValue(false);
        }
        return fallback(spec, path, v, "需要 true/false");
      }
      case SettingKind::kInt: {
        // Settings are held as int; a whole number beyond that range is as
        // unusable as a fraction.
        auto d = v.is_bool() ? std::nullopt : number_of(v);
        // The range is tested before the cast, so the cast cannot overflow. 3.0 becomes 3, while
        // 2.5 fails the floor test and 3000000000 exceeds the int limit, so both fall back.
        if (d && *d == std::floor(*d) && *d >= std::numeric_limits<int>::min() && *d <= std::numeric_limits<int>::max())
          return ConfigValue(static_cast<long long>(*d));
        return fallback(spec, path, v, "需要整数");
      }
      case SettingKind::kReal:
      case SettingKind::kSeconds: {
        // Booleans are turned away before the conversion, so true is not taken for 1. A whole
        // number such as 45 is stored as the real 45.0.
        auto d = v.is_bool() ? std::nullopt : number_of(v);
        if (d) return ConfigValue(*d);
        return fallback(spec, path, v, "需要数字");
      }
      case SettingKind::kText:
        if (v.is_text()) return v;
        return fallback(spec, path, v, "需要字符串");
      case SettingKind::kNullableText:
        // Passed on as written; a value that is not text names no browser,
        // and the run settings then search the usual places.
        return v;
      default:
        return spec.default_value;
    }
  }

  // Brings each accepted form to a list of exactly two reals, smallest first. A text is split into
  // parts, a lone number is wrapped in a list, and from there all forms share the same checks. One
  // bad item discards the whole setting, unlike the blacklist, which drops only the item.
  ConfigValue delay(const Setting& spec, const std::string& path, const ConfigValue& raw) {
    ConfigValue v = raw;
    if (raw.is_text()) {
      ConfigValue::List parts;
      for (std::string& part : split_delay_text(raw.as_text())) parts.emplace_back(std::move(part));
      v = ConfigValue(std::move(parts));
    } else if (raw.is_number()) {
      v = ConfigValue::list({raw});
    }
    // Null and maps end here as well as empty lists. Past this point there is at least one item,
    // which front() and back() below depend on.
    if (!v.is_list() || v.as_list().empty()) {
      warn(fmt("{path} 需要 1~2 个数字（示例 [2.0, 5.0]），已用默认值", {{"{path}", path}}));
      return spec.default_value;
    }
    std::vector<double> numbers;
    for (const ConfigValue& item : v.as_list()) {
      auto d = item.is_bool() ? std::nullopt : number_of(item);
      if (!d) {
        warn(fmt("{path} 含非数字项 {item}，已用默认值", {{"{path}", path}, {"{item}", item.repr()}}));
        return spec.default_value;
      }
      numbers.push_back(*d);
    }
    // Counted after the conversion, so a list of three with a non-number in it is reported for
    // that item and not for its length.
    if (numbers.size() > 2) {
      warn(fmt("{path} 只支持 1~2 个数字，已用默认值", {{"{path}", path}}));
      return spec.default_value;
    }
    for (double n : numbers) {
      if (n < 0) {
        warn(fmt("{path} 不能为负数：{value}，已用默认值", {{"{path}", path}, {"{value}", v.repr()}}));
        return spec.default_value;
      }
    }
    // With a single number front() and back() are the same element, so 3 gives [3, 3]. A reversed
    // pair is put in order without a warning: [5, 2] gives [2, 5].
    double lo = numbers.front(), hi = numbers.back();
    if (hi < lo) std::swap(lo, hi);
    return ConfigValue::list({lo, hi});
  }

  // Null means an empty list here, not the default, so a key with nothing after it clears the
  // blacklist. A single text counts as a list of one. Unusable items are dropped one at a time and
  // the rest are kept, so the result can also end up empty.
  ConfigValue blacklist(const Setting& spec, const std::string& path, const ConfigValue& raw) {
    if (raw.is_null()) return ConfigValue::list();
    ConfigValue v = raw.is_text() ? ConfigValue::list({raw}) : raw;
    if (!v.is_list()) {
      warn(fmt("{path} 需要列表，实际是 {type}，已用默认值",
               {{"{path}", path}, {"{type}", std::string(v.type_name())}}));
      return spec.default_value;
    }
    ConfigValue::List kept;
    const auto& items = v.as_list();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_text() && !text::strip(items[i].as_text()).empty()) {
        // The stripped form is stored, so spaces around an entry do not become part of the rule.
        kept.emplace_back(text::strip(items[i].as_text()));
      } else {
        // The index counts from 0 over the list as written, dropped items included, so it points
        // at the user's own entry.
        warn(fmt("{path}[{index}] 不是非空字符串（{item}），已忽略该项",
                 {{"{path}", path}, {"{index}", std::to_string(i)}, {"{item}", items[i].repr()}}));
      }
    }
    return ConfigValue(std::move(kept));
  }

  // Differs from blacklist() in that texts are kept exactly as written, blank ones and outer
  // spaces included; only items of another type are dropped.
  ConfigValue text_list(const Setting& spec, const std::string& path, const ConfigValue& raw) {
    if (raw.is_null()) return ConfigValue::list();
    ConfigValue v = raw.is_text() ? ConfigValue::list({raw}) : raw;
    if (!v.is_list()) {
      warn(fmt("{path} 需要列表，实际是 {type}，已用默认值",
               {{"{path}", path}, {"{type}", std::string(v.type_name())}}));
      return spec.default_value;
    }
    ConfigValue::List kept;
    const auto& items = v.as_list();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_text()) {
        kept.push_back(items[i]);
      } else {
        warn(fmt("{path}[{index}] 类型不对（{item}），已忽略该项",
                 {{"{path}", path}, {"{index}", std::to_string(i)}, {"{item}", items[i].repr()}}));
      }
    }
    return ConfigValue(std::move(kept));
  }

  // Refers to the caller's vector, which must outlive the cleaner. In load_detailed this is
  // result.warnings, so cleaning messages follow those about the file itself.
  std::vector<std::string>& warnings_;
};

// ---- Files --------------------------------------------------------------------------------

// "[Errno 13] Permission denied: '/x/config.yaml'": an operating-system error
// as users of such tools know it.
std::string os_error_text(int err, const fs::path& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
         text::py_repr(platform::path_to_utf8(path));
}

std::FILE* open_file(const fs::path& path, const char* mode) {
#if defined(_WIN32)
  // Paths are wide strings on Windows, so the wide open call is used and names outside the current
  // code page still work. The mode is plain ASCII, which can be widened character by character.
  std::wstring wmode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wmode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// Reads the whole file; nullopt with `error` set when the system refuses.
std::optional<std::string> read_bytes(const fs::path& path, std::string& error) {
  // Cleared so that a value left by an earlier call is not reported as the cause. EIO stands in
  // when the library sets no code at all.
  errno = 0;
  std::FILE* f = open_file(path, "rb");
  if (!f) {
    error = os_error_text(errno ? errno : EIO, path);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // errno is saved before fclose, which may change it.
  bool failed = std::ferror(f);
  int err = errno;
  std::fclose(f);
  if (failed) {
    error = os_error_text(err ? err : EIO, path);
    return std::nullopt;
  }
  return data;
}

// Writes `bytes` through a temporary file beside the target, renamed over it
// once complete, so that a crash leaves the old file or the new one. A link
// is followed, so the file it names is the one replaced. Returns the error
// text, or nullopt on success.
std::optional<std::string> write_file(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::path path = target;
  // Without following the link, the rename below would replace the link itself with a regular
  // file. If the link cannot be resolved, the path is used as given.
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) path = resolved;
  }
  fs::path dir = path.parent_path();
  // A bare name such as "config.yaml" has an empty parent, meaning the current folder, so there is
  // nothing to create.
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return os_error_text(ec.value(), dir);
  }
  // The suffix is appended to the full name, giving "config.yaml.tmp" in the same folder. Staying
  // on one file system is what lets the rename replace the target in a single step.
  fs::path tmp = path;
  tmp += ".tmp";
  // Success needs the full write, the flush, the sync where there is one, and the close. The first
  // failure decides the error code, and the file is closed on each path once it has been opened.
  auto write_to = [&](const fs::path& p) -> std::optional<std::string> {
    errno = 0;
    std::FILE* f = open_file(p, "wb");
    if (!f) return os_error_text(errno ? errno : EIO, p);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    int err = errno;
#if !defined(_WIN32)
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete content.
    if (ok && ::fsync(fileno(f)) != 0) {
      ok = false;
      err = errno;
    }
#endif
    // Closing can still report a failed write. Its code is taken only if nothing failed earlier,
    // so the first cause is not overwritten.
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) return os_error_text(err ? err : EIO, p);
    return std::nullopt;
  };
  if (auto err = write_to(tmp)) {
    fs::remove(tmp, ec);
    // A folder that takes no new files may still let the file itself be
    // rewritten in place.
    if (fs::exists(path, ec) && !write_to(path)) return std::nullopt;
    // The error from the temporary file is the one reported, even when rewriting in place was
    // tried and failed too.
    return err;
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    // Copied out first because the remove below reuses ec and would overwrite the reason the
    // rename failed.
    const int err = ec.value();
    fs::remove(tmp, ec);
    return os_error_text(err, path);
  }
  return std::nullopt;
}

// Python's message for the first bytes that are not UTF-8.
std::string decode_error_text(std::string_view bytes, std::size_t pos) {
  // pos must lie inside bytes. The cast matters because char may be signed, and a byte such as
  // 0xE4 would then compare as negative.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char b = byte(pos);
  // The lead byte gives the sequence length. 0xE4 needs three bytes: E4 BD at the end of the input
  // counts two valid bytes and runs out, giving "unexpected end of data", while E4 41 stops at the
  // second byte and keeps "invalid continuation byte".
  std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  std::string reason = "invalid continuation byte";
  // 0x80 to 0xC1 are continuation bytes or overlong leads, and leads above 0xF4 would pass
  // U+10FFFF, so none of them can start a character.
  if (b < 0xC2 || b > 0xF4) {
    reason = "invalid start byte";
  } else {
    std::size_t valid = 1;
    while (valid < need && pos + valid < bytes.size() && (byte(pos + valid) & 0xC0) == 0x80) ++valid;
    if (pos + valid >= bytes.size() && valid < need) reason = "unexpected end of data";
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", b, pos, reason.c_str());
  return buf;
}

// Guards g_last_warnings, which loads may replace while another thread reads it.
std::mutex g_last_warnings_mu;
// Replaced as a whole by load() and load_settings(), so a load without problems empties it.
// Calling load_detailed() directly leaves it alone.
std::vector<std::string> g_last_warnings;

}  // namespace

// ---- Public interface ---------------------------------------------------------------

fs::path default_config_path() { return project_root() / "config.yaml"; }

// Built on first use; the language makes concurrent first calls wait for the one initialisation.
// The reference is to shared data, so code that wants to change values takes
// default_config_copy().
const ConfigValue& default_config() {
  static const ConfigValue defaults = [] {
    ConfigValue d = ConfigValue::map();
    for (const Setting& spec : settings_table())
      if (spec.in_file()) d[spec.section][spec.name] = spec.default_value;
    return d;
  }();
  return defaults;
}

ConfigValue default_config_copy() { return default_config(); }

std::vector<std::string_view> harvest_fields() {
  std::vector<std::string_view> names;
  for (const Setting& s : settings_table())
    if (s.in_file()) names.push_back(s.name);
  return names;
}

// Files are written in binary mode, which does no newline translation, so Windows line ends are
// put in here. load_detailed turns them back before parsing.
std::string template_text() {
#if defined(_WIN32)
  return text::replace_all(TEMPLATE_TEXT, "\n", "\r\n");
#else
  return std::string(TEMPLATE_TEXT);
#endif
}

// Leaves the stored warnings and the active rules alone; the callers see to those. A missing,
// unreadable, blank or unparsable file leaves raw null, and cleaning then yields the defaults for
// each section. Undecodable bytes throw ConfigDecodeError before anything is written, so that file
// stays as it is.
LoadResult load_detailed(const std::optional<fs::path>& path_arg, bool create_if_missing) {
  LoadResult result;
  result.path = path_arg.value_or(default_config_path());
  const std::string name = platform::path_to_utf8(result.path.filename());
  std::vector<std::string>& warnings = result.warnings;

  // Writes the template; on failure the warning says so and the defaults hold.
  // `failed` is a pattern of {name}, {exc} (the write error) and {syntax}.
  auto regenerate = [&](const std::string& done, std::string_view failed, const std::string& syntax = "") {
    if (auto err = write_file(result.path, template_text())) {
      warnings.push_back(fmt(failed, {{"{name}", name}, {"{syntax}", syntax}, {"{exc}", *err}}));
      result.regenerated = false;
    } else {
      warnings.push_back(done);
      result.regenerated = true;
    }
  };

  // Stays null unless a map was parsed. A freshly written template is not read back, since
  // cleaning a null gives the same defaults.
  ConfigValue raw;
  std::error_code ec;
  if (!fs::exists(result.path, ec)) {
    if (create_if_missing) {
      regenerate(fmt("未找到 {name}，已按模板生成一份（可直接编辑）", {{"{name}", name}}),
                 "未找到 {name}，按模板生成失败（{exc}），全部使用默认值");
    } else {
      warnings.push_back(fmt("未找到 {name}，全部使用默认值", {{"{name}", name}}));
    }
  } else {
    std::string error;
    auto bytes = read_bytes(result.path, error);
    if (!bytes) {
      // A file that exists but cannot be read is not replaced by the template, because its content
      // may still be wanted.
      warnings.push_back(fmt("读取 {name} 失败（{exc}），全部使用默认值", {{"{name}", name}, {"{exc}", error}}));
    } else {
      std::size_t bad = text::find_invalid_utf8(*bytes);
      // If the validity check rejects bytes for which the search found no position, the error is
      // placed at position 0 so the text still does not reach the parser.
      if (bad == std::string::npos && !text::is_valid_utf8(*bytes)) bad = 0;
      if (bad != std::string::npos) throw ConfigDecodeError(decode_error_text(*bytes, bad));
      // Only the parsed copy gets plain line ends. The backup below is made from the original
      // bytes, so it matches the user's file exactly.
      std::string content = text::replace_all(*bytes, "\r\n", "\n");
      if (text::strip(content).empty()) {
        regenerate(fmt("{name} 是空文件，已按模板重建", {{"{name}", name}}),
                   "{name} 是空文件，按模板重建失败（{exc}），全部使用默认值");
      } else {
        try {
          raw = parse_yaml(content);
          if (!raw.is_map()) {
            regenerate(fmt("{name} 顶层需要是 `段:` 结构，已按模板重建", {{"{name}", name}}),
                       "{name} 顶层需要是 `段:` 结构，按模板重建失败（{exc}），全部使用默认值");
            raw = ConfigValue();
          }
        } catch (const YamlError& e) {
          // One slip of the hand must not cost the user every other edit:
          // the file is kept beside it before the template takes its place,
          // and left alone when that copy cannot be made.
          constexpr std::string_view failed = "{name} 语法错误（{syntax}），按模板重建失败（{exc}），全部使用默认值";
          fs::path backup = result.path;
          backup += ".bak";
          // A backup from an earlier mistake is overwritten. The template is written only in the
          // other branch, so the broken file is not replaced before its copy exists.
          if (auto err = write_file(backup, *bytes)) {
            warnings.push_back(fmt(failed, {{"{name}", name}, {"{syntax}", e.what()}, {"{exc}", *err}}));
          } else {
            regenerate(fmt("{name} 语法错误（{exc}），已按模板重建（原文件已备份为 {name}.bak）",
                           {{"{name}", name}, {"{exc}", e.what()}}),
                       failed, e.what());
            // Set only when the template took the file's place, since only then is the backup
            // where the user's edits now live.
            if (result.regenerated) result.backup = backup;
          }
          raw = ConfigValue();
        }
      }
    }
  }

  Cleaner cleaner(warnings);
  result.data = ConfigValue::map();
  // Walks the fixed section list and not the file, so each section is present in the result, in
  // the same order, however the file is laid out.
  for (std::string_view section : CONFIG_SECTIONS) {
    const ConfigValue* given = nullptr;
    if (raw.is_map()) {
      // There is no early exit, so if a section name occurs twice in the entries the last one is
      // used. The pointer refers into raw, which must not change until cleaning is done.
      for (const ConfigEntry& e : raw.as_map())
        if (e.key.is_text() && e.key.as_text() == section) given = &e.value;
    }
    result.data[section] = cleaner.section(section, given);
  }
  if (raw.is_map()) {
    for (const ConfigEntry& e : raw.as_map()) {
      // A section key that is not text cannot match a name, so it is reported as unknown as well.
      bool known = e.key.is_text() &&
                   std::find(CONFIG_SECTIONS.begin(), CONFIG_SECTIONS.end(), e.key.as_text()) != CONFIG_SECTIONS.end();
      if (!known) warnings.push_back(fmt("未知配置段 {section}（已忽略）", {{"{section}", e.key.repr()}}));
    }
  }

  // Each warning is both logged here and returned, so callers need not log them again.
  auto log = get_logger("config_loader");
  for (const std::string& w : warnings) log->warn("config.yaml：{}", w);
  return result;
}

namespace {

void keep_last_warnings(const std::vector<std::string>& warnings) {
  std::lock_guard<std::mutex> lock(g_last_warnings_mu);
  g_last_warnings = warnings;
}

}  // namespace

ConfigValue load(const std::optional<fs::path>& path, bool create_if_missing) {
  LoadResult result = load_detailed(path, create_if_missing);
  keep_last_warnings(result.warnings);
  // A member of a local is not moved implicitly on return, so the explicit move avoids copying the
  // whole tree.
  return std::move(result.data);
}

LoadedSettings load_settings(const std::optional<fs::path>& path, bool create_if_missing) {
  LoadedSettings settings;
  settings.file = load_detailed(path, create_if_missing);
  keep_last_warnings(settings.file.warnings);
  const ConfigValue* rules = settings.file.data.find("rules");
  // An empty map stands in for a missing section because passing nullopt would make apply_rules
  // load the default file again. The rules set here are the cleaned ones, and they are in force
  // before this returns.
  apply_rules(rules ? *rules : ConfigValue::map());
  settings.config = to_harvest_config(settings.file.data);
  return settings;
}

// Returns a copy taken under the lock, so a later load cannot change it in the caller's hands. A
// load that throws does not reach the step that stores warnings, so the earlier list remains.
std::vector<std::string> last_warnings() {
  std::lock_guard<std::mutex> lock(g_last_warnings_mu);
  return g_last_warnings;
}

// Writes the settings of each section, with defaults for those data lacks, and leaves out keys the
// table does not know. Values are not validated; that happens on the next load. The file is
// replaced by newly emitted YAML, so comments in it are not carried over.
fs::path save(const ConfigValue& data, const std::optional<fs::path>& path_arg) {
  fs::path path = path_arg.value_or(default_config_path());
  ConfigValue full = ConfigValue::map();
  for (std::string_view section : CONFIG_SECTIONS) {
    ConfigValue& out = full[section];
    out = ConfigValue::map();
    const ConfigValue* given = data.find(section);
    for (const Setting& spec : settings_table()) {
      if (spec.section != section) continue;
      // A section that is absent or not a map counts as having no entries, so its settings take
      // their defaults.
      const ConfigValue* v = given && given->is_map() ? given->find(spec.name) : nullptr;
      out[spec.name] = v ? *v : spec.default_value;
    }
  }
#if defined(_WIN32)
  std::string yaml = emit_yaml(full, "\r\n");
#else
  std::string yaml = emit_yaml(full, "\n");
#endif
  // The system's message becomes the exception text, while the code is io_error whatever the
  // cause, so callers should not branch on the code.
  if (auto err = write_file(path, yaml))
    throw fs::filesystem_error(*err, path, std::make_error_code(std::errc::io_error));
  return path;
}

// Without an argument the rules come from the default file, which also refreshes the stored
// warnings; an empty map changes nothing. A rule that is missing or unusable keeps its current
// setting. The returned map holds only what was applied, in its converted form.
ConfigValue apply_rules(const std::optional<ConfigValue>& rules_arg) {
  ConfigValue rules;
  if (rules_arg) {
    rules = *rules_arg;
  } else {
    ConfigValue data = load();
    const ConfigValue* section = data.find("rules");
    rules = section ? *section : ConfigValue::map();
  }
  ConfigValue applied = ConfigValue::map();
  if (!rules.is_map()) return applied;
  // Values are not validated here; they are only brought into the type each
  // active rule holds (a number as a switch, a text as a one-item list).
  auto truth = [](const ConfigValue& v) -> std::optional<bool> {
    // A text gives no value, so a rule written as the text "true" is skipped here; the cleaner is
    // what turns such words into booleans.
    if (v.is_bool()) return v.as_bool();
    if (v.is_number()) return v.as_number() != 0;
    return std::nullopt;
  };
  for (const auto& [key, global] : RULE_TO_FILTER_GLOBAL) {
    const ConfigValue* v = rules.find(key);
    if (!v) continue;
    if (key == "min_price_usd") {
      std::optional<double> d;
      if (v->is_number()) d = v->as_number();
      else if (v->is_bool()) d = v->as_bool() ? 1.0 : 0.0;
      else if (v->is_text()) d = parse_number_text(v->as_text());
      // An unreadable price leaves the current threshold in force instead of resetting it. A
      // boolean counts as 1 or 0.
      if (!d) continue;
      active_rules::set_min_price_usd(*d);
      applied[key] = *d;
    } else if (key == "category_blacklist") {
      ConfigValue::List items;
      // Null yields an empty list and so clears the blacklist. Items of other types are turned
      // into text by str(), and outer spaces are kept, both unlike in the cleaner.
      if (v->is_list()) items = v->as_list();
      else if (!v->is_null()) items.push_back(*v);
      std::vector<std::string> paths;
      ConfigValue::List shown;
      for (const ConfigValue& item : items) {
        std::string s = item.str();
        if (text::strip(s).empty()) continue;
        // This copy must be taken before s is moved into paths on the next line.
        shown.emplace_back(s);
        paths.push_back(std::move(s));
      }
      active_rules::set_category_blacklist(std::move(paths));
      applied[key] = ConfigValue(std::move(shown));
    } else {
      auto b = truth(*v);
      if (!b) continue;
      // The last branch takes whatever key remains, so a new switch in RULE_TO_FILTER_GLOBAL needs
      // its own test here or it would set exclude_zero_sold.
      if (key == "enable_min_price") active_rules::set_enable_min_price(*b);
      else if (key == "exclude_free_shipping") active_rules::set_exclude_free_shipping(*b);
      else active_rules::set_exclude_zero_sold(*b);
      applied[key] = *b;
    }
  }
  return applied;
}

// Drops the section level: {crawl: {max_pages: 30}} becomes {max_pages: 30}. Top-level values that
// are not maps pass through, so flat data is accepted too. Lookups by bare name rely on setting
// names being unique across sections.
ConfigValue flatten(const ConfigValue& data) {
  ConfigValue flat = ConfigValue::map();
  if (!data.is_map()) return flat;
  for (const ConfigEntry& top : data.as_map()) {
    if (top.value.is_map()) {
      for (const ConfigEntry& e : top.value.as_map()) flat.set(e.key, e.value);
    } else {
      flat.set(top.key, top.value);
    }
  }
  return flat;
}

ConfigValue harvest_defaults(const ConfigValue& data) {
  ConfigValue flat = flatten(data);
  ConfigValue out = ConfigValue::map();
  for (const Setting& s : settings_table()) {
    if (!s.in_file() || !s.has_option()) continue;
    const ConfigValue* v = flat.find(s.name);
    // Options that append get an empty list and not the file's, so that to_harvest_config can join
    // both lists without doubling the file's entries.
    if (s.form == OptionForm::kAppend) {
      // The command line appends to the file's list.
      out[s.name] = v && v->is_list() ? *v : ConfigValue::list();
    } else if (v && !v->is_null()) {
      // Missing and null values are left out, so the caller can tell "no default" from a real one.
      out[s.name] = *v;
    }
  }
  return out;
}

HarvestConfig to_harvest_config(const std::optional<ConfigValue>& data, const HarvestConfig* given) {
  ConfigValue flat = flatten(data ? *data : load());
  // A value of the wrong kind leaves the code default (the data may come
  // uncleaned from a caller).
  HarvestConfig c;
  for (const Setting& s : settings_table()) {
    if (!s.in_file()) continue;
    // Null is skipped so that the field keeps the default HarvestConfig gives it.
    const ConfigValue* v = flat.find(s.name);
    if (v && !v->is_null()) s.set(c, *v);
  }
  if (!given) return c;
  // Every setting with an option carries the command line's value, else the
  // file's; the settings without one come from the file alone.
  HarvestConfig merged = *given;
  for (const Setting& s : settings_table())
    if (!s.has_option()) s.set(merged, s.get(c));
  // URLs are joined, not replaced. merged began as a copy of given, so it is emptied first and the
  // lists are read from c and given. File entries come first and repeats are dropped: [a, b] in
  // the file with [b, c] given yields [a, b, c].
  merged.store_urls.clear();
  const std::vector<std::string>* lists[] = {&c.store_urls, &given->store_urls};
  for (const std::vector<std::string>* list : lists)
    for (const std::string& url : *list)
      if (std::find(merged.store_urls.begin(), merged.store_urls.end(), url) == merged.store_urls.end())
        merged.store_urls.push_back(url);
  return merged;
}

}  // namespace sg::core

namespace sg::core {

// The file written when config.yaml is missing, blank or broken. Reading it
// back gives exactly default_config().
const std::string_view TEMPLATE_TEXT =
    "# storeglean 配置文件（UTF-8）\n"
    "# ---------------------------------------------------------------------------\n"
    "# 用法：直接改本文件即可，不需要改代码、不需要加命令行参数。\n"
    "# 优先级：命令行显式传参  >  本文件  >  代码默认值。\n"
    "# 本文件被删除/改坏也没关系：下次运行会自动按模板重新生成一份（自愈）。\n"
    "# 只写你关心的那几项就行，没写的项自动用代码默认值（深合并）。\n"
    "# ---------------------------------------------------------------------------\n"
    "\n"
    "# --- 采集行为 -------------------------------------------------------------\n"
    "crawl:\n"
    "  # 店铺列表文件，一行一个 URL，# 开头为注释\n"
    "  stores_file: stores.txt\n"
    "  # 额外追加的店铺 URL（可留空列表）。命令行 --store 传的会追加在后面\n"
    "  store_urls: []\n"
    "  # 单个店铺最多翻多少页\n"
    "  max_pages: 30\n"
    "  # 页间随机延时（秒），写 [最小, 最大]；也可以写单个数字或一个 \"2-5\" 字符串\n"
    "  delay: [2.0, 5.0]\n"
    "  # 店铺商品页排序：orders_desc（按销量降序，推荐）/ bestmatch_sort /\n"
    "  # price_asc / price_desc / none（不加排序参数，保持站点默认顺序）\n"
    "  sort_type: orders_desc\n"
    "  # sort_type=orders_desc 时，连续多少个「整页销量都是 0」的页后停止翻页\n"
    "  zero_sold_pages: 2\n"
    "  # 断点续采：跳过上一轮已完成的店铺\n"
    "  resume: true\n"
    "  # 采集前检查登录态，未登录则引导登录（复用同一个浏览器）\n"
    "  login_check: true\n"
    "  # 每采完一个店铺就重写一次 CSV（关掉则只在最后写一次）\n"
    "  export_every_store: true\n"
    "  # 页面加载超时（秒）\n"
    "  page_timeout: 45.0\n"
    "\n"
    "# --- 输出 -----------------------------------------------------------------\n"
    "output:\n"
    "  # CSV 输出路径，UTF-8 BOM，8 列与插件导出完全一致。\n"
    "  # 含 {stamp} = 每轮采集生成一个独立结果文件（如 data/result_260918_0240.csv），\n"
    "  # 历史结果都保留、互不覆盖；想回到「固定文件、每轮覆盖」就写成不含 {stamp} 的固定路径。\n"
    "  out_csv: data/result_{stamp}.csv\n"
    "  # SQLite 数据库路径（断点续采状态 + 商品去重都落在这里）\n"
    "  db_path: data/harvest.db\n"
    "\n"
    "# --- 浏览器 ---------------------------------------------------------------\n"
    "browser:\n"
    "  # Chrome 远程调试端口（必须与启动 Chrome 时的 --remote-debugging-port 一致）\n"
    "  port: 9222\n"
    "  # chrome.exe 路径；留空则自动查找常见安装位置\n"
    "  chrome_path:\n"
    "  # 独立 Chrome profile 目录（不要用你日常用的 profile）\n"
    "  user_data_dir: .chrome-profile\n"
    "  # 无头模式（首次登录不要用无头，滑不了验证码）\n"
    "  headless: false\n"
    "  # CDP 后端：auto（playwright 优先，失败降级纯 websocket）/ playwright / raw\n"
    "  backend: auto\n"
    "  # 翻页方式：auto（先试 ?page=N，无效自动改点真实「下一页」）/ url / click\n"
    "  nav_mode: auto\n"
    "\n"
    "# --- 反爬拦截处理 ---------------------------------------------------------\n"
    "anti_bot:\n"
    "  # ask（有人在终端时等人工）/ wait（无人值守先等后重试）/ abort（无人值守直接终止整轮）\n"
    "  on_block: abort\n"
    "  # on_block=wait 时每次等待的秒数\n"
    "  block_wait: 120.0\n"
    "  # on_block=wait 时最多等几轮（总等待 = block_wait x block_retry）\n"
    "  block_retry: 5\n"
    "\n"
    "# --- 店铺级预筛（提速关键，关掉会慢很多）---------------------------------\n"
    "prefilter:\n"
    "  # 是否启用店铺级预筛\n"
    "  enable_prefilter: true\n"
    "  # 单页入库率低于该阈值即记一次「低产页」（0.005 = 每页约 40 条时一条都没入库）\n"
    "  min_keep_rate: 0.005\n"
    "  # 连续多少个低产页后放弃整个店铺\n"
    "  low_rate_pages: 8\n"
    "  # 连续多少个「解析出 0 条商品」的空页后放弃整个店铺\n"
    "  empty_pages: 2\n"
    "\n"
    "# --- 商品过滤规则（命中任意一条即丢弃，不入库、不进 CSV）-----------------\n"
    "rules:\n"
    "  # 是否启用「低于最低价排除」\n"
    "  enable_min_price: true\n"
    "  # 最低价门槛（美金）：低于此值排除，恰好等于此值保留\n"
    "  min_price_usd: 10.0\n"
    "  # 是否启用「排除包邮商品」\n"
    "  exclude_free_shipping: true\n"
    "  # 是否启用「排除 0 销量商品」（销量缺失/无法解析同样排除）\n"
    "  exclude_zero_sold: true\n"
    "  # 分类黑名单：命中「精确相等」或「以规则 + '>' 开头」（含全部子类）即丢弃。\n"
    "  # 写 [] 表示清空黑名单（不做分类过滤）\n"
    "  category_blacklist:\n"
    "    - 汽车及零配件>车内部件>座椅及其配件钥匙配件\n"
    "    - 汽车及零配件>汽保工具>汽车拆卸工具>手持拆卸工具\n"
    "    - 汽车及零配件>汽车门锁系统\n"
    "    - 汽车及零配件>汽车门锁系统>汽车钥匙>遥控钥匙\n"
    "    - 汽车及零配件>汽车电子>汽车电子附件>车载遥控器\n";

}  // namespace sg::core
