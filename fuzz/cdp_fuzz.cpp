// Fuzzes the decoder of DevTools protocol messages with arbitrary bytes as a
// message, and looks at a decoded reply the way the client does (id, error,
// result). Never a crash, a hang or a leak; what decodes must also encode
// again and decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/browser/cdp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  json message = sg::core::parse_cdp_message(raw);
  if (message.is_discarded()) return 0;
  if (message.is_object()) {
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) (void)id->get<long long>();
    if (auto error = message.find("error"); error != message.end())
      (void)error->dump(-1, ' ', false, json::error_handler_t::replace);
    if (auto result = message.find("result"); result != message.end() && result->is_object()) {
      if (auto inner = result->find("result"); inner != result->end() && inner->is_object()) {
        if (auto value = inner->find("value"); value != inner->end() && value->is_string())
          (void)value->get<std::string>();
      }
    }
  }
  const std::string encoded = message.dump(-1, ' ', false, json::error_handler_t::strict);
  const json again = json::parse(encoded, nullptr, false);
  if (again.is_discarded() || again != message) std::abort();
  return 0;
}
