// The browser operations a harvest needs (navigate, read the HTML, evaluate a
// script, read URL and title, disconnect) behind one interface, attached to a
// browser that already listens on a local remote-debugging port. Nothing here
// starts or ends the browser itself.
#ifndef SG_CORE_BROWSER_CDP_CLIENT_H_
#define SG_CORE_BROWSER_CDP_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/config.h"

namespace sg::core {

// The failure of a browser operation: cannot connect, target lost, command
// rejected or timed out, connection closed.
class BrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";

// A browser page under remote control. One thread at a time. The raw backend's
// waits look at the console's Ctrl+C flag every quarter second and throw
// UserInterrupt (hooks.h), which is no BrowserError.
class CdpBrowser {
 public:
  virtual ~CdpBrowser() = default;

  // "abstract" here; each backend has its own name ("raw-cdp").
  virtual std::string_view name() const { return "abstract"; }

  // Navigates to `url` and returns once the page is loaded enough to read, or
  // once `timeout` seconds have passed (a slow page is then read as it is).
  virtual void goto_url(const std::string& url, double timeout = PAGE_LOAD_TIMEOUT) = 0;
  // The page's complete current HTML.
  virtual std::string html(double timeout = EVAL_TIMEOUT) = 0;
  // Evaluates the JavaScript expression `js` in the page and returns its value
  // as JSON, awaited when it is a promise. `js` must be one expression.
  virtual nlohmann::json evaluate(const std::string& js, double timeout = EVAL_TIMEOUT) = 0;
  // The page's current URL (empty when unknown).
  virtual std::string url() = 0;
  // The page's current title (empty when none).
  virtual std::string title(double timeout = EVAL_TIMEOUT) = 0;
  // Releases the connection; the browser stays open. Closing twice is
  // harmless; every other operation afterwards throws BrowserError.
  virtual void close() = 0;
};

// Scoped use of a browser: the scope yields the browser and closes it when
// left, normally or by an exception (which goes on to the caller).
class BrowserScope {
 public:
  explicit BrowserScope(CdpBrowser& browser) : browser_(browser) {}
  ~BrowserScope() {
    try {
      browser_.close();
    } catch (...) {
    }
  }
  BrowserScope(const BrowserScope&) = delete;
  BrowserScope& operator=(const BrowserScope&) = delete;

  CdpBrowser& operator*() const { return browser_; }
  CdpBrowser* operator->() const { return &browser_; }

 private:
  CdpBrowser& browser_;
};

// A WebSocket to one DevTools target where no operation can hang: every
// connect, send and receive has a deadline. A receive that runs out of time
// stays pending on the socket and yields its message to the next receive, so
// a reply that comes late is still read (and can be skipped) in order. When
// the socket closes or fails, the operation waiting on it fails at once.
class CdpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to a "ws://host:port/path" URL within `timeout` seconds. Throws
  // BrowserError on failure.
  CdpSocket(const std::string& ws_url, double timeout);
  ~CdpSocket();
  CdpSocket(const CdpSocket&) = delete;
  CdpSocket& operator=(const CdpSocket&) = delete;

  bool is_open() const;
  // Sends one text message. False when the deadline passed first (the socket
  // is then closed: a half-written message leaves it unusable). Throws
  // BrowserError("CDP 连接已关闭") when the socket is or becomes closed.
  bool send(std::string_view text, Clock::time_point deadline);
  // The next message, valid until the next call; nullopt when the deadline
  // passed first. Throws BrowserError("CDP 连接已关闭") when the socket is or
  // becomes closed.
  std::optional<std::string_view> receive(Clock::time_point deadline);
  // True when the message last received came in a text frame, whose bytes
  // the WebSocket layer has checked to be valid UTF-8.
  bool last_was_text() const;
  // Closes the socket; harmless when already closed. Never throws.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Speaks the DevTools protocol itself: "/json/list" over HTTP, then a
// WebSocket to the first page target.
class RawCdpBrowser : public CdpBrowser {
 public:
  // Connects to the first page target of the browser on host:port and enables
  // the Page and Runtime domains. A failed "/json/list" request throws its own
  // std::runtime_error; no page target throws BrowserError.
  explicit RawCdpBrowser(int port = DEFAULT_PORT, std::string host = std::string(DEFAULT_HOST));
  ~RawCdpBrowser() override;

  std::string_view name() const override { return "raw-cdp"; }
  void goto_url(const std::string& url, double timeout = PAGE_LOAD_TIMEOUT) override;
  std::string html(double timeout = EVAL_TIMEOUT) override;
  nlohmann::json evaluate(const std::string& js, double timeout = EVAL_TIMEOUT) override;
  std::string url() override;
  std::string title(double timeout = EVAL_TIMEOUT) override;
  void close() override;

  // Sends one protocol command and returns its `result` object (an empty
  // object when absent). Events and replies to other commands that arrive
  // meanwhile are skipped. Throws BrowserError when the connection is closed,
  // the browser rejects the command, or no reply comes within
  // max(1, timeout) seconds.
  nlohmann::json send(const std::string& method, nlohmann::json params = nullptr,
                      double timeout = EVAL_TIMEOUT);

  // Runtime.evaluate of `expression` as given (returned by value, promises
  // awaited). Throws BrowserError("JS 执行异常：...") when the script throws.
  nlohmann::json evaluate_raw(const std::string& expression, double timeout = EVAL_TIMEOUT);

  // The transport, for diagnostics and measurements.
  CdpSocket* socket() { return ws_.get(); }

 private:
  std::string host_;
  int port_;
  std::unique_ptr<CdpSocket> ws_;
  long long msg_id_ = 0;
};

// Parses one protocol message. Page text can carry lone UTF-16 surrogate
// escapes or invalid UTF-8, which a strict reader refuses; such messages are
// read with those replaced by U+FFFD. Discarded (is_discarded()) when the text
// is no JSON at all.
nlohmann::json parse_cdp_message(std::string_view raw);

// Connects a browser on host:port with the first backend that works: "raw"
// tries the raw backend, then the driver library; any other value ("auto",
// "playwright") the other way round. The driver-library backend is not built
// in, so it always reports its dependency as missing. Throws BrowserError
// listing every backend's failure when none connects.
std::unique_ptr<CdpBrowser> create_browser(int port = DEFAULT_PORT,
                                           const std::string& host = std::string(DEFAULT_HOST),
                                           const std::string& backend = "auto");

}  // namespace sg::core

#endif  // SG_CORE_BROWSER_CDP_CLIENT_H_
