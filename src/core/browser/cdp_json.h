// Reading the JSON that a DevTools endpoint sends: the replies of target
// discovery and every WebSocket message. The endpoint on the debugging port
// is only trusted to be a browser, so a reply is read within limits of
// nesting and of memory, and what goes beyond them is refused and named,
// never a crash, a deep recursion or an exhausted heap.
//
// Cost: the parsed value of an N-byte reply may take at most 2N bytes plus
// one mebibyte (so that small replies never count), and a repaired copy of
// the text (below) at most N more; with the reply itself that keeps a reply
// under four times its size. Parsing is iterative, whatever the nesting.
#ifndef SG_CORE_BROWSER_CDP_JSON_H_
#define SG_CORE_BROWSER_CDP_JSON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/config.h"

namespace sg::core {

enum class JsonFault {
  none,
  not_json,   // no JSON text at all
  too_deep,   // nested deeper than allowed
  too_large,  // its parsed form would take more memory than allowed
};

struct DecodedJson {
  nlohmann::json value;  // discarded unless fault is none
  JsonFault fault = JsonFault::none;
  // The fault as the user reads it, e.g. "回复嵌套过深（超过 256 层）";
  // empty without a fault.
  std::string error;
};

// Parses `raw` as one JSON value. Page text can carry lone UTF-16 surrogate
// escapes or invalid UTF-8, which a strict reader refuses: such text is read
// with those replaced by U+FFFD. Nesting of arrays and objects deeper than
// `max_depth` is too_deep; a value that would outgrow the memory allowed
// (see above) is too_large.
DecodedJson decode_cdp_json(std::string_view raw, std::size_t max_depth = CDP_JSON_MAX_DEPTH);

// decode_cdp_json with the usual depth; discarded (is_discarded()) on any
// fault.
nlohmann::json parse_cdp_message(std::string_view raw);

// Appends the decoded content of a JSON string (the text between its quotes)
// to `out`. Lone surrogate escapes become U+FFFD. False when `in` is not such
// content (an unescaped quote, a broken escape).
bool decode_json_string(std::string_view in, std::string& out);

// A byte count as shown in messages: "64 MiB" for whole mebibytes, else
// "4096 字节".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace sg::core

#endif  // SG_CORE_BROWSER_CDP_JSON_H_
