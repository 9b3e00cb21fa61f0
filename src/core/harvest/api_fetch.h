// The direct-API hook: the place where a listing page's products would be
// fetched from the marketplace's own list API instead of being parsed out of
// the rendered HTML. The fetch itself is not built: try_fetch_page_via_api
// always answers "not available" and the crawler parses the HTML. The request
// signing the API needs is ready, so that a working fetch can be added
// without touching the crawler.
#ifndef SG_CORE_HARVEST_API_FETCH_H_
#define SG_CORE_HARVEST_API_FETCH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/product.h"

namespace sg::core {

class CdpBrowser;

// The application key of the marketplace's H5 API (eight decimal digits), a
// setting (market().app_key, environment STOREGLEAN_APP_KEY).
const std::string& default_app_key();

// The products of one listing page from the marketplace's API, or nothing when
// the API is not available or fails (the caller then parses the HTML). A fetch
// would run inside `browser`'s page, so that cookies, user agent and referrer
// are the browser's own. Today it always gives nothing.
std::optional<std::vector<Product>> try_fetch_page_via_api(const std::string& page_url, CdpBrowser* browser = nullptr,
                                                           double timeout = 10.0);

// The API token of a cookie header text: the value of its first "_m_h5_tk"
// entry (up to the next ";"), cut before its first "_", trimmed. Empty when
// the text is empty or holds no such entry.
std::string extract_m_h5_token(std::string_view cookie);

// The request signature: MD5, as 32 lower-case hex digits, of
// "{token}&{timestamp_ms}&{app_key}&{data}".
std::string compute_sign(std::string_view token, long long timestamp_ms, std::string_view data,
                         std::string_view app_key = default_app_key());

}  // namespace sg::core

#endif  // SG_CORE_HARVEST_API_FETCH_H_
