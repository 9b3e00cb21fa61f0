// A small loopback HTTP/1.1 server for tests. Each server binds 127.0.0.1 on
// its own port and answers on a few background threads, so a test can serve
// pages to a real browser (which opens several keep-alive connections at
// once) and still delay or drop single answers.
#ifndef SG_TEST_SUPPORT_HTTP_SERVER_H_
#define SG_TEST_SUPPORT_HTTP_SERVER_H_

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sg::test {

struct HttpRequest {
  std::string method;                          // "GET"
  std::string target;                          // path + "?" + query, as sent
  std::string path;                            // without query
  std::string query;                           // without "?"
  std::map<std::string, std::string> headers;  // lower-cased names
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (e.g. Location)
  double delay_seconds = 0;                                  // wait before answering
  // A page that arrives in two parts: the body's first `pause_after_bytes`
  // (with the head), then after `pause_seconds` the rest. 0: all at once.
  std::size_t pause_after_bytes = 0;
  double pause_seconds = 0;
  bool drop_connection = false;  // close the socket without answering
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Binds 127.0.0.1:port (0 = any free port) and starts serving. Throws
  // std::system_error when the port cannot be bound. The handler is called on
  // the server's threads, possibly for several requests at once; an exception
  // from it becomes a 500 answer.
  explicit HttpServer(Handler handler, int port = 0);
  // Stops serving, closes every connection and joins the threads.
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" + path_and_query.
  std::string url(std::string_view path_and_query) const;
  // "METHOD target" of every request received, in arrival order. Thread-safe.
  std::vector<std::string> request_log() const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves the files below `root` (Content-Type from the extension); anything
// else, including paths that leave `root`, gets 404.
HttpServer::Handler static_files(std::filesystem::path root);

}  // namespace sg::test

#endif  // SG_TEST_SUPPORT_HTTP_SERVER_H_
