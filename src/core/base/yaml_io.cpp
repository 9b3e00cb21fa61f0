/*
 * Turns YAML text into a ConfigValue tree and back, using libyaml for the syntax and its own YAML
 * 1.1 rules for the meaning of scalars. Reader pulls one parser event at a time and builds nodes
 * recursively; plain scalars go through implicit_tag, which picks a tag, and then
 * construct_scalar, which makes the value. Writer walks a tree and feeds events to the emitter. It
 * asks the same implicit_tag whether a text must be quoted, so a change to the patterns affects
 * reading and writing together.
 */
#include "core/base/yaml_io.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "core/base/regex.h"
#include "core/base/text.h"

namespace sg::core {
namespace {

// Aliases are expanded by copying; these bounds keep a hostile or broken file
// (an alias bomb, thousands of nested brackets) from exhausting memory or stack.
constexpr std::size_t kMaxNodes = 1000000;
// Bounds the recursion of Reader::node. The root is depth 0, and depth 500 itself is still
// accepted.
constexpr int kMaxDepth = 500;

// Stands where a file name would be in error messages, since the reader sees only text.
constexpr const char* kStreamName = "<unicode string>";

const std::string kTagStr = "tag:yaml.org,2002:str";
const std::string kTagInt = "tag:yaml.org,2002:int";
const std::string kTagFloat = "tag:yaml.org,2002:float";
const std::string kTagBool = "tag:yaml.org,2002:bool";
const std::string kTagNull = "tag:yaml.org,2002:null";
const std::string kTagTimestamp = "tag:yaml.org,2002:timestamp";
const std::string kTagSeq = "tag:yaml.org,2002:seq";
const std::string kTagMap = "tag:yaml.org,2002:map";

// ---- Scalar resolution (YAML 1.1) ---------------------------------------------------------

const Regex& bool_re() {
  // Only these spellings count: "yEs" and the single letters "y" and "n" stay text.
  static const Regex re("^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
  return re;
}
const Regex& float_re() {
  // Apart from infinity and NaN every form needs a dot, and an exponent needs a sign. So "1.5e+3"
  // is a real, while "1e5" and "1.5e3" stay text.
  static const Regex re(
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?"
      "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(?:inf|Inf|INF)"
      "|\\.(?:nan|NaN|NAN))$");
  return re;
}
const Regex& int_re() {
  // A leading zero means octal, so "010" is 8, but "08" matches no branch and stays text. The last
  // branch is base 60, as in "1:30".
  static const Regex re(
      "^(?:[-+]?0b[0-1_]+"
      "|[-+]?0[0-7_]+"
      "|[-+]?(?:0|[1-9][0-9_]*)"
      "|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
  return re;
}
const Regex& null_re() {
  // The empty last alternative makes a key without a value ("a:") read as null.
  static const Regex re("^(?:~|null|Null|NULL|)$");
  return re;
}
const Regex& timestamp_re() {
  // A bare date needs two-digit month and day; one digit is accepted only when a time follows.
  // "2024-1-5" alone is therefore text.
  static const Regex re(
      "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
      "(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$");
  return re;
}

std::string implicit_tag(std::string_view v) {
  // Must stay first: the empty text matches here, so v[0] below always exists.
  if (null_re().test(v)) return kTagNull;
  char c = v[0];
  // The first character is a cheap filter that spares most texts the pattern. Each list must hold
  // every character its pattern can start with, or valid values would silently become text.
  if (std::string_view("yYnNtTfFoO").find(c) != std::string_view::npos && bool_re().test(v)) return kTagBool;
  if (std::string_view("-+0123456789.").find(c) != std::string_view::npos && float_re().test(v)) return kTagFloat;
  if (std::string_view("-+0123456789").find(c) != std::string_view::npos && int_re().test(v)) return kTagInt;
  // construct_scalar has no branch for this tag or for "=" below, so such a plain scalar is an
  // error as a value. Reader::mapping recognises the merge key itself before it gets here.
  if (v == "<<") return "tag:yaml.org,2002:merge";
  if (c >= '0' && c <= '9' && timestamp_re().test(v)) return kTagTimestamp;
  if (v == "=") return "tag:yaml.org,2002:value";
  return kTagStr;
}

// A base-60 number ("1:30" is 90) from its parts.
double sexagesimal(std::string_view digits) {
  double value = 0;
  // Each part shifts the earlier ones up by 60: "1:30" gives 1, then 1 * 60 + 30 = 90. The last
  // part may have a fraction, so "1:30.5" gives 90.5.
  for (const std::string& part : text::split(digits, ":")) value = value * 60 + std::stod(part);
  return value;
}

// The decimal digits of a valid number of any length written in `base`.
std::string decimal_digits(std::string_view digits, int base) {
  std::vector<int> decimal;  // least significant first
  for (char ch : digits) {
    // Setting bit 0x20 lower-cases a letter, so "F" and "f" both give 15.
    int carry = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    // Multiplies the number so far by the base and adds the new digit. "ff" in base 16 first gives
    // 15, stored as 5, 1; then 5 * 16 + 15 = 95 leaves 5 and carries 9, and 1 * 16 + 9 = 25 leaves
    // 5 and carries 2, so the result reads 255.
    for (int& d : decimal) {
      const int v = d * base + carry;
      d = v % 10;
      carry = v / 10;
    }
    // The remaining carry can have two digits (15 in base 16), hence a loop. Leading zeros add
    // nothing, which is why an all-zero number ends up empty below.
    for (; carry; carry /= 10) decimal.push_back(carry % 10);
  }
  if (decimal.empty()) return "0";
  std::string out;
  for (auto it = decimal.rbegin(); it != decimal.rend(); ++it) out.push_back(static_cast<char>('0' + *it));
  return out;
}

// Strips underscores and sign, finds the base from the prefix, then parses the magnitude alone.
// The sign is applied last, so "-0x10" is -16.
ConfigValue construct_int(std::string_view raw) {
  std::string v = text::replace_all(raw, "_", "");
  bool negative = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.erase(0, 1);
  }
  if (v.empty()) throw YamlError("invalid integer: " + std::string(raw));
  if (v.find(':') != std::string::npos) {
    double d = sexagesimal(v);
    // The bound lies just under the largest long long (about 9.22e18), so the cast is defined;
    // bigger base-60 numbers stay reals.
    if (d <= 9.2e18) return ConfigValue(static_cast<long long>(negative ? -d : d));
    return ConfigValue(negative ? -d : d);
  }
  int base = 10;
  std::string digits = v;
  if (v.rfind("0b", 0) == 0) {
    base = 2;
    digits = v.substr(2);
  } else if (v.rfind("0x", 0) == 0) {
    base = 16;
    digits = v.substr(2);
  } else if (v.size() > 1 && v[0] == '0') {
    // The leading zero stays in digits, where it does not change an octal value.
    base = 8;
  }
  if (digits.empty()) throw YamlError("invalid integer: " + std::string(raw));
  unsigned long long magnitude = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // from_chars moves past all matching digits even when the number overflows, so this rejects
  // stray characters before the range is looked at.
  if (res.ptr != digits.data() + digits.size()) throw YamlError("invalid integer: " + std::string(raw));
  constexpr unsigned long long kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The limit is on the magnitude, so negating the value at the end cannot overflow.
  if (res.ec == std::errc::result_out_of_range || magnitude > kMax) {
    // Beyond 64 bits: kept with all its digits, so that a message shows the
    // number the file holds, and counted as the nearest real.
    ConfigValue::BigInt big{(negative ? "-" : "") + decimal_digits(digits, base), 0.0};
    std::from_chars(big.digits.data(), big.digits.data() + big.digits.size(), big.value);
    return ConfigValue(std::move(big));
  }
  long long value = static_cast<long long>(magnitude);
  return ConfigValue(negative ? -value : value);
}

ConfigValue construct_float(std::string_view raw) {
  // Lower-casing lets ".INF", ".NaN" and an "E" exponent be handled by the lower-case comparisons
  // below.
  std::string v = text::to_lower_ascii(text::replace_all(raw, "_", ""));
  double sign = 1;
  // The sign is taken off by hand because from_chars does not accept a leading "+".
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    if (v[0] == '-') sign = -1;
    v.erase(0, 1);
  }
  if (v == ".inf") return ConfigValue(sign * std::numeric_limits<double>::infinity());
  if (v == ".nan") return ConfigValue(std::numeric_limits<double>::quiet_NaN());
  if (v.find(':') != std::string::npos) return ConfigValue(sign * sexagesimal(v));
  double d = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), d);
  // from_chars leaves d unchanged when out of range and does not say in which direction, so the
  // exponent decides: "1.0e-400" becomes 0 and "1.0e+400" infinity.
  if (res.ec == std::errc::result_out_of_range) {
    d = v.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc() || res.ptr != v.data() + v.size()) {
    throw YamlError("invalid real: " + std::string(raw));
  }
  return ConfigValue(sign * d);
}

// Makes the value for a tag that was either resolved or written in the file. With a written tag
// the text may not fit, as in "!!bool maybe", so the conversions check it again and throw
// YamlError without a position; Reader::scalar adds the place.
ConfigValue construct_scalar(const std::string& tag, std::string_view v) {
  if (tag == kTagStr) return ConfigValue(v);
  if (tag == kTagNull) return ConfigValue();
  if (tag == kTagBool) {
    std::string lower = text::to_lower_ascii(v);
    if (lower == "yes" || lower == "true" || lower == "on") return ConfigValue(true);
    if (lower == "no" || lower == "false" || lower == "off") return ConfigValue(false);
    throw YamlError("invalid boolean: " + std::string(v));
  }
  if (tag == kTagInt) return construct_int(v);
  if (tag == kTagFloat) return construct_float(v);
  if (tag == kTagTimestamp) return ConfigValue(ConfigValue::Timestamp{std::string(v)});
  throw YamlError("could not determine a constructor for the tag " + text::py_repr(tag));
}

// ---- Reading ----------------------------------------------------------------------------

std::string mark_text(const yaml_mark_t& m) {
  // libyaml counts lines and columns from 0, people from 1.
  return "  in \"" + std::string(kStreamName) + "\", line " + std::to_string(m.line + 1) + ", column " +
         std::to_string(m.column + 1);
}

// The reader's message in the familiar layout: context, its place, problem,
// its place.
std::string marked_error(const char* context, const yaml_mark_t* context_mark, const std::string& problem,
                         const yaml_mark_t* problem_mark) {
  std::vector<std::string> lines;
  if (context) lines.push_back(context);
  // The place of the context is left out when it equals that of the problem, so the same position
  // is not printed twice.
  if (context && context_mark &&
      (!problem_mark || context_mark->line != problem_mark->line || context_mark->column != problem_mark->column))
    lines.push_back(mark_text(*context_mark));
  if (!problem.empty()) lines.push_back(problem);
  if (problem_mark) lines.push_back(mark_text(*problem_mark));
  return text::join(lines, "\n");
}

// Recursive-descent reader over libyaml events for a single document. event_ is the only event
// alive, and next() frees it, so anything needed later (tag, anchor, mark) must be copied first.
// Methods that build a node start on its first event and stop on its last; the caller then calls
// next().
class Reader {
 public:
  // libyaml keeps a pointer to the input instead of copying it, so the caller's text must outlive
  // the Reader.
  explicit Reader(std::string_view text) : text_(text) {
    if (!yaml_parser_initialize(&parser_)) throw YamlError("out of memory");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
  }
  ~Reader() {
    release();
    yaml_parser_delete(&parser_);
  }
  // The parser and event own memory that the destructor frees; a copy would free it twice.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ConfigValue document() {
    next();
    expect(YAML_STREAM_START_EVENT);
    next();
    // A stream without any document, such as an empty file or only comments, reads as null.
    if (event_.type == YAML_STREAM_END_EVENT) return ConfigValue();
    expect(YAML_DOCUMENT_START_EVENT);
    // Copied now, because the next event replaces this one and the mark is needed if a second
    // document turns up.
    yaml_mark_t doc_start = event_.start_mark;
    next();
    ConfigValue root = node(0);
    next();
    expect(YAML_DOCUMENT_END_EVENT);
    next();
    if (event_.type != YAML_STREAM_END_EVENT) {
      throw YamlError(marked_error("expected a single document in the stream", &doc_start, "but found another document",
                                   &event_.start_mark));
    }
    return root;
  }

 private:
  void release() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  void next() {
    // Released before parsing. If parsing then fails, has_event_ is still false and the destructor
    // does not free an event that was never filled.
    release();
    if (!yaml_parser_parse(&parser_, &event_)) throw YamlError(parser_error());
    has_event_ = true;
  }

  void expect(yaml_event_type_t type) {
    if (event_.type != type) throw YamlError("unexpected event in the YAML stream");
  }

  std::string parser_error() const {
    // Errors in the raw characters come before any line is scanned, so they carry an offset
    // instead of a mark. A problem_value of -1 means there is no character to show.
    if (parser_.error == YAML_READER_ERROR) {
      std::string out = parser_.problem ? parser_.problem : "cannot read the stream";
      if (parser_.problem_value != -1) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "unacceptable character #x%04x: ", parser_.problem_value);
        out = buf + out;
      }
      return out + "\n  in \"" + kStreamName + "\", position " + std::to_string(parser_.problem_offset);
    }
    if (parser_.error == YAML_MEMORY_ERROR) return "out of memory";
    return marked_error(parser_.context, &parser_.context_mark, parser_.problem ? parser_.problem : "",
                        &parser_.problem_mark);
  }

  // The total runs over the whole document and includes the copies made for aliases.
  void count_nodes(std::size_t n) {
    nodes_ += n;
    if (nodes_ > kMaxNodes)
      throw YamlError("document too large: more than " + std::to_string(kMaxNodes) +
                      " nodes once aliases are expanded");
  }

  // Counts a value with everything below it, keys included: {a: [1, 2]} is 5, from the map, its
  // key, the list and two items.
  static std::size_t size_of(const ConfigValue& v) {
    std::size_t n = 1;
    if (v.is_list())
      for (const ConfigValue& item : v.as_list()) n += size_of(item);
    if (v.is_map())
      for (const ConfigEntry& e : v.as_map()) n += size_of(e.key) + size_of(e.value);
    return n;
  }

  static std::string tag_of(const yaml_char_t* tag) { return tag ? reinterpret_cast<const char*>(tag) : ""; }

  void remember(const yaml_char_t* anchor, const ConfigValue& value) {
    // An anchor used again replaces the earlier value, so an alias gets the latest one before it.
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = value;
  }

  // Builds the node whose first event is the current one; on return the
  // current event is the node's last.
  ConfigValue node(int depth) {
    if (depth > kMaxDepth)
      throw YamlError(marked_error(nullptr, nullptr, "nesting deeper than " + std::to_string(kMaxDepth) + " levels",
                                   &event_.start_mark));
    switch (event_.type) {
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(event_.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end())
          throw YamlError(
              marked_error(nullptr, nullptr, "found undefined alias " + text::py_repr(name), &event_.start_mark));
        // Counted before the copy is made, so an alias that would pass the limit is refused
        // without spending the memory.
        count_nodes(size_of(it->second));
        return it->second;
      }
      case YAML_SCALAR_EVENT:
        return scalar();
      case YAML_SEQUENCE_START_EVENT:
        return sequence(depth);
      case YAML_MAPPING_START_EVENT:
        return mapping(depth);
      default:
        throw YamlError("unexpected event in the YAML stream");
    }
  }

  ConfigValue scalar() {
    count_nodes(1);
    const auto& s = event_.data.scalar;
    // Built with the length, since a quoted scalar may contain a NUL character.
    std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
    std::string tag = tag_of(s.tag);
    if (tag.empty() || tag == "!") {
      // Only a plain scalar without a tag is resolved by its look: 12 is an integer, "12" in
      // quotes is text.
      bool plain = s.style == YAML_PLAIN_SCALAR_STYLE && tag.empty();
      tag = plain ? implicit_tag(value) : kTagStr;
    }
    ConfigValue result;
    try {
      result = construct_scalar(tag, value);
    } catch (const YamlError& e) {
      // The start mark is still that of this scalar, because no event has been read since.
      throw YamlError(marked_error("while constructing a value", nullptr, e.what(), &event_.start_mark));
    }
    remember(s.anchor, result);
    return result;
  }

  ConfigValue sequence(int depth) {
    count_nodes(1);
    std::string tag = tag_of(event_.data.sequence_start.tag);
    // Tag and anchor are copied to strings because the first next() below frees the event that
    // holds them.
    std::string anchor =
        event_.data.sequence_start.anchor ? reinterpret_cast<const char*>(event_.data.sequence_start.anchor) : "";
    if (!tag.empty() && tag != "!" && tag != kTagSeq)
      throw YamlError(marked_error(
          nullptr, nullptr, "could not determine a constructor for the tag " + text::py_repr(tag), &event_.start_mark));
    ConfigValue::List items;
    // node() stops on the last event of the item, so the step of the loop lands on the next item
    // or on the end of the sequence.
    for (next(); event_.type != YAML_SEQUENCE_END_EVENT; next()) items.push_back(node(depth + 1));
    ConfigValue result(std::move(items));
    // Stored only once complete, so an alias inside the list to its own anchor is not found, and
    // no value can contain itself.
    if (!anchor.empty()) anchors_[anchor] = result;
    return result;
  }

  // Collects the pairs in two groups, merged mappings and own entries, and joins them at the end.
  // The position of "<<" among the keys therefore has no effect on which value wins.
  ConfigValue mapping(int depth) {
    count_nodes(1);
    std::string tag = tag_of(event_.data.mapping_start.tag);
    std::string anchor =
        event_.data.mapping_start.anchor ? reinterpret_cast<const char*>(event_.data.mapping_start.anchor) : "";
    yaml_mark_t start = event_.start_mark;
    if (!tag.empty() && tag != "!" && tag != kTagMap)
      throw YamlError(marked_error(nullptr, nullptr,
                                   "could not determine a constructor for the tag " + text::py_repr(tag), &start));
    std::vector<ConfigValue> merges;
    std::vector<ConfigEntry> own;
    for (next(); event_.type != YAML_MAPPING_END_EVENT; next()) {
      // Only a plain, untagged "<<" merges; in quotes it is an ordinary key.
      bool merge_key =
          event_.type == YAML_SCALAR_EVENT && !event_.data.scalar.tag &&
          event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
          std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length) == "<<";
      yaml_mark_t key_mark = event_.start_mark;
      // A merge key is not built, since its tag has no constructor and node() would throw. The
      // null only fills the place.
      ConfigValue key = merge_key ? ConfigValue() : node(depth + 1);
      if (key.is_list() || key.is_map())
        throw YamlError(marked_error("while constructing a mapping", &start, "found unhashable key", &key_mark));
      // Steps from the last event of the key to the first event of its value.
      next();
      yaml_mark_t value_mark = event_.start_mark;
      ConfigValue value = node(depth + 1);
      if (!merge_key) {
        own.push_back(ConfigEntry{std::move(key), std::move(value)});
        continue;
      }
      bool ok = value.is_map();
      if (value.is_list()) {
        // An empty list passes and merges nothing.
        ok = true;
        for (const ConfigValue& sub : value.as_list()) ok = ok && sub.is_map();
      }
      if (!ok)
        throw YamlError(marked_error("while constructing a mapping", &start,
                                     "expected a mapping or list of mappings for merging", &value_mark));
      merges.push_back(std::move(value));
    }
    // Merged keys come first and yield to the mapping's own keys; within a
    // list of merged mappings the earlier one wins.
    ConfigValue result = ConfigValue::map();
    for (const ConfigValue& merge : merges) {
      std::vector<const ConfigValue*> subs;
      if (merge.is_map()) subs.push_back(&merge);
      else
        for (const ConfigValue& sub : merge.as_list()) subs.push_back(&sub);
      // Walked backwards so that the earlier mapping is set last: for "<<: [{a: 1}, {a: 2}]" a is
      // set to 2 and then to 1.
      for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        for (const ConfigEntry& e : (*it)->as_map()) result.set(e.key, e.value);
    }
    for (ConfigEntry& e : own) result.set(std::move(e.key), std::move(e.value));
    if (!anchor.empty()) anchors_[anchor] = result;
    return result;
  }

  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
  // Holds full copies of the anchored values, from which each alias is copied again.
  std::map<std::string, ConfigValue> anchors_;
  std::size_t nodes_ = 0;
};

// ---- Writing ----------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::string_view line_break) {
    if (!yaml_emitter_initialize(&emitter_)) throw YamlError("out of memory");
    yaml_emitter_set_output(&emitter_, &Writer::write, &out_);
    // Keeps non-ASCII characters readable instead of writing them as escapes.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, -1);  // never fold long texts
    // Any line break other than "\r\n" falls back to "\n".
    yaml_emitter_set_break(&emitter_, line_break == "\r\n" ? YAML_CRLN_BREAK : YAML_LN_BREAK);
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // libyaml demands this order: stream start, document start, one root node, document end, stream
  // end. The implicit flags (1) leave out the "---" and "..." markers where they are not needed.
  std::string document(const ConfigValue& root) {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    emit(e);
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    emit(e);
    node(root);
    yaml_document_end_event_initialize(&e, 1);
    emit(e);
    yaml_stream_end_event_initialize(&e);
    emit(e);
    // The emitter buffers its output, so out_ is complete only after the flush.
    yaml_emitter_flush(&emitter_);
    return out_;
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    // libyaml takes 1 as success and 0 as a write error.
    return 1;
  }

  void emit(yaml_event_t& e) {
    // The emitter takes over the event and frees it even on failure, so callers must not delete
    // it.
    if (!yaml_emitter_emit(&emitter_, &e)) throw YamlError(emitter_.problem ? emitter_.problem : "cannot write YAML");
  }

  void scalar(const std::string& tag, const std::string& value, bool plain_ok) {
    yaml_event_t e;
    yaml_scalar_event_initialize(&e, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag.c_str())),
                                 reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
                                 static_cast<int>(value.size()), plain_ok ? 1 : 0, 1, YAML_ANY_SCALAR_STYLE);
    emit(e);
  }

  static std::string real_text(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    std::string r = text::py_float_repr(d);
    // float_re needs a dot, so "1e+16" would read back as text; it is written as "1.0e+16".
    if (r.find('.') == std::string::npos && r.find('e') != std::string::npos) r.insert(r.find('e'), ".0");
    return r;
  }

  void node(const ConfigValue& v) {
    switch (v.kind()) {
      case ConfigValue::Kind::kNull:
        return scalar(kTagNull, "null", true);
      case ConfigValue::Kind::kBool:
        return scalar(kTagBool, v.as_bool() ? "true" : "false", true);
      case ConfigValue::Kind::kInt:
        return scalar(kTagInt, std::to_string(v.as_int()), true);
      case ConfigValue::Kind::kBigInt:
        // The digits include the sign, so a number beyond 64 bits is written without loss.
        return scalar(kTagInt, v.as_big_int().digits, true);
      case ConfigValue::Kind::kReal:
        return scalar(kTagFloat, real_text(v.as_real()), true);
      case ConfigValue::Kind::kTimestamp:
        return scalar(kTagTimestamp, v.as_timestamp().text, true);
      case ConfigValue::Kind::kText: {
        // A text that would read back as a number, boolean, ... is quoted.
        const std::string& s = v.as_text();
        // Asks the question the Reader will ask: "no" and "1:30" are quoted, "hello" is not. The
        // empty text is quoted because plain it would be null.
        return scalar(kTagStr, s, s.empty() ? false : implicit_tag(s) == kTagStr);
      }
      case ConfigValue::Kind::kList: {
        yaml_event_t e;
        yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(e);
        for (const ConfigValue& item : v.as_list()) node(item);
        yaml_sequence_end_event_initialize(&e);
        emit(e);
        return;
      }
      case ConfigValue::Kind::kMap: {
        yaml_event_t e;
        yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        emit(e);
        // A mapping is a flat run of events, key and value in turn, with no event to mark a pair.
        for (const ConfigEntry& entry : v.as_map()) {
          node(entry.key);
          node(entry.value);
        }
        yaml_mapping_end_event_initialize(&e);
        emit(e);
        return;
      }
    }
  }

  yaml_emitter_t emitter_{};
  std::string out_;
};

}  // namespace

// Reads the text as if it stood unquoted in a file: "010" gives 8 and "" gives null. Throws
// YamlError for "<<" and "=".
ConfigValue resolve_plain_scalar(std::string_view text) { return construct_scalar(implicit_tag(text), text); }

ConfigValue parse_yaml(std::string_view text) {
  // One Reader per call, so anchors and the node count never carry over to another text.
  Reader reader(text);
  return reader.document();
}

std::string emit_yaml(const ConfigValue& value, std::string_view line_break) {
  Writer writer(line_break);
  return writer.document(value);
}

}  // namespace sg::core
