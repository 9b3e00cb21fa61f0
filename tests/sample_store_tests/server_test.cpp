// The sample store over HTTP: which page each address answers with, the
// switches that put checks, login redirects, empty pages, dead connections and
// slow answers in front of pages, and the request log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/page/anti_bot.h"
#include "core/page/product_parser.h"
#include "core/base/url.h"
#include "http_get.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reduces records to their links, in page order, so two lists can be compared when other fields,
// such as the category, are expected to differ.
std::vector<std::string> links_of(const std::vector<core::Product>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.link);
  return out;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own running
// store: rules and log lines left by one test never reach the next. The rules name stores by key
// while the addresses use numbers: click is 1001, url 1002, cheap 1008, tiny 1009 and small 1010.
class SampleStoreServer : public ::testing::Test {
 protected:
  Reply get(const std::string& target) { return http_get(store_.port(), target); }
  // A status other than 200 is reported without stopping, and the body is still parsed, so one bad
  // answer can show up as two failures.
  std::vector<core::Product> records(const std::string& target) {
    Reply r = get(target);
    EXPECT_EQ(r.status, 200) << target;
    return core::parse_list_page(r.body, store_.url(target));
  }
  const sample::Store& at(const char* key) { return store_.catalog().at(key); }
  // The verdict depends on the address as well as the body, so pass the same target the reply was
  // fetched from. A challenge page at its own address is recognised by its URL.
  std::optional<core::BlockHit> block_of(const std::string& target, const Reply& r) {
    return core::detect_block_detail(r.body, store_.url(target));
  }

  SampleStore store_;
};

TEST_F(SampleStoreServer, ListingsHonourOrIgnoreThePageNumberAsTheirStoreDoes) {
  const auto& c = store_.catalog();
  EXPECT_EQ(records("/store/1002/pages/all-items.html?shop_sortType=orders_desc&page=3"),
            c.expected_page(at("url"), 3, "orders_desc"));
  // With neither a page nor a sort order in the query, the listing answers as page 1 in the
  // store's unsorted order, which the catalog is asked for with an empty string.
  EXPECT_EQ(records("/store/1002/pages/all-items.html"), c.expected_page(at("url"), 1, ""));
  // All-items listings show page 1 whatever ?page= says.
  EXPECT_EQ(records("/store/1001/pages/all-items.html?shop_sortType=price_asc&page=3"),
            c.expected_page(at("click"), 1, "price_asc"));
  // Past the last page a page-numbered listing is empty but still a listing.
  const std::string past = "/store/1002/pages/all-items.html?page=6";
  EXPECT_TRUE(records(past).empty());
  EXPECT_FALSE(block_of(past, get(past)));

  EXPECT_EQ(get("/store/4242/pages/all-items.html").status, 404);
  EXPECT_EQ(get("/store/1001/pages/other.html").status, 404);
}

TEST_F(SampleStoreServer, TheStorePagerFetchesItsPagesInPlace) {
  // This is the store whose listing ignores ?page=, so page 4 can only be reached through this
  // JSON address, which does honour the number.
  Reply r = get("/store/1001/api/list.json?page=4&shop_sortType=orders_desc");
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.headers["content-type"], StartsWith("application/json"));
  const auto block = nlohmann::json::parse(r.body).at("html").get<std::string>();
  // The block alone has no title, hence no page category: compare identities.
  EXPECT_EQ(links_of(core::parse_list_page(block)),
            links_of(store_.catalog().expected_page(at("click"), 4, "orders_desc")));
  EXPECT_THAT(block, HasSubstr("currentpage=\"4\" totalpage=\"6\""));
}

TEST_F(SampleStoreServer, TheRequestLogShowsWhichPagesWereOpened) {
  // The process id keeps test programs running side by side from sharing a file. Any leftover is
  // removed first because the whole file is later compared with the log in memory.
  const auto log_file =
      std::filesystem::temp_directory_path() / ("sg-sample-store-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(log_file);
  {
    SampleStore::Options options;
    options.log_file = log_file;
    SampleStore logged(options);
    for (const char* target :
         {"/store/1002/pages/all-items.html?shop_sortType=orders_desc",
          "/store/1002/pages/all-items.html?shop_sortType=orders_desc&page=2",
          "/store/1001/pages/all-items.html?page=5", "/store/1001/api/list.json?page=2", "/store/1002", "/favicon.ico"})
      http_get(logged.port(), target);
    // For the url store, the listing without a number counts as page 1 and the next one as page 2.
    // For click, ?page=5 on the listing counts as page 1, since that is what was shown, and
    // list.json?page=2 counts as page 2. The last two targets are logged but open no page, hence
    // six lines and four visits.
    EXPECT_THAT(logged.pages_opened("url"), ElementsAre(1, 2));
    EXPECT_THAT(logged.pages_opened("click"), ElementsAre(1, 2));
    EXPECT_TRUE(logged.pages_opened("tiny").empty());
    const auto lines = logged.request_log();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "GET /store/1001/api/list.json?page=2");

    std::ifstream in(log_file);
    std::vector<std::string> written;
    for (std::string line; std::getline(in, line);) written.push_back(line);
    EXPECT_EQ(written, lines);  // on disk as they came, before the server ends
    logged.clear_log();
    EXPECT_TRUE(logged.request_log().empty());
  }
  std::filesystem::remove(log_file);

  // The visit is worked out from the log line and the catalog alone; this server never received
  // the request. A line that opens no listing gives no value.
  const auto visit = parse_page_visit(store_.catalog(), "GET /store/1005/pages/all-items.html?page=7");
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->store_id, 1005);
  EXPECT_EQ(visit->page, 7);
  EXPECT_FALSE(parse_page_visit(store_.catalog(), "GET /__admin/log"));
}

TEST_F(SampleStoreServer, ACaptchaStandsInPlaceUntilSolved) {
  const std::string page2 = "/store/1002/pages/all-items.html?page=2";
  // The returned id links the rule to its challenge: the blocked page carries it in the address it
  // polls, and check-state answers for that id.
  const int id = store_.add_rule("captcha?store=url&page=2");
  Reply blocked = get(page2);
  EXPECT_EQ(blocked.status, 200);
  ASSERT_TRUE(block_of(page2, blocked));
  EXPECT_EQ(block_of(page2, blocked)->reason, "滑块验证");
  EXPECT_THAT(blocked.body, HasSubstr("check-state?id=" + std::to_string(id)));
  EXPECT_FALSE(block_of("/store/1002/pages/all-items.html", get("/store/1002/pages/all-items.html")));
  EXPECT_TRUE(block_of(page2, get(page2)));  // until solved
  EXPECT_EQ(get("/__sg/check-state?id=" + std::to_string(id)).body, "waiting");

  // Clearing the rule counts as solving it. The return value is the number of rules removed, and
  // the poll for the old id turns from waiting to solved instead of failing.
  EXPECT_EQ(store_.clear_rules(), 1);
  EXPECT_EQ(get("/__sg/check-state?id=" + std::to_string(id)).body, "solved");
  EXPECT_FALSE(block_of(page2, get(page2)));
}

TEST_F(SampleStoreServer, ACaptchaCanBeLimitedToSomeHitsOrSolveItselfAfterAWhile) {
  const std::string page1 = "/store/1009/pages/all-items.html";
  // hits=1 limits how often the check is put in front of a page, not how long it stays open: the
  // second request passes, yet the check shown first still reports unsolved.
  const int once = store_.add_rule("captcha?store=tiny&hits=1");
  EXPECT_TRUE(block_of(page1, get(page1)));
  EXPECT_FALSE(block_of(page1, get(page1)));
  EXPECT_FALSE(store_.check_solved(once));  // the one shown stays until solved

  // The first rule has used up its one hit but is still set, so the block that follows comes from
  // this new rule. The 400 ms sleep outlasts its 0.3 s with some margin, after which both the
  // state and the page are free.
  const int timed = store_.add_rule("captcha?store=tiny&clear_after=0.3");
  EXPECT_TRUE(block_of(page1, get(page1)));
  EXPECT_FALSE(store_.check_solved(timed));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(store_.check_solved(timed));
  EXPECT_FALSE(block_of(page1, get(page1)));
}

TEST_F(SampleStoreServer, ARedirectedCaptchaLivesAtItsOwnAddressAndKnowsTheWayBack) {
  const std::string page3 = "/store/1002/pages/all-items.html?shop_sortType=orders_desc&page=3";
  const int id = store_.add_rule("captcha?store=1002&redirect=1");
  Reply r = get(page3);
  ASSERT_EQ(r.status, 302);
  const std::string location = r.headers["location"];
  // The page address is quoted whole, so that its own & and = are not read as parameters of the
  // challenge address. The challenge page must then give it back unquoted in its script.
  EXPECT_EQ(location, "/store/1002/pages/all-items.html/_____tmd_____/punish?x5secdata=" + std::to_string(id) +
                          "&x5step=1&return_url=" + core::url::quote_plus(page3));
  Reply check = get(location);
  // The challenge's own address names it; its text shows the slider.
  EXPECT_EQ(block_of(location, check)->reason, "风控中间页");
  EXPECT_EQ(block_of(location, check)->source, "URL");
  EXPECT_THAT(check.body, HasSubstr("slide to verify"));
  EXPECT_THAT(check.body, HasSubstr("location.replace(\"" + page3 + "\")"));

  // A fetch of the store pager cannot be redirected: it is told where to go.
  Reply in_place = get("/store/1002/api/list.json?page=2&shop_sortType=price_asc");
  // The JSON answer names the challenge in its redirect field. Its return_url leads to the
  // all-items.html listing with the sort order kept, not to the list.json address that was
  // fetched, so the way back ends on a page a browser can show.
  EXPECT_THAT(nlohmann::json::parse(in_place.body).at("redirect").get<std::string>(),
              HasSubstr("return_url=%2Fstore%2F1002%2Fpages%2Fall-items.html%3Fshop_sortType%3Dprice_asc"));
}

TEST_F(SampleStoreServer, ALoginRedirectEndsWhenTheFormIsSent) {
  const std::string page1 = "/store/1010/pages/all-items.html?shop_sortType=orders_desc";
  store_.add_rule("login?store=small");
  Reply r = get(page1);
  ASSERT_EQ(r.status, 302);
  const std::string login = r.headers["location"];
  EXPECT_EQ(login, "/user/seller/login?bizSegment=CSP&_lang=zh_CN&return_url=" + core::url::quote_plus(page1));
  // http_get hands back the 302 itself, so the test follows the location by hand, as a browser
  // would on its own.
  Reply page = get(login);
  ASSERT_TRUE(block_of(login, page));
  EXPECT_EQ(block_of(login, page)->reason, "被要求登录（跳转登录页）");
  EXPECT_EQ(get("/__sg/check-state?kind=login").body, "waiting");
  EXPECT_EQ(get("/store/1009/pages/all-items.html").status, 200);  // other stores unaffected

  // Sending the form is what lifts the redirect. The state is polled before and after to show the
  // change from waiting to solved, and the answer leads back to the page first asked for.
  Reply sent = get("/user/seller/login/submit?loginId=me&return_url=" + core::url::quote_plus(page1));
  EXPECT_EQ(sent.status, 302);
  EXPECT_EQ(sent.headers["location"], page1);
  EXPECT_EQ(get("/__sg/check-state?kind=login").body, "solved");
  EXPECT_EQ(get(page1).status, 200);
}

TEST_F(SampleStoreServer, EmptyDroppedAndSlowPages) {
  const auto& c = store_.catalog();
  // from=2 covers page 2 and everything after it, so page 1 keeps its records while page 3 comes
  // back empty.
  store_.add_rule("empty?store=url&from=2");
  store_.add_rule("drop?store=tiny");
  store_.add_rule("slow?store=small&page=1&seconds=0.3");

  EXPECT_EQ(records("/store/1002/pages/all-items.html?page=1"), c.expected_page(at("url"), 1, ""));
  const std::string empty = "/store/1002/pages/all-items.html?page=3";
  Reply r = get(empty);
  EXPECT_TRUE(core::parse_list_page(r.body).empty());
  EXPECT_FALSE(block_of(empty, r));  // an empty listing, not a broken page

  EXPECT_TRUE(get("/store/1009/pages/all-items.html").dropped);
  EXPECT_EQ(get("/store/1009/pages/all-items.html").status, 200);  // once by default

  // The clock starts just before the slow request, so the earlier ones do not count. Only a lower
  // bound is checked, which a busy machine cannot break. The address has no page number and still
  // matches page=1.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/store/1010/pages/all-items.html").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(SampleStoreServer, TheAdminPathsSetSwitchesAndReportState) {
  const auto set = nlohmann::json::parse(get("/__admin/empty?store=cheap&page=2").body);
  EXPECT_EQ(set.at("ok"), true);
  const auto block = nlohmann::json::parse(get("/store/1008/api/list.json?page=2").body).at("html");
  EXPECT_TRUE(core::parse_list_page(block.get<std::string>()).empty());
  const auto rules = nlohmann::json::parse(get("/__admin/rules").body).at("rules");
  // Exactly one rule is listed, with the store key turned into its number. It has served once, for
  // the list.json request above; reading the rules does not add to the count.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].at("kind"), "empty");
  EXPECT_EQ(rules[0].at("store"), 1008);
  EXPECT_EQ(rules[0].at("served"), 1);

  // Each address is wrong in one way: an unknown store, a page that is not a number, a slow rule
  // without its seconds, an unknown parameter and an unknown kind. All must answer 400 with ok set
  // to false.
  for (const char* bad : {"/__admin/captcha?store=nowhere", "/__admin/drop?page=x", "/__admin/slow?store=url",
                          "/__admin/login?colour=red", "/__admin/clear?kind=storm"}) {
    Reply r = get(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(nlohmann::json::parse(r.body).at("ok"), false) << bad;
  }
  EXPECT_EQ(nlohmann::json::parse(get("/__admin/clear?kind=empty&store=1008").body).at("cleared"), 1);
  EXPECT_THAT(get("/__admin/log").body, HasSubstr("GET /__admin/rules\n"));
  // ordered_json keeps the order of the fields, so this comparison also fails when the fields come
  // in a different order.
  EXPECT_EQ(nlohmann::ordered_json::parse(get("/__admin/catalog?sort=price_desc").body),
            catalog_json(store_.catalog(), "price_desc"));
  EXPECT_THAT(get("/__admin/help").body, HasSubstr("captcha"));
  EXPECT_THAT(get("/").body, HasSubstr("/store/1007/pages/all-items.html"));
}

}  // namespace
}  // namespace sg::test
