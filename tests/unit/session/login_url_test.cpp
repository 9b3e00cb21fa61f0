// Which addresses the login waits take for the login page, and which for a
// page reached after logging in (the marketplace's default login host).
#include "core/session/login_check.h"

#include <gtest/gtest.h>

namespace sg::core {
namespace {

TEST(LoginUrl, OnlyTheLoginHostOrAKnownLoginPathIsTheLoginPage) {
  struct Case {
    const char* url;
    bool login_page;
  };
  const Case cases[] = {
      {"https://login.aliexpress.com/user/seller/login?bizSegment=CSP&_lang=zh_CN", true},
      {"https://LOGIN.AliExpress.com/anything/else", true},
      {"https://user@login.aliexpress.com:443/", true},
      {"https://www.aliexpress.com/p/ug-login-page/login.html?return_url=x", true},
      {"https://sellercenter.aliexpress.com/user/seller/login", true},
      {"https://passport.example.com/member/LOGIN.HTML", true},
      // After a login: "login" elsewhere in the address.
      {"https://www.aliexpress.com/store/1102?ref=login_success", false},
      {"https://www.aliexpress.com/login-redirect", false},
      {"https://www.aliexpress.com/?spm=login.123", false},
      {"https://login.aliexpress.com.example.net/", false},
      {"https://gsp.aliexpress.com/#/login", false},
      {"chrome-error://chromewebdata/", false},
      {"", false},
      {"https://[::1/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_login_url(c.url), c.login_page) << c.url;
}

TEST(LoginUrl, TheBrowsersErrorPageIsNoPageOfTheMarketplace) {
  EXPECT_TRUE(is_navigation_error_url("chrome-error://chromewebdata/"));
  EXPECT_TRUE(is_navigation_error_url("CHROME-ERROR://chromewebdata/"));
  EXPECT_TRUE(is_navigation_error_url("edge-error://chromewebdata/"));
  EXPECT_FALSE(is_navigation_error_url("https://www.aliexpress.com/error.html"));
  EXPECT_FALSE(is_navigation_error_url("about:blank"));
  EXPECT_FALSE(is_navigation_error_url(""));
}

}  // namespace
}  // namespace sg::core
