// Block detection: recognises pages that are not the expected listing (captcha
// and slider challenges, the risk-control interstitial, login redirects,
// access denials and rate limits, pages too short to be real) and reports
// what hit and where. Detection is pure and runs on any thread.
//
// A blocked page is never forced: the caller hands it to a person. BlockAbort
// ends the whole harvest run when a block cannot be resolved.
#ifndef SG_CORE_PAGE_ANTI_BOT_H_
#define SG_CORE_PAGE_ANTI_BOT_H_

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/regex.h"

namespace sg::core {

// ---- Detection ---------------------------------------------------------------------

inline constexpr std::size_t MIN_HTML_LENGTH = 2000;   // characters
inline constexpr std::size_t TEXT_SCAN_LIMIT = 60000;  // characters of HTML searched
inline constexpr std::size_t SNIPPET_RADIUS = 40;      // characters each side of a hit

inline constexpr std::string_view SOURCE_LENGTH = "页面长度";
inline constexpr std::string_view SOURCE_URL = "URL";
inline constexpr std::string_view SOURCE_STRONG_TEXT = "正文强信号";
inline constexpr std::string_view SOURCE_WEAK_TEXT = "正文弱信号（页面无商品特征）";

// The evidence of one detection.
struct BlockHit {
  std::string reason;   // label of the rule that hit
  std::string pattern;  // source of the pattern that hit; empty for the length rule
  std::string snippet;  // text around the hit, white space collapsed
  std::string source;   // which check hit (SOURCE_*)

  // "reason | 命中='pattern' | 上下文=…snippet… | 来源=source", the parts
  // after the reason only when present.
  std::string describe() const;

  bool operator==(const BlockHit&) const = default;
};

// The marketplace's login host (lower case), from the settings.
const std::string& login_page_host();
// Paths of the login pages: a URL is on the login page when its host is
// login_page_host() or its path matches this.
const Regex& login_page_path_re();

// The first hit of the checks, cheapest first (length, URL, strong text,
// weak text on pages without product features); nullopt for a normal page.
std::optional<BlockHit> detect_block_detail(std::string_view html, std::string_view url = "");
// The hit's reason, or nullopt.
std::optional<std::string> detect_block(std::string_view html, std::string_view url = "");

// ---- Ending a run ------------------------------------------------------------------------

// Ends the whole harvest run: the site applies risk control and further
// requests would only make it worse.
class BlockAbort : public std::runtime_error {
 public:
  explicit BlockAbort(std::string reason, std::string url = "");
  const std::string& reason() const { return reason_; }
  const std::string& url() const { return url_; }

 private:
  std::string reason_;
  std::string url_;
};

// ---- Handing a block over to a person -------------------------------------------------

// The single entry for a blocked page. The registered block handler
// (block_hooks.h) decides: kRetry returns, kQuit throws the user interrupt
// "用户选择放弃（原因：{reason}）", kAbort throws BlockAbort. With no
// handler registered nobody can answer, and BlockAbort is thrown at once, as
// the unattended policy does. Returning means: read the page again and check
// it again.
void wait_for_human(const std::string& reason, const std::string& url = "");

}  // namespace sg::core

#endif  // SG_CORE_PAGE_ANTI_BOT_H_
