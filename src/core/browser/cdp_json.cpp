#include "core/browser/cdp_json.h"

#include <utility>
#include <vector>

#include "core/base/text.h"

namespace sg::core {

using json = nlohmann::json;

namespace {

// What a parsed value costs on the heap, as libstdc++ and nlohmann::json lay
// it out on a 64-bit system, each allocation rounded up to its malloc chunk.
// Estimated from above: the limit must hold whatever the shape of the reply.
constexpr std::size_t kArrayBytes = 32;         // the vector of an array
constexpr std::size_t kArrayElementBytes = 32;  // one 16-byte slot; growth by doubling leaves up to half unused
constexpr std::size_t kObjectBytes = 64;        // the map of an object
constexpr std::size_t kMemberBytes = 96;        // one map node: links, key and value
constexpr std::size_t kStringBytes = 48;        // the string object of a string value
// A text that fits in the string object itself costs nothing more.
std::size_t text_bytes(std::size_t n) { return n <= 15 ? 0 : n + 1 + 16; }
// Room that every reply gets, so that small replies are never refused.
constexpr std::size_t kSlackBytes = 1u << 20;

// Builds the value from the parser's events, iteratively, counting what it
// costs. Any fault stops the parser at once.
class Builder {
 public:
  Builder(std::size_t max_depth, std::size_t budget) : max_depth_(max_depth), budget_(budget) {}

  bool null() { return put(json(nullptr), 0); }
  bool boolean(bool v) { return put(json(v), 0); }
  bool number_integer(json::number_integer_t v) { return put(json(v), 0); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v), 0); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v), 0); }
  bool string(json::string_t& v) {
    const std::size_t cost = kStringBytes + text_bytes(v.size());
    return put(json(std::move(v)), cost);
  }
  bool binary(json::binary_t&) { return false; }  // never in JSON text
  bool start_object(std::size_t) { return open(json::value_t::object, kObjectBytes); }
  bool key(json::string_t& k) {
    if (!charge(text_bytes(k.size()))) return false;
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array, kArrayBytes); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (fault_ == JsonFault::none) fault_ = JsonFault::not_json;
    return false;
  }

  JsonFault fault() const { return fault_; }
  json take() { return std::move(root_); }

 private:
  bool charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ <= budget_) return true;
    fault_ = JsonFault::too_large;
    return false;
  }

  // Places `v` in the container being filled (or as the whole value) and
  // returns where it now lives.
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // A repeated key keeps its last value, as a plain parse does.
    json& slot = parent[std::move(key_)];
    slot = std::move(v);
    return &slot;
  }

  std::size_t slot_bytes() const {
    if (stack_.empty()) return 0;
    return stack_.back()->is_array() ? kArrayElementBytes : kMemberBytes;
  }

  bool put(json&& v, std::size_t cost) {
    if (!charge(cost + slot_bytes())) return false;
    place(std::move(v));
    return true;
  }

  bool open(json::value_t kind, std::size_t cost) {
    if (stack_.size() >= max_depth_) {
      fault_ = JsonFault::too_deep;
      return false;
    }
    if (!charge(cost + slot_bytes())) return false;
    stack_.push_back(place(json(kind)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const std::size_t max_depth_;
  const std::size_t budget_;
  std::size_t used_ = 0;
  JsonFault fault_ = JsonFault::none;
  json root_;
  std::vector<json*> stack_;  // the open containers, innermost last
  std::string key_;
};

// The value of four hex digits at `at`, or -1.
int hex4_at(const char* at, const char* end) {
  if (end - at < 4) return -1;
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = at[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// Chromium writes "\uD83C" for a surrogate that has no partner; a strict JSON
// reader refuses it. Every such escape becomes "\ufffd" (of the same length,
// so in place); pairs stay.
void replace_lone_surrogates(std::string& s) {
  const char* const end = s.data() + s.size();
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t bs = s.find('\\', i);
    if (bs == std::string::npos || bs + 1 >= s.size()) break;
    if (s[bs + 1] != 'u') {
      i = bs + 2;  // any other escape, "\\" included
      continue;
    }
    const int unit = hex4_at(s.data() + bs + 2, end);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && bs + 7 < s.size() && s[bs + 6] == '\\' && s[bs + 7] == 'u') {
      const int next = hex4_at(s.data() + bs + 8, end);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i = bs + 12;
        continue;
      }
    }
    if (high || low) {
      s.replace(bs + 2, 4, "fffd");
      i = bs + 6;
    } else {
      i = bs + 2;
    }
  }
}

DecodedJson parse_within(std::string_view text, std::size_t max_depth, std::size_t budget) {
  Builder builder(max_depth, budget);
  DecodedJson out;
  if (json::sax_parse(text.begin(), text.end(), &builder)) {
    out.value = builder.take();
  } else {
    out.value = json(json::value_t::discarded);
    out.fault = builder.fault() == JsonFault::none ? JsonFault::not_json : builder.fault();
  }
  return out;
}

}  // namespace

DecodedJson decode_cdp_json(std::string_view raw, std::size_t max_depth) {
  const std::size_t budget = 2 * raw.size() + kSlackBytes;
  DecodedJson out = parse_within(raw, max_depth, budget);
  if (out.fault == JsonFault::not_json) {
    // Repaired text costs what it adds to the reply's own size.
    std::string repaired = text::is_valid_utf8(raw) ? std::string(raw) : text::sanitize_utf8(raw);
    const std::size_t growth = repaired.size() - raw.size();
    replace_lone_surrogates(repaired);
    out = growth < budget ? parse_within(repaired, max_depth, budget - growth)
                          : DecodedJson{json(json::value_t::discarded), JsonFault::too_large, {}};
  }
  switch (out.fault) {
    case JsonFault::none:
      break;
    case JsonFault::not_json:
      out.error = "回复不是有效的 JSON";
      break;
    case JsonFault::too_deep:
      out.error = "回复嵌套过深（超过 " + std::to_string(max_depth) + " 层）";
      break;
    case JsonFault::too_large:
      out.error = "回复过大（JSON 共 " + byte_size_text(raw.size()) + "，展开后超出内存上限）";
      break;
  }
  return out;
}

json parse_cdp_message(std::string_view raw) { return decode_cdp_json(raw).value; }

bool decode_json_string(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  const char* p = in.data();
  const char* const end = p + in.size();
  auto hex4 = [&](const char* at) { return hex4_at(at, end); };
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '\\' && *p != '"') ++p;
    out.append(run, p);
    if (p == end) break;
    if (*p == '"' || end - p < 2) return false;
    const char kind = p[1];
    p += 2;
    switch (kind) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        int unit = hex4(p);
        if (unit < 0) return false;
        p += 4;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            p += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          cp = 0xFFFD;
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = 1u << 20;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " 字节";
}

}  // namespace sg::core
