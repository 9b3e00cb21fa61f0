/*
 * Checks how a page's address, length and text are turned into a block reason, or into none. The
 * address is judged first, then strong signals in the text, then weak ones that count only when
 * the page shows no product features; a short page without such features is a hit of its own. The
 * text scan ends at 60,000 characters, past which certain markers are still sought on pages
 * without products. The fixtures are therefore built to exact character counts, and small changes
 * to them can move a case to another rule.
 */
#include "core/page/anti_bot.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace sg::core {
namespace {

// `n` Chinese characters (three bytes each): lengths and radii count characters.
std::string han(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "汽";
  return s;
}

// The 3000 characters lift both fixtures over the 2000 limit of the length rule. This one also has
// product features, so weak signals do not apply to it; kPlain has none, so they do.
const std::string kListing =
    "<html><body><div class=\"card-out-wrapper\"><a href=\"/item/1.html\">x</a></div>" + han(3000) + "</body></html>";
const std::string kPlain = "<html><body><p>" + han(3000) + "</p></body></html>";
const std::string kStoreUrl = "https://www.aliexpress.com/store/1101/pages/all-items.html";

TEST(DetectBlock, LengthRuleCountsCharacters) {
  auto empty = detect_block_detail("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (BlockHit{"页面内容异常（长度 0）", "", "", "页面长度"}));

  std::string short_page = "<p>" + han(1500 - 7) + "</p>";  // 1500 characters, 4486 bytes
  // The page has 4486 bytes, well over 2000, so a rule that counted bytes would let it pass.
  ASSERT_EQ(text::length(short_page), 1500u);
  EXPECT_EQ(detect_block(short_page).value_or(""), "页面内容异常（长度 1500）");
  EXPECT_FALSE(detect_block("<p>/item/" + han(1500 - 13) + "</p>"));  // product features pass
  EXPECT_FALSE(detect_block(han(2000)));
  // The limit itself passes: 2000 characters are no hit, 1999 are.
  EXPECT_EQ(detect_block(han(1999)).value_or(""), "页面内容异常（长度 1999）");
}

TEST(DetectBlock, RulesInOrder) {
  struct Case {
    std::string html;
    std::string url;
    const char* reason;  // nullptr: no hit
    const char* source;
  };
  // Each row is built so that one rule decides. In the script row the hit comes from the variable
  // captcha, since loadCaptcha has no word boundary before its second half. "Access Denied"
  // appears with both fixtures to show that product features switch the weak signals off.
  const Case cases[] = {
      {kListing, kStoreUrl, nullptr, ""},
      {kListing, "https://www.aliexpress.com/captcha/verify?x=1", "captcha 页面", "URL"},
      {kPlain, "https://login.aliexpress.com/user/login", "被要求登录", "URL"},
      {kPlain, "https://www.aliexpress.com/user/seller/login?x=1", "被要求登录（跳转登录页）", "URL"},
      {kPlain, "https://Sec.AliExpress.com/punish", "风控域名", "URL"},
      {kListing + "<script>loadCaptcha(); var captcha = 1;</script>", kStoreUrl, "captcha", "正文强信号"},
      {"<p>Please slide to verify</p>" + kListing, kStoreUrl, "滑块验证", "正文强信号"},
      {"<p>Verify you are human</p>" + kListing, kStoreUrl, "人机验证", "正文强信号"},
      {"<p>请完成验证</p>" + kListing, kStoreUrl, "中文验证页", "正文强信号"},
      {"<p>recaptcha page</p>" + kListing, kStoreUrl, "captcha 中间页", "正文强信号"},
      {"<iframe src='https://sec.aliexpress.com/x'></iframe>" + kListing, kStoreUrl, "风控域名", "正文强信号"},
      {"<h1>Access  Denied</h1>" + kPlain, kStoreUrl, "访问被拒/限流", "正文弱信号（页面无商品特征）"},
      {"<h1>Access Denied</h1>" + kListing, kStoreUrl, nullptr, ""},
      {"<script>var d = {\"isPunish\" : true}</script>" + kPlain, kStoreUrl, "风控中间页",
       "正文弱信号（页面无商品特征）"},
      {"<p>请求过于频繁</p>" + kPlain, kStoreUrl, "访问被拒/限流", "正文弱信号（页面无商品特征）"},
  };
  for (const Case& c : cases) {
    auto hit = detect_block_detail(c.html, c.url);
    if (!c.reason) {
      EXPECT_FALSE(hit) << hit->describe();
      continue;
    }
    // An assertion, because the lines below dereference the hit; a miss ends the test at that row.
    ASSERT_TRUE(hit) << c.reason;
    EXPECT_EQ(hit->reason, c.reason);
    EXPECT_EQ(hit->source, c.source) << c.reason;
  }
  // Only the two login reasons mention a login.
  EXPECT_NE(detect_block(kPlain, "https://www.aliexpress.com/user/seller/login")->find("登录"), std::string::npos);
}

TEST(DetectBlock, TextScanStopsAt60000Characters) {
  // The "/item/" is a product feature: it keeps the search past the limit switched off, so that
  // only the ordinary scan can find the word.
  const std::string prefix = "<html><body><p>/item/";  // 21 characters
  // Han characters are word characters: a blank gives the word its boundary.
  auto page_with_captcha_at = [&](std::size_t at) { return prefix + han(at - 22) + " captcha</p></body></html>"; };
  // The prefix (21), the filler (at - 22) and one blank put the word at offset `at`. Starting at
  // 59993, its seven letters fill offsets up to 59999 and are just inside; starting at 59997, only
  // "cap" is left.
  EXPECT_EQ(detect_block(page_with_captcha_at(60000 - 7)).value_or(""), "captcha");  // ends at the limit
  EXPECT_FALSE(detect_block(page_with_captcha_at(60000 - 3)));                       // cut by the limit
  EXPECT_FALSE(detect_block(page_with_captcha_at(60000)));
}

// The shape of the marketplace's slider challenge ("Captcha Interception"):
// about 120,000 characters of inline styles and scripts, then the title and
// the markers.
std::string challenge_page(const std::string& markers) {
  // The filler is plain ASCII, so size() in bytes equals the character count. The two blocks push
  // the title and the markers beyond 120,000 characters, twice the scan limit.
  std::string css, js;
  while (css.size() < 60000) css += ".nc_wrapper .nc_scale span{width:40px;height:34px;line-height:34px}\n";
  while (js.size() < 60000) js += "!function(e,t){var n=e.document;t.init(n,{lang:'en',timeout:3000})}(window,{});\n";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" + css + "</style><script>" + js +
         "</script><title>Captcha Interception</title></head><body>" + markers + "</body></html>";
}

TEST(DetectBlock, RiskControlMarkersPastTheScanLimit) {
  // Holds a strong signal and a weak one together, to show which of them is reported.
  const std::string markers =
      "<div id=\"nocaptcha\"><span class=\"nc-lang-cnt\">Please slide to verify</span></div>"
      "<script>var u = \"/_____tmd_____/punish?x5secdata=abc\"; var captcha = 1;</script>";
  const std::string page = challenge_page(markers);
  ASSERT_GT(page.find("slide to verify"), 120000u);

  auto hit = detect_block_detail(page, kStoreUrl);
  ASSERT_TRUE(hit);
  // The slider text wins over the punish address in the same markers, as strong signals go before
  // weak ones.
  EXPECT_EQ(hit->reason, "滑块验证");
  EXPECT_EQ(hit->source, "正文强信号");
  EXPECT_NE(hit->snippet.find("Please slide to verify"), std::string::npos);

  // Only the risk-control marker: found as in the first 60,000 characters.
  auto punish = detect_block_detail(challenge_page("<script>var u = \"/x/punish?x5secdata=abc\";</script>"), kStoreUrl);
  ASSERT_TRUE(punish);
  // The title's "Captcha" also lies past the limit, but it does not decide the result here.
  EXPECT_EQ(punish->reason, "风控中间页");
  EXPECT_EQ(punish->source, "正文弱信号（页面无商品特征）");

  // The challenge's own address names it before anything else.
  auto by_url = detect_block_detail(page, kStoreUrl + "/_____tmd_____/punish?x5secdata=abc&x5step=1");
  // The page is the same as before, so the different reason comes from the address alone.
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->reason, "风控中间页");
  EXPECT_EQ(by_url->source, "URL");
  EXPECT_EQ(by_url->pattern, "/_____tmd_____/punish");
  // The path is matched without regard to case, and the punish rule goes before the captcha rule,
  // although the address contains both. The product listing in the body changes nothing.
  EXPECT_EQ(detect_block(kListing, "https://www.aliexpress.com/_____TMD_____/punish/captcha").value_or(""),
            "风控中间页");

  // A page with products is never searched past the limit.
  EXPECT_FALSE(detect_block(challenge_page("<a href=\"/item/1.html\">x</a>" + markers), kStoreUrl));
}

TEST(DetectBlock, EmptyListingWithWordsDeepInItsScriptsIsNoBlock) {
  // A real empty listing (past the last page, an empty store): big scripts
  // that mention captcha and forbidden after the first 60,000 characters.
  std::string page = "<html><head><title>Key Shop - AliExpress</title><script>";
  while (page.size() < 200000) page += "window._d_c_ = {\"items\":[],\"total\":0,\"page\":4};\n";
  page +=
      "var cfg = {captcha: 'off', status: 'forbidden', msg: 'Access Denied'};</script></head>"
      "<body><div class=\"empty\">No items</div></body></html>";
  // The page has no product features, so markers are sought past the limit, but plain words such
  // as captcha or Access Denied are not among them. Within the first 60,000 characters the same
  // words would be a hit.
  EXPECT_FALSE(detect_block_detail(page, kStoreUrl));
}

TEST(DetectBlock, SnippetTakesFortyCharactersEachSide) {
  std::string html = "<html><body><p>/item/" + han(100) + "\n\n  captcha \u3000" + han(100) + "</p></body></html>";
  auto hit = detect_block_detail(html);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->pattern, "\\bcaptcha\\b");
  // Forty characters before the word are 36 Han characters and four white-space characters; forty
  // after it are a blank, U+3000 and 38 Han characters. Collapsing comes last, so the snippet ends
  // up shorter than the window.
  EXPECT_EQ(hit->snippet, han(36) + " captcha " + han(38));  // white space counts, then collapses

  // For a hit in the address, the snippet is the address, not text from the page.
  auto url_hit = detect_block_detail(kListing, "https://x.test/captcha");
  EXPECT_EQ(url_hit->snippet, "https://x.test/captcha");
}

TEST(BlockHit, Describe) {
  // The fields are reason, pattern, snippet and source, in that order. The pattern is printed
  // quoted with its backslashes doubled, the snippet between ellipses.
  BlockHit hit{"人机验证", "verify\\s*(you\\s*are\\s*)?(a\\s*)?(human|robot)", "please verify you're human",
               "正文强信号"};
  EXPECT_EQ(hit.describe(),
            "人机验证 | 命中='verify\\\\s*(you\\\\s*are\\\\s*)?(a\\\\s*)?(human|robot)' | "
            "上下文=…please verify you're human… | 来源=正文强信号");
  // Empty parts are left out along with their labels. The pattern stays in single quotes with the
  // inner quote escaped, where text::py_repr would change to double quotes.
  EXPECT_EQ((BlockHit{"x", "it's", "", ""}).describe(), "x | 命中='it\\'s'");
  EXPECT_EQ((BlockHit{"页面内容异常（长度 0）", "", "", "页面长度"}).describe(),
            "页面内容异常（长度 0） | 来源=页面长度");
}

TEST(BlockAbort, Message) {
  EXPECT_STREQ(BlockAbort("captcha").what(), "反爬拦截未解决：captcha");
  BlockAbort with_url("滑块验证", "https://h/x");
  // The address is added in full-width brackets when there is one; reason() and url() still return
  // the bare values.
  EXPECT_STREQ(with_url.what(), "反爬拦截未解决：滑块验证（页面：https://h/x）");
  EXPECT_EQ(with_url.reason(), "滑块验证");
  EXPECT_EQ(with_url.url(), "https://h/x");
}

TEST(LoginPage, HostAndPaths) {
  EXPECT_EQ(login_page_host(), "login.aliexpress.com");
  EXPECT_TRUE(login_page_path_re().test("/p/ug-login-page/login"));
  EXPECT_TRUE(login_page_path_re().test("/USER/Seller/Login"));
  // Further letters right after "login" must prevent a match.
  EXPECT_FALSE(login_page_path_re().test("/store/1/loginhtml"));
}

}  // namespace
}  // namespace sg::core
