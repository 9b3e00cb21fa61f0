// URL splitting and query encoding with the behaviour of the common web
// libraries (urlsplit / urlparse, parse_qsl, form-style urlencode), so that a
// URL taken apart and put back together comes out as it went in.
#ifndef SG_CORE_BASE_URL_H_
#define SG_CORE_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sg::core::url {

struct SplitUrl {
  std::string scheme;    // lower-cased; empty when the URL has none
  std::string netloc;    // exactly as written (user info, case and port kept)
  std::string path;      // without ";params" when split with params
  std::string params;    // text after the ";" of the last path segment
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

// Splits a URL into its parts. Tabs and line breaks are removed first, leading
// control characters and blanks are dropped. Returns nullopt for a malformed
// bracketed host ("[" without "]", or a bracketed part that is no IPv6 address).
// `with_params` also cuts ";params" off the last path segment (http(s), ftp and
// scheme-less URLs only).
std::optional<SplitUrl> split(std::string_view url, bool with_params = false);

// The host of a netloc, lower-cased, without user info and port ("[::1]"
// keeps its brackets).
std::string hostname(std::string_view netloc);

// Puts the parts back together ("//" added before a netloc, ";" before params,
// "?" before a non-empty query, "#" before a non-empty fragment).
std::string unsplit(const SplitUrl& parts);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes a query ("+" as blank, %XX escapes, invalid UTF-8 replaced), split
// at "&". With `keep_blank`, "a=" and a bare "a" give ("a", ""); without, they
// are dropped.
QueryPairs parse_query(std::string_view query, bool keep_blank);

// Form encoding: letters, digits and "_.-~" kept, blank as "+", everything
// else percent-encoded as UTF-8 bytes (upper-case hex).
std::string quote_plus(std::string_view text);
// Percent-encoding that keeps "/" too, and encodes a blank as %20.
std::string quote(std::string_view text, std::string_view safe = "/");
std::string encode_query(const QueryPairs& pairs);

// Percent-decoding; `plus_as_space` also reads "+" as a blank.
std::string unquote(std::string_view text, bool plus_as_space = false);

}  // namespace sg::core::url

#endif  // SG_CORE_BASE_URL_H_
