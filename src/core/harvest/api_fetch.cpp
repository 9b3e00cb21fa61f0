/*
 * Prepares the parts of a signed request, the token cut from a cookie and an MD5 over the joined
 * fields, while the fetch itself only logs and returns nothing.
 */
#include "core/harvest/api_fetch.h"

#include "core/base/config.h"
#include "core/base/logging.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/browser/platform.h"

namespace sg::core {

const std::string& default_app_key() { return market().app_key; }

std::optional<std::vector<Product>> try_fetch_page_via_api(const std::string& page_url, CdpBrowser*, double) {
  get_logger("api_fetch")->debug("接口直取尚未实现，回落 DOM 解析：{}", page_url);
  return std::nullopt;
}

std::string extract_m_h5_token(std::string_view cookie) {
  static const Regex kTokenRe("_m_h5_tk=([^;]+)");
  if (cookie.empty()) return "";
  auto m = kTokenRe.search(cookie);
  if (!m) return "";
  std::string_view value = m->group(1);
  // With "_m_h5_tk=abc_123; x=1" the group is "abc_123" and the result "abc"; a value without an
  // underscore is kept whole.
  if (auto underscore = value.find('_'); underscore != std::string_view::npos) {
    value = value.substr(0, underscore);
  }
  return std::string(text::strip(value));
}

std::string compute_sign(std::string_view token, long long timestamp_ms, std::string_view data,
                         std::string_view app_key) {
  std::string message;
  // The 24 extra bytes cover three separators and the longest 64-bit number, 20 characters with
  // its sign.
  message.reserve(token.size() + app_key.size() + data.size() + 24);
  message.append(token).append("&").append(std::to_string(timestamp_ms)).append("&");
  message.append(app_key).append("&").append(data);

  return platform::md5_hex(message);
}

}  // namespace sg::core
