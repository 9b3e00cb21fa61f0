// What the CDP client does when the DevTools endpoint misbehaves or goes away.
// The endpoint on the debugging port need not be a browser: a loopback peer
// plays one that sends replies beyond the limits (injected small here), JSON
// nested too deep or too costly to expand, frames that are not UTF-8, and then
// leaves the connection hanging. A real Chromium shows a tab closing under a
// page wait.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "browser/error_text.h"
#include "core/browser/cdp_client.h"
#include "core/harvest/crawler.h"
#include "core/store/storage.h"
#include "support/http_server.h"

namespace sg::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using core::BrowserError;
using core::CdpLimits;
using core::RawCdpBrowser;
using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// "[{},{},...]" of about `bytes`: cheap to send, costly to expand.
std::string empty_objects(std::size_t bytes) {
  std::string out = "[{}";
  while (out.size() < bytes) out += ",{}";
  return out + "]";
}

// A DevTools endpoint played by the test: "/json/list" names one page target
// (or is `list` when given), whose WebSocket answers the enabling commands
// and hands every later command's id to `answer`. `answer` may hold the
// connection (wait_released) as a peer that never answers a close.
class FakeDevTools {
 public:
  using Stream = websocket::stream<tcp::socket>;
  using Answer = std::function<void(FakeDevTools& peer, Stream& ws, long long id)>;

  explicit FakeDevTools(Answer answer, std::string list = "")
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        http_([this, list](const HttpRequest&) {
          HttpResponse r;
          r.content_type = "application/json";
          r.body = !list.empty() ? list
                                 : R"([{"type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                                       std::to_string(acceptor_.local_endpoint().port()) + R"(/devtools/page/fake"}])";
          return r;
        }),
        thread_([this, answer = std::move(answer)] {
          try {
            tcp::socket socket = acceptor_.accept();
            {
              std::lock_guard lock(mutex_);
              native_ = socket.native_handle();
            }
            Stream ws(std::move(socket));
            ws.accept();
            beast::flat_buffer buffer;
            for (;;) {
              ws.read(buffer);
              const json command = json::parse(beast::buffers_to_string(buffer.data()));
              buffer.consume(buffer.size());
              const long long id = command.at("id");
              const std::string method = command.at("method");
              ws.text(true);
              if (method == "Page.enable" || method == "Runtime.enable") {
                ws.write(asio::buffer(R"({"id":)" + std::to_string(id) + R"(,"result":{}})"));
              } else {
                answer(*this, ws, id);
              }
            }
          } catch (const std::exception&) {}
        }) {}
  ~FakeDevTools() {
    released_ = true;
    {
      std::lock_guard lock(mutex_);
      if (native_ >= 0) ::shutdown(native_, SHUT_RDWR);
    }
    // A peer that was never reached still waits in accept().
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  int port() const { return http_.port(); }
  void wait_released() {
    while (!released_) std::this_thread::sleep_for(10ms);
  }

  static std::string reply(long long id, const std::string& result) {
    return R"({"id":)" + std::to_string(id) + R"(,"result":)" + result + "}";
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  HttpServer http_;
  std::mutex mutex_;
  int native_ = -1;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

TEST(EndpointFaults, DiscoveryRepliesBeyondTheLimitsAreRefusedByName) {
  struct Case {
    const char* name;
    std::string list;
    std::uint64_t cap;
    std::string error;
  };
  const std::string costly = empty_objects(300000);
  const Case cases[] = {
      // The declared length is refused before any of the body is read.
      {"long", "[" + std::string(10000, ' ') + "]", 4096, "回复过大（超过 4096 字节）"},
      {"deep", nested(5000), 1u << 20, "回复嵌套过深（超过 256 层）"},
      {"costly", costly, 1u << 20,
       "回复过大（JSON 共 " + std::to_string(costly.size()) + " 字节，展开后超出内存上限）"},
  };
  for (const Case& c : cases) {
    // Only the discovery is reached; nothing answers on the WebSocket.
    FakeDevTools fake([](FakeDevTools&, FakeDevTools::Stream&, long long) {}, c.list);
    const std::string where = "http://127.0.0.1:" + std::to_string(fake.port()) + "/json/list: ";
    EXPECT_THAT(error_of<std::runtime_error>(
                    [&] { RawCdpBrowser browser(fake.port(), "127.0.0.1", {}, CdpLimits{.discovery_bytes = c.cap}); }),
                HasSubstr(where + c.error))
        << c.name;
    EXPECT_EQ(core::fetch_cdp_version(fake.port()), std::nullopt) << c.name;
  }
}

// A body without a declared length (read to the end of the connection) is
// refused as soon as it passes the limit, not read to its end.
TEST(EndpointFaults, AnEndlessDiscoveryBodyIsCutOffAtTheLimit) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::size_t sent = 0;
  std::thread peer([&] {
    try {
      tcp::socket socket = acceptor.accept();
      std::string request;
      asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n");
      asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[")));
      const std::string chunk(64 * 1024, ' ');
      while (sent < (200u << 20)) sent += asio::write(socket, asio::buffer(chunk));
    } catch (const std::exception&) {}
  });
  const int port = acceptor.local_endpoint().port();
  const auto start = Clock::now();
  EXPECT_THAT(error_of<std::runtime_error>(
                  [&] { RawCdpBrowser browser(port, "127.0.0.1", {}, CdpLimits{.discovery_bytes = 1u << 20}); }),
              HasSubstr("/json/list: 回复过大（超过 1 MiB）"));
  peer.join();
  EXPECT_LT(sent, 20u << 20);
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(EndpointFaults, CommandRepliesBeyondTheLimitsAreNamedAndNeverWaitedOut) {
  CdpLimits limits;
  limits.message_bytes = 64 * 1024;
  struct Case {
    const char* name;
    std::function<void(FakeDevTools&, FakeDevTools::Stream&, long long)> answer;
    std::string error;
    bool still_connected;
  } cases[] = {
      {"deep",
       [](FakeDevTools&, FakeDevTools::Stream& ws, long long id) {
         ws.write(
             asio::buffer(FakeDevTools::reply(id, R"({"result":{"type":"object","value":)" + nested(20000) + "}}")));
       },
       "CDP Runtime.evaluate 失败：回复嵌套过深（超过 256 层）", true},
      {"costly",
       [](FakeDevTools&, FakeDevTools::Stream& ws, long long id) {
         ws.write(asio::buffer(FakeDevTools::reply(id, empty_objects(60000))));
       },
       "展开后超出内存上限", true},
      // The peer breaks the protocol and never answers the close that
      // follows: the command fails at once all the same.
      {"oversized",
       [](FakeDevTools& peer, FakeDevTools::Stream& ws, long long id) {
         ws.write(asio::buffer(FakeDevTools::reply(id, "\"" + std::string(100000, 'x') + "\"")));
         peer.wait_released();
       },
       "CDP Runtime.evaluate 失败：回复过大（超过 65536 字节），连接已断开", false},
      {"not UTF-8",
       [](FakeDevTools& peer, FakeDevTools::Stream& ws, long long id) {
         ws.write(asio::buffer(FakeDevTools::reply(id, "\"bad \xff\xfe bytes\"")));
         peer.wait_released();
       },
       "CDP Runtime.evaluate 失败：收到无效数据（消息不是有效的 UTF-8 文本），连接已断开", false},
      {"binary, not UTF-8",
       [](FakeDevTools&, FakeDevTools::Stream& ws, long long id) {
         ws.binary(true);
         ws.write(asio::buffer(FakeDevTools::reply(id, "\"bad \xff\xfe bytes\"")));
       },
       "CDP Runtime.evaluate 失败：收到无效数据（消息不是有效的 UTF-8 文本）", true},
  };
  for (const Case& c : cases) {
    FakeDevTools fake(c.answer);
    RawCdpBrowser browser(fake.port(), "127.0.0.1", {}, limits);
    const auto start = Clock::now();
    EXPECT_THAT(error_of([&] { browser.evaluate("1", 10); }), HasSubstr(c.error)) << c.name;
    EXPECT_LT(seconds_since(start), 3.0) << c.name;
    EXPECT_EQ(browser.is_connected(), c.still_connected) << c.name;
    if (!c.still_connected) {
      EXPECT_EQ(error_of([&] { browser.url(); }), "CDP 连接已关闭") << c.name;
    }
  }
}

// A closed tab ends the crawler's wait for cards at once, not after its 20 s.
TEST(EndpointFaults, ALostConnectionEndsThePageWaitsAtOnce) {
  const int port = shared_chromium().port();
  RawCdpBrowser opener(port);
  const std::string target_id = opener.send("Target.createTarget", {{"url", "about:blank"}}).at("targetId");
  auto browser = core::create_browser(port);  // the newest page is listed first
  TempDir dir;
  core::StoreRepo repo(dir.path() / "harvest.db", "run-1");
  core::StoreCrawler crawler(*browser, repo, core::HarvestConfig{});
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    core::http_get_text("127.0.0.1", port, "/json/close/" + target_id, 5);
  });
  const auto start = Clock::now();
  EXPECT_EQ(error_of([&] { crawler.wait_for_cards(1, 20); }), "CDP 连接已关闭");
  closer.join();
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(error_of([&] { crawler.wait_for_page_change("about:blank", "", 20); }), "CDP 连接已关闭");
  EXPECT_LT(seconds_since(start), 5.0);
}

}  // namespace
}  // namespace sg::test
