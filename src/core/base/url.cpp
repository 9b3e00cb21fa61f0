/*
 * Takes URLs apart, joins them again, and converts percent escapes and query strings. split()
 * removes the scheme and host from the front, then the fragment and query from the back, and what
 * is left is the path; it leaves escapes as they are. unsplit() writes those fields back in order.
 * parse_query() separates the pairs before it unquotes them, and encode_query() goes the other way
 * through quote_plus() and quote().
 */
#include "core/base/url.h"

#include <algorithm>

#include "core/base/text.h"

namespace sg::core::url {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Schemes whose path may end in ";params"; the empty one stands for a URL without a scheme.
bool uses_params(std::string_view scheme) {
  static const char* kSchemes[] = {"",     "ftp",   "hdl", "prospero", "http", "imap", "https", "shttp",
                                   "rtsp", "rtspu", "sip", "sips",     "mms",  "sftp", "tel"};
  for (const char* s : kSchemes)
    if (scheme == s) return true;
  return false;
}

bool uses_netloc(std::string_view scheme) {
  static const char* kSchemes[] = {"",     "ftp",     "http",  "gopher", "nntp",    "telnet", "imap",
                                   "wais", "file",    "mms",   "https",  "shttp",   "snews",  "prospero",
                                   "rtsp", "rtspu",   "rsync", "svn",    "svn+ssh", "sftp",   "nfs",
                                   "git",  "git+ssh", "ws",    "wss"};
  for (const char* s : kSchemes)
    if (scheme == s) return true;
  return false;
}

// The part between "[" and "]" must be an IPv6 address (or an IPvFuture form).
bool valid_bracketed_host(std::string_view host) {
  if (host.empty()) return false;
  if (host[0] == 'v' || host[0] == 'V') {
    return host.size() > 3 && host.find('.') != std::string_view::npos;
  }
  // A zone after "%" is left out of the check: of "fe80::1%eth0" only "fe80::1" is tested.
  std::string_view addr = host.substr(0, host.find('%'));
  if (addr.find(':') == std::string_view::npos) return false;
  return std::all_of(addr.begin(), addr.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<SplitUrl> split(std::string_view input, bool with_params) {
  std::string url;
  url.reserve(input.size());
  // Tabs and line breaks are dropped wherever they stand, but blanks and other controls only at
  // the front.
  for (char c : input)
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
  std::size_t lead = 0;
  while (lead < url.size() && static_cast<unsigned char>(url[lead]) <= 0x20) ++lead;
  url.erase(0, lead);

  SplitUrl out;
  std::size_t colon = url.find(':');
  // A scheme begins with a letter, so "1:2" is all path. No "//" is needed: "example:80/x" gives
  // the scheme "example" and the path "80/x".
  if (colon != std::string::npos && colon > 0 && is_alpha(url[0]) &&
      std::all_of(url.begin(), url.begin() + static_cast<long>(colon), is_scheme_char)) {
    out.scheme = text::to_lower_ascii(url.substr(0, colon));
    url.erase(0, colon + 1);
  }
  if (url.compare(0, 2, "//") == 0) {
    std::size_t delim = url.find_first_of("/?#", 2);
    if (delim == std::string::npos) delim = url.size();
    out.netloc = url.substr(2, delim - 2);
    url.erase(0, delim);
    bool open = out.netloc.find('[') != std::string::npos;
    bool close = out.netloc.find(']') != std::string::npos;
    // One kind of bracket without the other makes the whole URL invalid.
    if (open != close) return std::nullopt;
    if (open) {
      std::size_t a = out.netloc.find('[');
      std::size_t b = out.netloc.find(']', a);
      // Both are there, but the closing one comes first.
      if (b == std::string::npos) return std::nullopt;
      if (!valid_bracketed_host(std::string_view(out.netloc).substr(a + 1, b - a - 1))) return std::nullopt;
    }
  }
  // The fragment must go before the query, because a "?" after "#" belongs to the fragment:
  // "a#b?c" has no query.
  std::size_t hash = url.find('#');
  if (hash != std::string::npos) {
    out.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  std::size_t q = url.find('?');
  if (q != std::string::npos) {
    out.query = url.substr(q + 1);
    url.erase(q);
  }
  if (with_params && uses_params(out.scheme) && url.find(';') != std::string::npos) {
    std::size_t slash = url.rfind('/');
    // Only the last path segment gives up its params: "/a;x/b;y" becomes the path "/a;x/b" and the
    // params "y".
    std::size_t semi = slash == std::string::npos ? url.find(';') : url.find(';', slash);
    if (semi != std::string::npos) {
      out.params = url.substr(semi + 1);
      url.erase(semi);
    }
  }
  out.path = std::move(url);
  return out;
}

std::string hostname(std::string_view netloc) {
  std::string host(netloc);
  // The last "@" ends the user part, so an earlier one belongs to it.
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // The colons of a bracketed address are not a port mark. "h:80" gives "h", while "[::1]:80"
  // gives "[::1]" with its brackets.
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host.erase(colon);
  else if (auto close = host.rfind(']'); close != std::string::npos) host.erase(close + 1);
  return text::to_lower_ascii(host);
}

std::string unsplit(const SplitUrl& p) {
  std::string path = p.path;
  if (!p.params.empty()) path += ";" + p.params;
  std::string out;
  if (!p.netloc.empty() || (!p.scheme.empty() && uses_netloc(p.scheme) && path.compare(0, 2, "//") != 0)) {
    // Without this slash a relative path would run into the host name.
    if (!path.empty() && path[0] != '/') path = "/" + path;
    path = "//" + p.netloc + path;
  }
  if (!p.scheme.empty()) out = p.scheme + ":";
  out += path;
  // Empty parts lose their mark, so "/a?" comes back from split() and unsplit() as "/a".
  if (!p.query.empty()) out += "?" + p.query;
  if (!p.fragment.empty()) out += "#" + p.fragment;
  return out;
}

std::string unquote(std::string_view s, bool plus_as_space) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only a literal plus becomes a blank; "%2B" still gives a plus.
    if (c == '+' && plus_as_space) {
      raw.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      // A "%" without two hex digits after it stays as it is.
      raw.push_back(c);
    }
  }
  // One character may span several escapes, such as "%E4%B8%AD", so UTF-8 is checked only once all
  // the bytes are together.
  return text::sanitize_utf8(raw);
}

QueryPairs parse_query(std::string_view query, bool keep_blank) {
  QueryPairs out;
  for (const std::string& piece : text::split(query, "&")) {
    if (piece.empty()) continue;
    // The first "=" divides, so "a=b=c" has the value "b=c".
    std::size_t eq = piece.find('=');
    std::string name, value;
    if (eq == std::string::npos) {
      if (!keep_blank) continue;
      name = piece;
    } else {
      name = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    if (value.empty() && !keep_blank) continue;
    // Unquoting comes last, so an escaped "&" or "=" cannot split a pair.
    out.emplace_back(unquote(name, true), unquote(value, true));
  }
  return out;
}

// Works byte by byte, so "中" becomes "%E4%B8%AD". Extra safe characters count only if they are
// ASCII.
std::string quote(std::string_view s, std::string_view safe) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '-' || c == '~' || (c < 0x80 && safe.find(ch) != std::string_view::npos);
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string quote_plus(std::string_view s) {
  std::string out;
  std::size_t start = 0;
  // Blanks become "+", the rest goes through quote() with nothing extra safe.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    // The end of the text closes the last run just as a blank does. A literal plus becomes "%2B",
    // so it stays distinct from a blank.
    if (i == s.size() || s[i] == ' ') {
      out += quote(s.substr(start, i - start), "");
      if (i < s.size()) out.push_back('+');
      start = i + 1;
    }
  }
  return out;
}

std::string encode_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Each pair writes at least "=", so the output is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    out += quote_plus(k);
    out.push_back('=');
    out += quote_plus(v);
  }
  return out;
}

}  // namespace sg::core::url
