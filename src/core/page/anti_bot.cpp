#include "core/page/anti_bot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <vector>

#if defined(_WIN32)
#include <io.h>

#include <iostream>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "core/base/config.h"
#include "core/page/hooks.h"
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
    url.push_back({Regex(LOGIN_PAGE_PATH_RE().pattern(), ci), "被要求登录（跳转登录页）"});
    if (!m.security_host.empty()) url.push_back({Regex(Regex::escape(m.security_host), ci), "风控域名"});

    strong.push_back({Regex("slide\\s*(to\\s*)?(unlock|verify)", ci), "滑块验证"});
    strong.push_back({Regex("verify\\s*(you\\s*are\\s*)?(a\\s*)?(human|robot)", ci), "人机验证"});
    strong.push_back({Regex("请输入验证码|请完成验证|滑动验证|安全验证|拼图验证", ci), "中文验证页"});
    strong.push_back({Regex("\\bcaptcha\\b", ci), "captcha"});
    strong.push_back({Regex("captcha\\s*page", ci), "captcha 中间页"});
    if (!m.security_host.empty())
      strong.push_back({Regex(first_two_labels(m.security_host), ci), "风控域名"});

    weak.push_back({Regex("/punish|punish\\?|punishPage|isPunish[\"']?\\s*[:=]\\s*true", ci),
                    "风控中间页"});
    weak.push_back({Regex("access\\s*denied|forbidden|too\\s*many\\s*requests|请求过于频繁", ci),
                    "访问被拒/限流"});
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

std::optional<BlockHit> first_hit(std::span<const Rule> list, std::string_view subject,
                                  std::string_view source) {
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

const std::string& LOGIN_PAGE_HOST() { return market().login_host; }

const Regex& LOGIN_PAGE_PATH_RE() {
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
      return BlockHit{"页面内容异常（长度 " + std::to_string(length) + "）", "", "",
                      std::string(SOURCE_LENGTH)};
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

namespace {

const std::string kRule(68, '=');

// Console lines go out at once: a person is waiting to read them.
void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// One line of standard input without its line break; nullopt when the input
// ended before any character (a last line without a break is still a line).
// Looks at the interrupt flag while it waits, so Ctrl+C ends the prompt.
std::optional<std::string> read_console_line() {
  std::string line;
#if defined(_WIN32)
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  check_interrupt();
  if (!got && line.empty()) return std::nullopt;
  return line;
#else
  for (;;) {
    check_interrupt();
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(INTERRUPT_POLL_SECONDS * 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input, or a terminal that went away (EIO)
    if (c == '\n') return line;
    line.push_back(c);
  }
  if (line.empty()) return std::nullopt;
  return line;
#endif
}

std::string whole_seconds(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  return buf;
}

}  // namespace

bool is_interactive() {
#if defined(_WIN32)
  return _isatty(_fileno(stdin)) != 0;
#else
  return ::isatty(STDIN_FILENO) == 1;
#endif
}

void wait_for_human(const std::string& reason, const std::string& url, const std::string& on_block,
                    double wait_seconds) {
  // Looked up at every block, so that registering or clearing a handler
  // takes effect at the next one.
  const std::shared_ptr<BlockHandler> handler = get_block_handler();
  if (!handler) {
    terminal_wait(reason, url, on_block, wait_seconds);
    return;
  }
  const std::string action = handler->on_block(reason, url);
  if (action == BLOCK_ACTION_RETRY) return;
  if (action == BLOCK_ACTION_QUIT) throw user_gave_up(reason);
  throw BlockAbort(reason, url);
}

void terminal_wait(const std::string& reason, const std::string& url, const std::string& on_block,
                   double wait_seconds) {
  say("");
  say(kRule);
  say("  ⚠ 检测到反爬拦截：" + reason);
  if (!url.empty()) say("  当前页面：" + url);

  if (on_block == "ask" && is_interactive()) {
    say("  请在已打开的 Chrome 窗口中手动完成验证（滑块 / 验证码 / 登录）。");
    say("  处理完成后回到本终端，按回车继续采集。");
    say("  （直接回车 = 重试当前页；输入 q 回车 = 放弃）");
    say(kRule);
    prompt("  >>> ");
    if (const auto answer = read_console_line()) {
      if (text::to_lower_ascii(text::strip(*answer)) == "q") throw user_gave_up(reason);
      return;
    }
    say("");  // the prompt line is still open
    say("  终端无输入，转入无人值守策略。");
  } else if (on_block == "wait") {
    say("  >>> 请在弹出的 Chrome 窗口里完成滑动验证 <<<");
    say("  脚本会每轮等 " + whole_seconds(wait_seconds) + "s 后自动重新检查，");
    say("  验证一通过就自动继续采集，不用管这个黑窗口。");
    say("  （想立即终止请按 Ctrl+C）");
    say(kRule);
    sleep_with_progress(wait_seconds);
    return;
  }

  say("  无人值守模式（--on-block abort）：终止整轮采集。");
  say("  原因：继续翻页会带着风控持续请求，可能连累账号与 IP。");
  say("  处理建议：人工在浏览器里过掉验证后，重新运行即可断点续采。");
  say(kRule);
  throw BlockAbort(reason, url);
}

void sleep_with_progress(double seconds, double slice) {
  if (!(seconds > 0)) return;
  if (!(slice > 0)) slice = 15.0;
  double left = seconds;
  while (left > 0) {
    const double step = std::min(slice, left);
    interruptible_sleep(step);
    left -= step;
    say("  ...等待中");
  }
}

}  // namespace sg::core
