// The WebSocket transport and the message reader on their own. Chromium cannot
// send a message of 256 MB or more (its internal message limit), so a small
// loopback WebSocket peer stands in for it where sizes go past that.
#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "core/browser/cdp_client.h"

namespace sg::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using core::CdpSocket;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Accepts one WebSocket client, sends `messages` as text frames, then keeps
// the connection open until the client goes away, or closes it when
// `close_after` is set.
class OnePeer {
 public:
  OnePeer(std::vector<std::string> messages, bool close_after)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        thread_([this, messages = std::move(messages), close_after] {
          try {
            websocket::stream<asio::ip::tcp::socket> ws(acceptor_.accept());
            ws.accept();
            for (const auto& m : messages) ws.write(asio::buffer(m));
            if (close_after) {
              ws.close(websocket::close_code::normal);
              return;
            }
            beast::flat_buffer buffer;
            for (;;) ws.read(buffer);  // until the client leaves
          } catch (const std::exception&) {}
        }) {}
  ~OnePeer() { thread_.join(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/devtools/page/x";
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(CdpSocket, ReceivesMessagesPast256Megabytes) {
  const std::size_t size = (256u << 20) + 1000;
  std::string huge = R"({"id":1,"result":{"result":{"type":"string","value":")";
  huge.append(size, 'x');
  huge += R"("}}})";
  OnePeer peer({huge}, false);
  huge.clear();
  huge.shrink_to_fit();
  CdpSocket socket(peer.url(), 5);
  const auto message = socket.receive(CdpSocket::Clock::now() + 60s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->size(), size + 57);
  EXPECT_EQ(message->substr(message->size() - 8), "xxxx\"}}}");
  socket.close();
}

TEST(CdpSocket, AReceiveThatTimesOutLeavesTheMessageForTheNextOne) {
  OnePeer peer({}, false);
  CdpSocket socket(peer.url(), 5);
  const auto start = CdpSocket::Clock::now();
  EXPECT_EQ(socket.receive(start + 200ms), std::nullopt);
  EXPECT_GE(CdpSocket::Clock::now() - start, 200ms);
  EXPECT_TRUE(socket.is_open());
  socket.close();
  EXPECT_FALSE(socket.is_open());
  EXPECT_THROW(socket.receive(CdpSocket::Clock::now() + 1s), core::BrowserError);
}

TEST(CdpSocket, APeerThatClosesEndsTheWaitAtOnce) {
  OnePeer peer({"first"}, true);
  CdpSocket socket(peer.url(), 5);
  EXPECT_EQ(socket.receive(CdpSocket::Clock::now() + 5s), "first");
  const auto start = CdpSocket::Clock::now();
  try {
    socket.receive(start + 10s);
    FAIL() << "no error";
  } catch (const core::BrowserError& e) {
    EXPECT_STREQ(e.what(), "CDP 连接已关闭");
  }
  EXPECT_LT(CdpSocket::Clock::now() - start, 2s);
  EXPECT_FALSE(socket.is_open());
}

TEST(CdpSocket, ConnectingToNothingFailsWithinItsTime) {
  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = closed.local_endpoint().port();
  closed.close();
  EXPECT_THROW(CdpSocket("ws://127.0.0.1:" + std::to_string(port) + "/x", 2), core::BrowserError);
  EXPECT_THROW(CdpSocket("http://127.0.0.1:1/x", 2), core::BrowserError);
}

TEST(ParseCdpMessage, ReadsLoneSurrogatesAndInvalidBytesAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string raw;
    std::string value;
  } cases[] = {
      {R"({"v":"plain ✓"})", "plain ✓"},
      {R"({"v":"a\ud83cb"})", "a" + fffd + "b"},                       // lone high surrogate
      {R"({"v":"a\udc00"})", "a" + fffd},                              // lone low surrogate
      {R"({"v":"\ud83d\ude00 \ud83c"})", "\xF0\x9F\x98\x80 " + fffd},  // a pair stays
      {R"({"v":"\\ud83c \ud83c"})", "\\ud83c " + fffd},                // an escaped backslash is no escape
      {"{\"v\":\"bad\xff\xfe bytes\"}", "bad" + fffd + fffd + " bytes"},
      {R"({"v":"\uD83C\"q\""})", fffd + "\"q\""},
  };
  for (const auto& c : cases) {
    const json parsed = core::parse_cdp_message(c.raw);
    ASSERT_FALSE(parsed.is_discarded()) << c.raw;
    EXPECT_EQ(parsed["v"], c.value) << c.raw;
  }
  EXPECT_TRUE(core::parse_cdp_message("{not json").is_discarded());
}

}  // namespace
}  // namespace sg::test
