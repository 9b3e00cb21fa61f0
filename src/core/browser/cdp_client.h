// The browser operations a harvest needs (navigate, read the HTML, evaluate a
// script, read URL and title, disconnect) behind one interface, attached to a
// browser that already listens on a local remote-debugging port. Nothing here
// starts or ends the browser itself.
#ifndef SG_CORE_BROWSER_CDP_CLIENT_H_
#define SG_CORE_BROWSER_CDP_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/browser/cdp_json.h"
#include "core/page/stop_source.h"

namespace sg::core {

// The failure of a browser operation: cannot connect, target lost, command
// rejected or timed out, connection closed.
class BrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command the browser answered with an error (a method it does not know,
// parameters it refuses). The connection is fine.
class CommandRejected : public BrowserError {
 public:
  CommandRejected(const std::string& method, std::string detail)
      : BrowserError("CDP " + method + " 失败：" + detail), detail_(std::move(detail)) {}
  // The browser's error object as text.
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// A navigation that did not bring the page to its address: the browser
// refused the address, reported an error for it (unreachable, a download, no
// content, a scheme it hands elsewhere), loaded no new document for it, or
// ended on its own error page. The page then shows something else than the
// address's content and must not be read as it. The connection is fine.
class NavigationError : public BrowserError {
 public:
  NavigationError(std::string url, std::string reason)
      : BrowserError("打开 " + url + " 失败：" + reason), url_(std::move(url)), reason_(std::move(reason)) {}
  // The address asked for.
  const std::string& url() const { return url_; }
  // What went wrong, short: "net::ERR_NAME_NOT_RESOLVED".
  const std::string& reason() const { return reason_; }

 private:
  std::string url_;
  std::string reason_;
};

// Whether the address is the browser's own page for a page that could not be
// loaded ("chrome-error://chromewebdata/", Edge's alike). It shows nothing of
// the address asked for.
bool is_navigation_error_url(std::string_view url);

inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";

// What the endpoint may send: the settings' limits by default (config.h).
struct CdpLimits {
  std::uint64_t discovery_bytes = CDP_DISCOVERY_MAX_BYTES;  // one HTTP reply of target discovery
  std::uint64_t message_bytes = CDP_MESSAGE_MAX_BYTES;      // one WebSocket message
  std::size_t json_depth = CDP_JSON_MAX_DEPTH;              // nesting of any JSON reply
};

// A browser page under remote control. One thread at a time.
//
// Every wait of an operation (a command awaiting its reply, a page getting
// ready) watches the connection's stop source: Ctrl+C throws UserInterrupt, the
// run's stop flag StopRequested (stop_source.h), neither of them a
// BrowserError. The command is then abandoned; its reply, should it still
// come, is skipped by the next command like any late reply.
class CdpBrowser {
 public:
  virtual ~CdpBrowser() = default;

  // What the waits watch; by default the console's Ctrl+C only.
  void set_stop_source(StopSource stop) { stop_ = std::move(stop); }
  const StopSource& stop_source() const { return stop_; }

  // "abstract" here; each backend has its own name ("raw-cdp").
  virtual std::string_view name() const { return "abstract"; }

  // Navigates to `url` and returns once the page is loaded enough to read, or
  // once `timeout` seconds have passed (a slow page is then read as it is).
  // Throws NavigationError when the navigation failed (the page shows
  // something else, possibly still the previous page).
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
  // False once the connection is gone (closed here, or by the browser: the
  // tab or the browser ended, or the endpoint broke the protocol). Nothing
  // succeeds on it any more.
  virtual bool is_connected() const { return true; }

 protected:
  StopSource stop_;
};

// Lets a browser's waits watch `stop` for the length of a scope, then puts
// back what they watched before.
class ScopedStopSource {
 public:
  ScopedStopSource(CdpBrowser& browser, StopSource stop) : browser_(browser), previous_(browser.stop_source()) {
    browser_.set_stop_source(std::move(stop));
  }
  ~ScopedStopSource() { browser_.set_stop_source(std::move(previous_)); }
  ScopedStopSource(const ScopedStopSource&) = delete;
  ScopedStopSource& operator=(const ScopedStopSource&) = delete;

 private:
  CdpBrowser& browser_;
  StopSource previous_;
};

// ---- Waiting on a page ----------------------------------------------------------
//
// A wait on a page is a series of looks. Each look may wait inside the page
// (a promise that settles on the condition, or at the end of the look), so
// that the wait returns the moment its condition holds; the gap only bounds
// how long one look lasts.

// The longest look at a page's ready state while goto_url waits.
inline constexpr double READY_STATE_GAP_SECONDS = 0.3;
// How long the answer to a look may take beyond the look itself (a busy
// page answers late), before the look counts as failed.
inline constexpr double LOOK_ANSWER_SECONDS = 5.0;
// The pause after a look that failed (a page between two documents cannot
// answer yet and fails at once), so that a failing page is not asked in a
// tight loop.
inline constexpr double FAILED_LOOK_PAUSE_SECONDS = 0.05;

// What one look saw. A look that is `not_yet` has waited inside the page for
// its condition, or ended early because something changed there.
enum class Look { met, not_yet, failed };

// Looks until one sees its condition (true) or `timeout` seconds (negative
// counts as 0) have passed (false). `look` gets the seconds it may take, at
// most `gap` and never beyond the deadline. `stop` is checked before each
// look and during the pause after a failed one; its exceptions pass through.
bool wait_with_looks(const StopSource& stop, double timeout, double gap,
                     const std::function<Look(double seconds)>& look);
// The same on a page of `browser`, watching its stop source. A look that
// fails once the connection is gone ends the wait at once with
// BrowserError("CDP 连接已关闭"): no later look could succeed.
bool wait_with_looks(CdpBrowser& browser, double timeout, double gap, const std::function<Look(double seconds)>& look);

// Scoped use of a browser: the scope yields the browser and closes it when
// left, normally or by an exception (which goes on to the caller).
class BrowserScope {
 public:
  explicit BrowserScope(CdpBrowser& browser) : browser_(browser) {}
  ~BrowserScope() {
    try {
      browser_.close();
    } catch (...) {}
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
// the socket closes or fails, the operation waiting on it fails at once, also
// when the peer broke the protocol (a message over `max_message_bytes`, a
// text frame that is not UTF-8) and then leaves the connection hanging.
class CdpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to a "ws://host:port/path" URL within `timeout` seconds. Throws
  // BrowserError on failure. A message is refused as it arrives once it
  // passes `max_message_bytes`.
  CdpSocket(const std::string& ws_url, double timeout, std::uint64_t max_message_bytes = CDP_MESSAGE_MAX_BYTES);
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
  // becomes closed, and BrowserError("CDP 连接已断开：" + fault()) when the
  // peer's fault closed it.
  std::optional<std::string_view> receive(Clock::time_point deadline);
  // What the peer did wrong that closed the socket, e.g. "收到无效数据（消息
  // 不是有效的 UTF-8 文本）"; empty when it did nothing wrong.
  const std::string& fault() const;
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
  // the Page and Runtime domains, watching `stop` from then on. A failed
  // "/json/list" request throws its own std::runtime_error; a reply that is
  // no JSON or breaks `limits`, or no page target, throws BrowserError.
  explicit RawCdpBrowser(int port = DEFAULT_PORT, std::string host = std::string(DEFAULT_HOST), StopSource stop = {},
                         CdpLimits limits = {});
  ~RawCdpBrowser() override;

  std::string_view name() const override { return "raw-cdp"; }
  void goto_url(const std::string& url, double timeout = PAGE_LOAD_TIMEOUT) override;
  std::string html(double timeout = EVAL_TIMEOUT) override;
  nlohmann::json evaluate(const std::string& js, double timeout = EVAL_TIMEOUT) override;
  std::string url() override;
  std::string title(double timeout = EVAL_TIMEOUT) override;
  void close() override;
  bool is_connected() const override;

  // Sends one protocol command and returns its `result` object (an empty
  // object when absent). Events and replies to other commands that arrive
  // meanwhile are skipped. Throws CommandRejected when the browser rejects
  // the command, BrowserError when the connection is closed, no reply comes
  // within max(1, timeout) seconds, or the reply is bad data: no JSON, not
  // UTF-8, or beyond the limits (named in the error).
  nlohmann::json send(const std::string& method, nlohmann::json params = nullptr, double timeout = EVAL_TIMEOUT);

  // Runtime.evaluate of `expression` as given (returned by value, promises
  // awaited). Throws BrowserError("JS 执行异常：...") when the script throws.
  nlohmann::json evaluate_raw(const std::string& expression, double timeout = EVAL_TIMEOUT);

  // The transport, for diagnostics and measurements.
  CdpSocket* socket() { return ws_.get(); }

 private:
  std::string host_;
  int port_;
  CdpLimits limits_;
  // Keeps what goto_url needs of an event the command loop passes by.
  void note_event(std::string_view message);

  std::unique_ptr<CdpSocket> ws_;
  long long msg_id_ = 0;
  bool main_frame_committed_ = false;  // a main-frame document committed since the last navigation began
};

// Connects a browser on host:port with the first backend that works: kRaw
// tries the raw backend, then the driver library; kAuto and kPlaywright the
// other way round. The driver-library backend is not built
// in, so it always reports its dependency as missing. Throws BrowserError
// listing every backend's failure when none connects. The browser's waits
// watch `stop`, already while it connects.
std::unique_ptr<CdpBrowser> create_browser(int port = DEFAULT_PORT, const std::string& host = std::string(DEFAULT_HOST),
                                           BrowserBackend backend = DEFAULT_BROWSER_BACKEND,
                                           const StopSource& stop = {});

}  // namespace sg::core

#endif  // SG_CORE_BROWSER_CDP_CLIENT_H_
