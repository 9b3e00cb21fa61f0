// The loopback test server itself: keep-alive, logging, delays, dropped
// connections and the static file handler (which must not leave its root).
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace sg::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Blocking HTTP client that holds one connection for its whole life, so repeated get() calls on
// one object exercise keep-alive, while a new Client means a new connection. `io` must stay
// declared before `stream`, which is built from it.
struct Client {
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Kept between calls because http::read may take in bytes past the end of one response; the next
  // read starts with them.
  beast::flat_buffer buffer;

  explicit Client(int port) {
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  http::response<http::string_body> get(const std::string& target) {
    // 11 means HTTP/1.1, where a connection persists unless one side asks to close it. The target
    // goes out exactly as given, with "..", escapes and query untouched.
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Probe", "yes");
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }
};

TEST(HttpServer, AnswersOnOneKeepAliveConnectionAndLogsInOrder) {
  HttpRequest seen;
  HttpServer server([&](const HttpRequest& req) {
    seen = req;
    HttpResponse r;
    r.body = "hello " + req.path;
    r.headers.emplace_back("Location", "/elsewhere");
    return r;
  });
  Client client(server.port());
  auto first = client.get("/a/b?x=1&y=2");
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), "hello /a/b");
  EXPECT_EQ(first[http::field::location], "/elsewhere");
  EXPECT_EQ(first[http::field::content_type], "text/html; charset=utf-8");
  // `seen` holds the latest request only, so these checks must come before the next get()
  // overwrites it.
  EXPECT_EQ(seen.path, "/a/b");
  EXPECT_EQ(seen.query, "x=1&y=2");
  EXPECT_EQ(seen.headers["x-probe"], "yes");
  EXPECT_EQ(client.get("/c").body(), "hello /c");
  EXPECT_EQ(server.request_log(), (std::vector<std::string>{"GET /a/b?x=1&y=2", "GET /c"}));
  EXPECT_EQ(server.url("/p?q"), "http://127.0.0.1:" + std::to_string(server.port()) + "/p?q");
  server.clear_log();
  EXPECT_TRUE(server.request_log().empty());
}

TEST(HttpServer, DelaysDropsAndReportsHandlerFailures) {
  HttpServer server([](const HttpRequest& req) -> HttpResponse {
    HttpResponse r;
    if (req.path == "/slow") r.delay_seconds = 0.3;
    if (req.path == "/drop") r.drop_connection = true;
    if (req.path == "/throw") throw std::runtime_error("boom");
    r.body = "ok";
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Client(server.port()).get("/slow").body(), "ok");
  // The clock starts before the connection is made; 250 ms leaves some slack below the 300 ms
  // delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(Client(server.port()).get("/throw").result_int(), 500);
  // Connected outside EXPECT_THROW, so that only the request itself can satisfy the expected
  // exception.
  Client dropped(server.port());
  EXPECT_THROW(dropped.get("/drop"), beast::system_error);
}

TEST(HttpServer, StaticFilesStayInsideTheirRoot) {
  const TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "site");
  std::ofstream(root / "site" / "page.html") << "<p>page</p>";
  // Placed beside the served directory and really present, so a 404 for it below cannot come from
  // a missing file.
  std::ofstream(root / "secret.txt") << "secret";
  {
    HttpServer server(static_files(root / "site"));
    Client client(server.port());
    auto page = client.get("/page.html?ignored=1");
    EXPECT_EQ(page.body(), "<p>page</p>");
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(client.get("/missing.html").result_int(), 404);
    EXPECT_EQ(client.get("/../secret.txt").result_int(), 404);
    // %2e%2e is ".." percent-encoded: the same escape must fail in both spellings.
    EXPECT_EQ(client.get("/%2e%2e/secret.txt").result_int(), 404);
  }
}

}  // namespace
}  // namespace sg::test
