#include "core/page/anti_bot.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/base/config.h"
#include "core/page/block_hooks.h"
#include "core/base/text.h"
#include "core/base/utils.h"

namespace sg::core {
namespace {

constexpr std::string_view kProductMarkers[] = {"card-out-wrapper", "XRcmd-ItemExposure", "/item/"};

struct Rule {
  Regex re;
  std::string reason;
};

// "a.b.c" -> "a.b", as a pattern with the dots escaped.
std::string first_two_labels(std::string_view host) {
  std::vector<std::string> labels = text::split(host, ".");
  if (labels.size() > 2) labels.resize(2);
  return Regex::escape(text::join(labels, "."));
}

struct Rules {
  std::vector<Rule> url;
  std::vector<Rule> strong;
  std::vector<Rule> weak;

  Rules() {
    const MarketSettings& m = market();
    constexpr unsigned ci = Regex::kCaseless;
    // The slider challenge is served under the page's own URL followed by
    // this path.
    url.push_back({Regex("/_____tmd_____/punish", ci), "风控中间页"});
    url.push_back({Regex("/captcha", ci), "captcha 页面"});
    // An empty host would match every URL: without one the rule is left out.
    if (!m.login_host.empty()) url.push_back({Regex(first_two_labels(m.login_host), ci), "被要求登录"});
    url.push_back({Regex(login_page_path_re().pattern(), ci), "被要求登录（跳转登录页）"});
    if (!m.security_host.empty()) url.push_back({Regex(Regex::escape(m.security_host), ci), "风控域名"});

    strong.push_back({Regex("slide\\s*(to\\s*)?(unlock|verify)", ci), "滑块验证"});
    strong.push_back({Regex("verify\\s*(you\\s*are\\s*)?(a\\s*)?(human|robot)", ci), "人机验证"});
    strong.push_back({Regex("请输入验证码|请完成验证|滑动验证|安全验证|拼图验证", ci), "中文验证页"});
    strong.push_back({Regex("\\bcaptcha\\b", ci), "captcha"});
    strong.push_back({Regex("captcha\\s*page", ci), "captcha 中间页"});
    if (!m.security_host.empty()) strong.push_back({Regex(first_two_labels(m.security_host), ci), "风控域名"});

    weak.push_back({Regex("/punish|punish\\?|punishPage|isPunish[\"']?\\s*[:=]\\s*true", ci), "风控中间页"});
    weak.push_back({Regex("access\\s*denied|forbidden|too\\s*many\\s*requests|请求过于频繁", ci), "访问被拒/限流"});
  }
};

const Rules& rules() {
  static const Rules r;
  return r;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset `n` characters before / after `pos`, clamped to the text.
std::size_t back_chars(std::string_view s, std::size_t pos, std::size_t n) {
  while (n > 0 && pos > 0) {
    --pos;
    while (pos > 0 && is_continuation(s[pos])) --pos;
    --n;
  }
  return pos;
}

std::size_t forward_chars(std::string_view s, std::size_t pos, std::size_t n) {
  while (n > 0 && pos < s.size()) {
    ++pos;
    while (pos < s.size() && is_continuation(s[pos])) ++pos;
    --n;
  }
  return pos;
}

std::string snippet_around(std::string_view s, std::size_t start, std::size_t end) {
  std::size_t from = back_chars(s, start, SNIPPET_RADIUS);
  std::size_t to = forward_chars(s, end, SNIPPET_RADIUS);
  return normalize_ws(s.substr(from, to - from));
}

std::optional<BlockHit> first_hit(std::span<const Rule> list, std::string_view subject, std::string_view source) {
  for (const Rule& rule : list) {
    if (auto m = rule.re.search(subject)) {
      return BlockHit{rule.reason, rule.re.pattern(), snippet_around(subject, m->start(), m->end()),
                      std::string(source)};
    }
  }
  return std::nullopt;
}

// Quoted literal: single quotes, backslashes doubled, quotes escaped.
std::string quote_pattern(std::string_view p) {
  std::string out = "'";
  for (char c : p) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::string BlockHit::describe() const {
  std::string out = reason;
  if (!pattern.empty()) out += " | 命中=" + quote_pattern(pattern);
  if (!snippet.empty()) out += " | 上下文=…" + snippet + "…";
  if (!source.empty()) out += " | 来源=" + source;
  return out;
}

const std::string& login_page_host() { return market().login_host; }

const Regex& login_page_path_re() {
  static const Regex re("/p/ug-login-page/login|/user/seller/login|login\\.html", Regex::kCaseless);
  return re;
}

std::optional<BlockHit> detect_block_detail(std::string_view html, std::string_view url) {
  bool has_products = false;
  for (std::string_view marker : kProductMarkers)
    has_products = has_products || html.find(marker) != std::string_view::npos;

  // At least one character per four bytes: only short texts need counting.
  if (html.empty() || (!has_products && html.size() < 4 * MIN_HTML_LENGTH)) {
    std::size_t length = text::length(html);
    if (length < MIN_HTML_LENGTH) {
      return BlockHit{"页面内容异常（长度 " + std::to_string(length) + "）", "", "", std::string(SOURCE_LENGTH)};
    }
  }

  const Rules& r = rules();
  if (auto hit = first_hit(r.url, url, SOURCE_URL)) return hit;

  std::string_view head = html.substr(0, text::byte_offset(html, TEXT_SCAN_LIMIT));
  if (auto hit = first_hit(r.strong, head, SOURCE_STRONG_TEXT)) return hit;
  if (has_products) return std::nullopt;
  if (auto hit = first_hit(r.weak, head, SOURCE_WEAK_TEXT)) return hit;
  if (head.size() < html.size()) {
    // Risk-control challenges put their markers after a hundred thousand
    // characters of styles and scripts: beyond the limit a page without
    // product features is searched for the slider (the first strong rule)
    // and the risk-control page (the first weak rule) only, since other words
    // deep in a real listing's scripts ("captcha", "forbidden") must not end
    // a run. The whole page is searched, so that a marker across the limit
    // is found too.
    if (auto hit = first_hit(std::span(r.strong).first(1), html, SOURCE_STRONG_TEXT)) return hit;
    if (auto hit = first_hit(std::span(r.weak).first(1), html, SOURCE_WEAK_TEXT)) return hit;
  }
  return std::nullopt;
}

std::optional<std::string> detect_block(std::string_view html, std::string_view url) {
  auto hit = detect_block_detail(html, url);
  if (!hit) return std::nullopt;
  return hit->reason;
}

BlockAbort::BlockAbort(std::string reason, std::string url)
    : std::runtime_error("反爬拦截未解决：" + reason + (url.empty() ? "" : "（页面：" + url + "）")),
      reason_(std::move(reason)),
      url_(std::move(url)) {}

// ---- Handing a block over to a person -------------------------------------------------

void wait_for_human(const std::string& reason, const std::string& url) {
  // Looked up at every block, so that registering or clearing a handler
  // takes effect at the next one. Without one nobody can answer: the run
  // ends, as the unattended policy has it.
  const std::shared_ptr<BlockHandler> handler = get_block_handler();
  switch (handler ? handler->on_block(reason, url) : BlockAction::kAbort) {
    case BlockAction::kRetry:
      return;
    case BlockAction::kQuit:
      throw user_gave_up(reason);
    case BlockAction::kAbort:
      break;
  }
  throw BlockAbort(reason, url);
}

}  // namespace sg::core
