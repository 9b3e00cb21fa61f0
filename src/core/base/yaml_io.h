// YAML text to and from ConfigValue, over libyaml.
//
// Reading follows a YAML 1.1 safe loader: plain data only (mappings, lists,
// texts, numbers, booleans, no value, timestamps), merge keys ("<<") and
// aliases expanded, any other tag refused. Plain scalars are resolved by the
// YAML 1.1 rules: yes/no/on/off/true/false (three letter cases) are booleans,
// "", "~" and null are no value, 0x/0b/0-prefixed/sexagesimal integers,
// reals with a dot, ".inf", ".nan", and dates are timestamps. Quoted scalars
// are always text.
#ifndef SG_CORE_BASE_YAML_IO_H_
#define SG_CORE_BASE_YAML_IO_H_

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/config_value.h"

namespace sg::core {

// A document that cannot be read; what() is the reader's text, naming line
// and column (for example "while parsing a flow sequence\n  in \"<unicode
// string>\", line 1, column 8\nexpected ',' or ']', but got '<stream end>'\n
// ...").
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses exactly one document; a stream without one (empty, comments only)
// gives no value. The text must be valid UTF-8. Throws YamlError.
ConfigValue parse_yaml(std::string_view text);

// Block-style YAML of a value: keys in their order, two blanks of indentation,
// list items as "- " at their key's indentation, "[]" for an empty list, null,
// true/false, reals with a decimal place, non-ASCII text unescaped, texts that
// would read back as something else quoted. Lines end with `line_break`.
std::string emit_yaml(const ConfigValue& value, std::string_view line_break = "\n");

// What a plain scalar resolves to under the YAML 1.1 rules (no tags).
ConfigValue resolve_plain_scalar(std::string_view text);

}  // namespace sg::core

#endif  // SG_CORE_BASE_YAML_IO_H_
