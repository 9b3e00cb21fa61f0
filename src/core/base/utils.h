// Small shared text and link helpers. None of them throws on bad input: null,
// empty or malformed input gives the empty text, false or the default number.
// A missing value is passed as the empty text: every function treats it alike.
#ifndef SG_CORE_BASE_UTILS_H_
#define SG_CORE_BASE_UTILS_H_

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace sg::core {

// Every run of Unicode white space becomes one blank; ends trimmed.
std::string normalize_ws(std::string_view text);

// Every white-space character removed (U+3000 included).
std::string compact(std::string_view text);

// Every full-width "＞" (U+FF1E) becomes ">".
std::string to_halfwidth_gt(std::string_view text);

// The single decision whether a shipping text means free shipping ("Free
// Shipping", "免邮", "包邮", but not "不包邮").
bool is_free_shipping_text(std::string_view text);

// A uniform number of seconds from the closed range (bounds swapped when
// reversed): the one draw of every page delay.
double draw_delay(std::pair<double, double> delay_range);

// draw_delay, slept when it is above zero; returns the seconds drawn.
double random_delay(std::pair<double, double> delay_range);

// Local time `t` in strftime's `format` (at most 63 bytes of result).
std::string format_local(std::time_t t, std::string_view format);

// Local time as "%Y-%m-%d %H:%M:%S".
std::string now_iso();

// normalize_ws, then at most `limit` characters: longer texts keep limit - 1
// characters and end in "…".
std::string truncate(std::string_view text, int limit = 60);

// Scheme, host and path of a link; query, fragment and ";params" dropped.
// "//host/..." gets "https:"; a link without host keeps only its path; a
// malformed link gives the empty text.
std::string canonical_link(std::string_view url);

// A decimal integer with optional sign (blanks around allowed), else `def`.
long long safe_int(std::string_view text, long long def = 0);

}  // namespace sg::core

#endif  // SG_CORE_BASE_UTILS_H_
