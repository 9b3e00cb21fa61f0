#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace sg::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A handler that blocks holds one of these threads, so four blocked handlers stall the whole
// server. Waiting through delay_seconds or pause_seconds uses a timer and holds none.
constexpr int kThreads = 4;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Splits the target at the first '?': "/a?b=1" gives path "/a" and query "b=1", and without a '?'
// the path is the whole target. Header names are stored in lower case, so handlers must look them
// up that way; when a name repeats, the last value stays.
HttpRequest to_request(const http::request<http::string_body>& req) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  const auto q = out.target.find('?');
  out.path = out.target.substr(0, q);
  if (q != std::string::npos) out.query = out.target.substr(q + 1);
  for (const auto& field : req)
    out.headers[lower(std::string_view(field.name_string().data(), field.name_string().size()))] =
        std::string(field.value());
  return out;
}

// What the connections share with their server.
struct ServerState {
  HttpServer::Handler handler;
  asio::io_context io{kThreads};
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  mutable std::mutex log_mutex;
  std::vector<std::string> log;
  int port = 0;

  void record(const HttpRequest& req) {
    std::lock_guard lock(log_mutex);
    log.push_back(req.method + " " + req.target);
  }

  // An exception from the handler becomes a 500 answer with its message. Left uncaught, it would
  // leave io.run() on a worker thread and end the test program.
  HttpResponse answer(const HttpRequest& req) {
    try {
      return handler(req);
    } catch (const std::exception& e) {
      HttpResponse r;
      r.status = 500;
      r.content_type = "text/plain; charset=utf-8";
      r.body = std::string("handler failed: ") + e.what();
      return r;
    }
  }
};

// One keep-alive connection: read a request, let the handler answer, write,
// repeat. Operations on one connection never overlap, so no strand is needed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The timer is built from the socket's executor, so socket_ has to stay declared before timer_.
  Session(tcp::socket socket, ServerState& server)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server) {}

  // Each pending operation holds a shared_ptr to the session, which is what keeps it alive; once
  // none is pending, the session is destroyed. buffer_ is kept between reads because it may
  // already hold the start of the next request.
  void read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->handle();
    });
  }

 private:
  void handle() {
    HttpRequest req = to_request(request_);
    // Logged before the handler runs, so requests that fail or are dropped appear too, and a
    // handler reading the log finds its own request there.
    server_.record(req);
    HttpResponse reply = server_.answer(req);
    if (reply.drop_connection) return close();
    response_ = {};
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::server, "sg-test");
    response_.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) response_.insert(name, value);
    response_.body() = std::move(reply.body);
    response_.keep_alive(request_.keep_alive());
    // Sets Content-Length from the body, so it has to come after the body is in place and before
    // the answer is turned into bytes below.
    response_.prepare_payload();
    split_ = 0;
    if (reply.pause_after_bytes > 0 && reply.pause_after_bytes < response_.body().size()) {
      std::ostringstream wire;
      wire << response_;
      wire_ = wire.str();
      // The pause is counted in body bytes, so the header length is added. With 120 header bytes,
      // a 1000-byte body and a pause after 400, wire_ has 1120 bytes and split_ is 1120 - 1000 +
      // 400 = 520. A pause at or past the end of the body is ignored and split_ stays 0.
      split_ = wire_.size() - response_.body().size() + reply.pause_after_bytes;
      pause_seconds_ = reply.pause_seconds;
    }
    if (reply.delay_seconds > 0) {
      after(reply.delay_seconds, [self = shared_from_this()] { self->write(); });
      return;
    }
    write();
  }

  template <class Then>
  void after(double seconds, Then then) {
    timer_.expires_after(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
    timer_.async_wait([self = shared_from_this(), then](beast::error_code ec) {
      if (ec) return self->close();
      then();
    });
  }

  void write() {
    if (split_ > 0) return write_in_parts();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // need_eof is true when the connection is not to be kept alive; closing it then tells the
      // client the answer is over. Otherwise the session waits for the next request.
      if (ec || self->response_.need_eof()) return self->close();
      self->read();
    });
  }

  // Sends the headers and the first part of the body, waits, then sends the rest. The buffers only
  // point into wire_, so it must not change until the second write has finished.
  void write_in_parts() {
    asio::async_write(
        socket_, asio::buffer(wire_.data(), split_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->after(self->pause_seconds_, [self] {
            asio::async_write(self->socket_,
                              asio::buffer(self->wire_.data() + self->split_, self->wire_.size() - self->split_),
                              [self](beast::error_code ec, std::size_t) {
                                if (ec || self->response_.need_eof()) return self->close();
                                self->read();
                              });
          });
        });
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  ServerState& server_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  std::string wire_;  // the whole answer as sent, when sent in two parts
  std::size_t split_ = 0;
  double pause_seconds_ = 0;
};

}  // namespace

struct HttpServer::Impl : ServerState {
  void accept();
};

// Keeps one accept pending at a time and renews it after each connection. A failed accept is
// skipped and the loop goes on; only an aborted operation or a closed acceptor ends it.
void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(std::move(socket), *this)->read();
    accept();
  });
}

HttpServer::HttpServer(Handler handler, int port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Port 0 lets the system choose a free port, so the real number is read back from the bound
  // socket.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The first accept is queued before the threads start, because run() returns at once when there
  // is no work.
  impl_->accept();
  for (int i = 0; i < kThreads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

HttpServer::~HttpServer() {
  // Stopping the context abandons every pending operation; its destruction
  // then frees the sessions, which closes their sockets.
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path_and_query);
}

// Returns a copy made under the lock, so the caller can go through it while further requests are
// being logged.
std::vector<std::string> HttpServer::request_log() const {
  std::lock_guard lock(impl_->log_mutex);
  return impl_->log;
}

void HttpServer::clear_log() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
}

namespace {

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                           {".htm", "text/html; charset=utf-8"},
                                                           {".js", "text/javascript; charset=utf-8"},
                                                           {".css", "text/css; charset=utf-8"},
                                                           {".json", "application/json"},
                                                           {".txt", "text/plain; charset=utf-8"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".gif", "image/gif"},
                                                           {".webp", "image/webp"},
                                                           {".svg", "image/svg+xml"},
                                                           {".ico", "image/x-icon"},
                                                           {".csv", "text/csv; charset=utf-8"}};
  const auto it = types.find(lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Turns %XX into the byte it stands for: "a%20b" becomes "a b". A '%' without two hex digits after
// it is copied as it is, and so is '+', which means a space only in queries.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

HttpResponse not_found() {
  HttpResponse r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "not found";
  return r;
}

}  // namespace

HttpServer::Handler static_files(std::filesystem::path root) {
  root = std::filesystem::weakly_canonical(root);
  return [root](const HttpRequest& req) {
    // Leading slashes are removed because joining root with an absolute path would drop root
    // altogether. An empty path becomes index.html.
    std::string rel = percent_decode(req.path);
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    if (rel.empty()) rel = "index.html";
    const auto file = std::filesystem::weakly_canonical(root / rel);
    // Both paths are resolved first, so ".." and links are already followed, then compared part by
    // part. The file is under root only if every part of root matched: with root /srv/www,
    // /srv/www2/a differs at the second name and gets a 404, though it starts with the same
    // letters.
    const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    std::error_code ec;
    if (root_end != root.end() || !std::filesystem::is_regular_file(file, ec)) return not_found();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    HttpResponse r;
    r.content_type = content_type_for(file);
    r.body = body.str();
    return r;
  };
}

}  // namespace sg::test
