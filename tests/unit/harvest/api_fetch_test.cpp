// The direct-API hook: never available yet, and the request signing ready.
#include <gtest/gtest.h>

#include "core/harvest/api_fetch.h"

namespace sg::core {
namespace {

TEST(ApiFetch, IsNeverAvailableSoTheCrawlerParsesTheHtml) {
  EXPECT_FALSE(try_fetch_page_via_api("https://m.example.com/store/1/pages/all-items.html").has_value());
  EXPECT_FALSE(try_fetch_page_via_api("", nullptr, 0.0).has_value());
}

TEST(ApiFetch, ExtractsTheTokenFromTheCookieText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a=1; b=2", ""},
      {"a=1; _m_h5_tk=abc123_1700000000000; b=2", "abc123"},
      // Last entry without a closing ";".
      {"a=1; _m_h5_tk=def456_1700000000000", "def456"},
      // A value without "_" is the token as a whole.
      {"_m_h5_tk=plain", "plain"},
      // The companion cookie is a different entry; the first real one wins.
      {"_m_h5_tk_enc=zzz; _m_h5_tk= spaced _1; _m_h5_tk=second_2", "spaced"},
  };
  for (const auto& [cookie, want] : cases) EXPECT_EQ(extract_m_h5_token(cookie), want) << cookie;
}

TEST(ApiFetch, SignsTokenTimestampKeyAndDataWithMd5) {
  EXPECT_EQ(compute_sign("abc123", 1700000000000, R"({"shopId":1})", "12574478"), "eac00e24d057a28a3363e26933c7261e");
  // An empty token and empty data still join four parts with three "&".
  EXPECT_EQ(compute_sign("", 1, "", "12345678"), "b55ef583d97754237d4f647fba0465d5");
  EXPECT_EQ(compute_sign("tok", 5, "数据", "key"), "267f1810e011f9dbfdff47d8c0c6e041");
  // The default key is the setting.
  EXPECT_EQ(compute_sign("t", 1, "d"), compute_sign("t", 1, "d", default_app_key()));
  EXPECT_EQ(default_app_key().size(), 8u);
}

}  // namespace
}  // namespace sg::core
