#include "core/browser/cdp_client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/browser/chrome_launcher.h"
#include "core/base/clock.h"
#include "core/base/logging.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace sg::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = CdpSocket::Clock;

namespace {

constexpr const char* kClosed = "CDP 连接已关闭";
// A receive buffer larger than this is given back after its message is used.
constexpr std::size_t kKeptBufferBytes = 32u << 20;
constexpr std::size_t kWriteBufferBytes = 64u << 10;

auto& log() {
  static auto logger = get_logger("cdp_client");
  return logger;
}

// The transport's own lines; the logging facility shows them from warning up.
auto& transport_log() {
  static auto logger = get_logger("websocket");
  return logger;
}

std::string member_text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The browser's reason for refusing an address: the message of its error
// object ("Cannot navigate to invalid URL"), else the whole object.
std::string navigate_rejection(const std::string& detail) {
  const json error = json::parse(detail, nullptr, false);
  const std::string message = member_text(error, "message");
  return message.empty() ? detail : message;
}

// A JSON value shown as text: strings as they are, null as the empty text.
std::string value_text(json value) {
  if (value.is_string()) return std::move(value.get_ref<std::string&>());
  if (value.is_null()) return {};
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

WsUrl split_ws_url(const std::string& url) {
  constexpr std::string_view scheme = "ws://";
  if (!text::starts_with(url, scheme)) throw BrowserError("不支持的调试地址：" + url);
  const std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  WsUrl out;
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  std::size_t colon = authority.rfind(':');
  if (!authority.empty() && authority.front() == '[') {  // [v6]:port
    const auto close = authority.find(']');
    out.host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    colon = close == std::string::npos ? std::string::npos : authority.find(':', close);
  } else {
    out.host = authority.substr(0, colon);
  }
  out.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  return out;
}

// Chromium writes the id of a reply first ({"id":12,...}) and the method of an
// event first ({"method":...}); a look at the start spares parsing messages
// meant for others. Unknown shapes give nullopt and are parsed in full.
enum class Shape { reply, event, unknown };
Shape peek(std::string_view m, long long& id, std::size_t& after_id) {
  constexpr std::string_view reply_start = "{\"id\":";
  if (text::starts_with(m, "{\"method\":")) return Shape::event;
  if (!text::starts_with(m, reply_start)) return Shape::unknown;
  std::size_t i = reply_start.size();
  if (i >= m.size() || m[i] < '0' || m[i] > '9') return Shape::unknown;
  id = 0;
  for (; i < m.size() && m[i] >= '0' && m[i] <= '9' && id < (1ll << 50); ++i) id = id * 10 + (m[i] - '0');
  after_id = i;
  return i < m.size() && (m[i] == ',' || m[i] == '}') ? Shape::reply : Shape::unknown;
}

// Chromium's reply to an evaluation that returns a text by value, the common
// large reply (a page's HTML): {"id":N,"result":{"result":{"type":"string",
// "value":"..."}}}. Read directly, it costs a fraction of a general parse.
// nullopt for any other shape. `rest` starts right after the id.
std::optional<json> read_string_reply(std::string_view rest) {
  constexpr std::string_view head = ",\"result\":{\"result\":{\"type\":\"string\",\"value\":\"";
  constexpr std::string_view tail = "\"}}}";
  if (!text::starts_with(rest, head) || !text::ends_with(rest, tail) || rest.size() < head.size() + tail.size()) {
    return std::nullopt;
  }
  std::string value;
  if (!decode_json_string(rest.substr(head.size(), rest.size() - head.size() - tail.size()), value)) {
    return std::nullopt;
  }
  json inner = json::object();
  inner["type"] = "string";
  inner["value"] = std::move(value);
  json result = json::object();
  result["result"] = std::move(inner);
  return result;
}

// Resolves with document.readyState once it is "interactive" or "complete",
// or as it stands after `seconds`, followed by a space and the page's address
// (read in the same look, it spares the navigation a round trip).
std::string ready_state_js(double seconds) {
  const long long ms = std::llround(std::max(0.0, seconds) * 1000);
  return "new Promise((resolve) => {"
         " const ready = () => document.readyState !== 'loading';"
         " const answer = () => resolve(document.readyState + ' ' + String(location.href));"
         " if (ready()) { answer(); return; }"
         " const done = () => { clearTimeout(timer); document.removeEventListener('readystatechange', changed);"
         " answer(); };"
         " const changed = () => { if (ready()) done(); };"
         " const timer = setTimeout(done, " +
         std::to_string(ms) +
         ");"
         " document.addEventListener('readystatechange', changed); })";
}

BrowserError timed_out(const std::string& method, double timeout) {
  return BrowserError("CDP " + method + " 超时（" + text::py_float_repr(timeout) + "s）");
}

// The driver-library backend is not part of this build.
class MissingDependency : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

bool is_navigation_error_url(std::string_view address) {
  const auto parts = url::split(address);
  return parts && text::ends_with(parts->scheme, "-error");
}

// ---- CdpSocket ----------------------------------------------------------------

struct CdpSocket::Impl {
  enum class Read { idle, pending, ready, handed_out };

  asio::io_context io{1};
  // Without work of its own the context stops each time its one operation
  // completes, and stopping wakes it through the system (an event posted to
  // the completion port on Windows, an eventfd write on Linux) to be undone
  // by the next run: two system calls more for every read and write.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::uint64_t max_message = CDP_MESSAGE_MAX_BYTES;
  Read read = Read::idle;
  beast::error_code read_error;
  bool receive_shut = false;
  bool write_pending = false;
  beast::error_code write_error;
  bool open = false;
  std::string fault;

  // Runs the socket's handlers until `done` or the deadline; false on the latter.
  template <class Done>
  bool run_until(Done done, Clock::time_point deadline) {
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (io.stopped()) io.restart();
      io.run_one_until(deadline);
      end_failing_read();
    }
    return true;
  }

  // Once the WebSocket layer has found the peer at fault (or the peer has
  // closed) while a read waits, it sends its close frame and waits for the
  // peer to end the connection, which a misbehaving peer need never do.
  // Ending the receiving side ends that wait at once, and the read completes
  // with the layer's own reason.
  void end_failing_read() {
    if (read != Read::pending || !open || receive_shut || ws.is_open()) return;
    receive_shut = true;
    beast::error_code ignored;
    ws.next_layer().shutdown(tcp::socket::shutdown_receive, ignored);
  }

  // Closes the socket and lets the aborted handlers run, so none is left
  // referring to a closed stream.
  void shut(const char* why, beast::error_code ec = {}) {
    if (!open) return;
    open = false;
    if (ec) transport_log()->debug("CDP socket {}: {}", why, ec.message());
    beast::error_code ignored;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws.next_layer().close(ignored);
    io.restart();
    // The aborted handlers are ready at once; the bound only guards against
    // waiting forever on one that is not.
    while (read == Read::pending || write_pending) {
      if (io.run_one_for(std::chrono::seconds(1)) == 0) break;
    }
  }
};

namespace {

// What the peer did wrong, from the error that ended a read; empty when the
// connection simply ended.
std::string peer_fault(const beast::error_code& ec, std::uint64_t max_message) {
  if (ec == websocket::error::message_too_big) return "回复过大（超过 " + byte_size_text(max_message) + "）";
  if (ec == websocket::error::bad_frame_payload || ec == websocket::error::bad_close_payload) {
    return "收到无效数据（消息不是有效的 UTF-8 文本）";
  }
  if (ec == websocket::condition::protocol_violation) return "收到无效数据（" + ec.message() + "）";
  return {};
}

}  // namespace

CdpSocket::CdpSocket(const std::string& ws_url, double timeout, std::uint64_t max_message_bytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->max_message = max_message_bytes;
  const WsUrl where = split_ws_url(ws_url);
  const auto deadline = deadline_after(timeout);
  auto& ws = impl_->ws;
  beast::error_code result = asio::error::would_block;
  try {
    tcp::resolver resolver(impl_->io);
    const auto endpoints = resolver.resolve(where.host, where.port);
    asio::async_connect(ws.next_layer(), endpoints, [&](beast::error_code ec, const tcp::endpoint&) { result = ec; });
  } catch (const std::system_error& e) {
    throw BrowserError("无法连接 " + ws_url + "：" + e.code().message());
  }
  impl_->open = true;
  auto fail = [&](const std::string& why) {
    impl_->shut("connect");
    throw BrowserError("无法连接 " + ws_url + "：" + why);
  };
  if (!impl_->run_until([&] { return result != asio::error::would_block; }, deadline)) fail("超时");
  if (result) fail(result.message());
  // A command larger than one write (the next-page script) would otherwise
  // wait for the browser's delayed acknowledgement of its first part.
  beast::error_code ignored;
  ws.next_layer().set_option(tcp::no_delay(true), ignored);

  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(http::field::user_agent, "storeglean"); }));
  // Checked frame by frame as the message arrives: an oversized message is
  // refused before its payload is read.
  ws.read_message_max(max_message_bytes);
  ws.auto_fragment(false);
  // A client masks what it sends, through this buffer: at the default 4 KB a
  // page's longer scripts went out in two or three writes each.
  ws.write_buffer_bytes(kWriteBufferBytes);
  result = asio::error::would_block;
  ws.async_handshake(where.host + ":" + where.port, where.target, [&](beast::error_code ec) { result = ec; });
  if (!impl_->run_until([&] { return result != asio::error::would_block; }, deadline)) fail("超时");
  if (result) fail(result.message());
}

CdpSocket::~CdpSocket() { close(); }

bool CdpSocket::is_open() const { return impl_->open; }

bool CdpSocket::last_was_text() const { return impl_->ws.got_text(); }

const std::string& CdpSocket::fault() const { return impl_->fault; }

void CdpSocket::close() { impl_->shut("closed"); }

bool CdpSocket::send(std::string_view text, Clock::time_point deadline) {
  Impl& s = *impl_;
  if (!s.open) throw BrowserError(kClosed);
  s.write_pending = true;
  s.write_error = {};
  s.ws.text(true);
  s.ws.async_write(asio::buffer(text.data(), text.size()), [&s](beast::error_code ec, std::size_t) {
    s.write_pending = false;
    s.write_error = ec;
  });
  if (!s.run_until([&s] { return !s.write_pending; }, deadline)) {
    s.shut("write timed out");
    return false;
  }
  if (s.write_error) {
    s.shut("write failed", s.write_error);
    throw BrowserError(kClosed);
  }
  return true;
}

std::optional<std::string_view> CdpSocket::receive(Clock::time_point deadline) {
  using Read = Impl::Read;
  Impl& s = *impl_;
  if (!s.open) throw BrowserError(kClosed);
  if (s.read == Read::handed_out) {
    s.buffer.consume(s.buffer.size());
    if (s.buffer.capacity() > kKeptBufferBytes) s.buffer.shrink_to_fit();
    s.read = Read::idle;
  }
  if (s.read == Read::idle) {
    s.read = Read::pending;
    s.ws.async_read(s.buffer, [&s](beast::error_code ec, std::size_t) {
      if (!ec) {
        s.read = Read::ready;
        return;
      }
      s.read = Read::idle;
      s.read_error = ec;
      if (s.open) {
        // Leave the handlers of this failure to run later; only mark it here.
        s.open = false;
        transport_log()->debug("CDP socket read failed: {}", ec.message());
        beast::error_code ignored;
        s.ws.next_layer().close(ignored);
      }
    });
  }
  if (!s.run_until([&s] { return s.read != Read::pending; }, deadline)) return std::nullopt;
  if (s.read != Read::ready) {
    s.shut("read failed");
    if (s.fault.empty()) s.fault = peer_fault(s.read_error, s.max_message);
    throw BrowserError(s.fault.empty() ? std::string(kClosed) : "CDP 连接已断开：" + s.fault);
  }
  s.read = Read::handed_out;
  const auto data = s.buffer.cdata();
  return std::string_view(static_cast<const char*>(data.data()), data.size());
}

// ---- RawCdpBrowser ---------------------------------------------------------------

RawCdpBrowser::RawCdpBrowser(int port, std::string host, StopSource stop, CdpLimits limits)
    : host_(std::move(host)), port_(port), limits_(limits) {
  stop_ = std::move(stop);
  const std::string target = "/json/list";
  DecodedJson targets;
  {
    const std::string body = http_get_text(host_, port_, target, 5.0, &stop_, limits_.discovery_bytes);
    targets = decode_cdp_json(body, limits_.json_depth);
  }
  if (targets.fault != JsonFault::none) {
    throw BrowserError("http://" + host_ + ":" + std::to_string(port_) + target + ": " + targets.error);
  }
  std::string ws_url;
  if (targets.value.is_array()) {
    for (const auto& target : targets.value) {
      if (member_text(target, "type") != "page") continue;
      ws_url = member_text(target, "webSocketDebuggerUrl");
      if (!ws_url.empty()) break;
    }
  }
  targets = {};
  if (ws_url.empty()) throw BrowserError("CDP 端口 " + std::to_string(port_) + " 上没有可用的 page 目标");
  ws_ = std::make_unique<CdpSocket>(ws_url, std::max(5.0, std::trunc(EVAL_TIMEOUT)), limits_.message_bytes);
  send("Page.enable");
  send("Runtime.enable");
}

RawCdpBrowser::~RawCdpBrowser() { close(); }

json RawCdpBrowser::send(const std::string& method, json params, double timeout) {
  if (!ws_ || !ws_->is_open()) throw BrowserError(kClosed);
  stop_.check();
  const long long id = ++msg_id_;
  json command = json::object();
  command["id"] = id;
  command["method"] = method;
  command["params"] = params.is_null() || params.empty() ? json::object() : std::move(params);
  const std::string frame = command.dump(-1, ' ', false, json::error_handler_t::replace);
  const auto deadline = deadline_after(std::max(1.0, timeout));
  if (!ws_->send(frame, deadline)) throw timed_out(method, timeout);
  // Received in short slices, so that a stop is noticed while the browser is
  // busy; a reply that comes after a stop is skipped by the next command like
  // any late reply.
  for (;;) {
    stop_.check();
    std::optional<std::string_view> message;
    try {
      message = ws_->receive(StopSource::next_look(deadline));
    } catch (const BrowserError&) {
      if (ws_->fault().empty()) throw;
      throw BrowserError("CDP " + method + " 失败：" + ws_->fault() + "，连接已断开");
    }
    if (!message) {
      if (Clock::now() < deadline) continue;
      throw timed_out(method, timeout);
    }
    if (message->empty()) continue;
    long long seen = 0;
    std::size_t after_id = 0;
    const Shape shape = peek(*message, seen, after_id);
    if (shape == Shape::event) {
      note_event(*message);
      continue;
    }
    if (shape == Shape::reply && seen != id) continue;
    // Text frames are valid UTF-8 (the WebSocket layer checks), so a text
    // reply can be copied as it is. The browser sends no binary frames; one
    // that is not even UTF-8 is bad data, not a page's text to repair.
    if (ws_->last_was_text()) {
      if (shape == Shape::reply) {
        if (auto result = read_string_reply(message->substr(after_id))) return std::move(*result);
      }
    } else if (!text::is_valid_utf8(*message)) {
      throw BrowserError("CDP " + method + " 失败：收到无效数据（消息不是有效的 UTF-8 文本）");
    }
    DecodedJson decoded = decode_cdp_json(*message, limits_.json_depth);
    if (decoded.fault == JsonFault::not_json && shape != Shape::reply) continue;
    // Beyond the limits is the endpoint's fault whoever the message was for.
    if (decoded.fault != JsonFault::none) throw BrowserError("CDP " + method + " 失败：" + decoded.error);
    json reply = std::move(decoded.value);
    if (!reply.is_object()) continue;
    const auto got = reply.find("id");
    if (got == reply.end() || !got->is_number_integer() || got->get<long long>() != id) continue;
    if (const auto error = reply.find("error"); error != reply.end()) {
      throw CommandRejected(method, error->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    const auto result = reply.find("result");
    if (result == reply.end() || result->is_null() || (result->is_structured() && result->empty())) {
      return json::object();
    }
    return std::move(*result);
  }
}

void RawCdpBrowser::note_event(std::string_view message) {
  if (!text::starts_with(message, "{\"method\":\"Page.frameNavigated\"")) return;
  const DecodedJson event = decode_cdp_json(message, limits_.json_depth);
  if (event.fault != JsonFault::none || !event.value.is_object()) return;
  const auto params = event.value.find("params");
  if (params == event.value.end() || !params->is_object()) return;
  const auto frame = params->find("frame");
  if (frame == params->end() || !frame->is_object() || frame->contains("parentId")) return;
  main_frame_committed_ = true;
}

json RawCdpBrowser::evaluate_raw(const std::string& expression, double timeout) {
  json params = json::object();
  params["expression"] = expression;
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  json reply = send("Runtime.evaluate", std::move(params), timeout);
  if (const auto details = reply.find("exceptionDetails"); details != reply.end()) {
    std::string description;
    if (details->is_object()) {
      if (const auto ex = details->find("exception"); ex != details->end()) {
        description = member_text(*ex, "description");
      }
    }
    throw BrowserError("JS 执行异常：" + member_text(*details, "text") + " " + description);
  }
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return nullptr;
  const auto value = result->find("value");
  if (value == result->end()) return nullptr;
  return std::move(*value);
}

void RawCdpBrowser::goto_url(const std::string& url, double timeout) {
  // Where the page stands; empty when it cannot tell yet. A closed
  // connection is no navigation failure and passes through.
  auto location = [this] {
    try {
      return this->url();
    } catch (const BrowserError&) {
      if (!ws_ || !ws_->is_open()) throw;
      return std::string();
    }
  };
  json params = json::object();
  params["url"] = url;
  json reply;
  main_frame_committed_ = false;
  try {
    reply = send("Page.navigate", std::move(params), timeout);
  } catch (const CommandRejected& e) {
    throw NavigationError(url, navigate_rejection(e.detail()));
  }
  // The browser reports a failed load in the reply (and shows its error page,
  // or keeps the previous one); a navigation that loads no new document (a
  // script address, a fragment of the page shown) has no loader. Asked again
  // while an earlier navigation to the same address is under way (one given
  // up on at a stop), it reports the new one aborted and goes on with the
  // earlier: the page is on its way there.
  // The reply comes as the new document is about to replace the old one, and
  // for a moment the old one still answers: a look counts once the page has
  // reported a document committed since (the new one, or one a redirect of
  // it brought).
  bool new_document = false;
  if (std::string error = member_text(reply, "errorText"); !error.empty()) {
    if (error != "net::ERR_ABORTED" || location() != url) throw NavigationError(url, error);
  } else if (member_text(reply, "loaderId").empty()) {
    throw NavigationError(url, "浏览器没有为它载入新页面");
  } else {
    new_document = true;
  }
  std::optional<std::string> landed;  // where the look that saw the page ready found it
  wait_with_looks(stop_, std::max(1.0, timeout), READY_STATE_GAP_SECONDS, [&](double seconds) {
    try {
      const std::string answer = value_text(evaluate_raw(ready_state_js(seconds), seconds + LOOK_ANSWER_SECONDS));
      if (new_document && !main_frame_committed_) return Look::failed;  // the old document answered
      const std::size_t space = std::min(answer.find(' '), answer.size());
      const std::string_view state = std::string_view(answer).substr(0, space);
      if (state != "complete" && state != "interactive") return Look::not_yet;
      landed = answer.substr(std::min(space + 1, answer.size()));
      return Look::met;
    } catch (const BrowserError&) {
      // A page between documents cannot answer yet; a closed connection
      // never will.
      if (!is_connected()) throw;
      return Look::failed;
    }
  });
  // A load that failed after the reply (a redirect to an unreachable
  // address) ends on the browser's error page.
  if (!landed) landed = location();
  if (is_navigation_error_url(*landed)) throw NavigationError(url, "停在浏览器错误页 " + *landed);
}

std::string RawCdpBrowser::html(double timeout) {
  return value_text(evaluate_raw("document.documentElement.outerHTML", timeout));
}

json RawCdpBrowser::evaluate(const std::string& js, double timeout) {
  return evaluate_raw("(() => { return (" + js + "); })()", timeout);
}

std::string RawCdpBrowser::url() { return value_text(evaluate_raw("location.href", EVAL_TIMEOUT)); }

std::string RawCdpBrowser::title(double) { return value_text(evaluate_raw("document.title", EVAL_TIMEOUT)); }

void RawCdpBrowser::close() {
  if (ws_) ws_->close();
}

bool RawCdpBrowser::is_connected() const { return ws_ && ws_->is_open(); }

// ---- Waiting on a page ------------------------------------------------------------

bool wait_with_looks(const StopSource& stop, double timeout, double gap,
                     const std::function<Look(double seconds)>& look) {
  const auto deadline = deadline_after(timeout);
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    stop.check();
    const auto look_end = std::min(deadline, now + to_duration(gap));
    const Look result = look(std::chrono::duration<double>(look_end - now).count());
    if (result == Look::met) return true;
    if (result == Look::failed) {
      stop.sleep_until(std::min(look_end, Clock::now() + to_duration(FAILED_LOOK_PAUSE_SECONDS)));
    }
  }
  return false;
}

bool wait_with_looks(CdpBrowser& browser, double timeout, double gap, const std::function<Look(double seconds)>& look) {
  return wait_with_looks(browser.stop_source(), timeout, gap, [&](double seconds) {
    const Look result = look(seconds);
    if (result == Look::failed && !browser.is_connected()) throw BrowserError(kClosed);
    return result;
  });
}

// ---- Backend choice ----------------------------------------------------------------

std::unique_ptr<CdpBrowser> create_browser(int port, const std::string& host, BrowserBackend backend,
                                           const StopSource& stop) {
  using B = BrowserBackend;
  const std::array<B, 2> order =
      backend == B::kRaw ? std::array{B::kRaw, B::kPlaywright} : std::array{B::kPlaywright, B::kRaw};
  std::vector<std::string> failures;
  for (const B candidate : order) {
    const std::string name(to_text(candidate));
    try {
      if (candidate == B::kRaw) return std::make_unique<RawCdpBrowser>(port, host, stop);
      throw MissingDependency("本程序未内置 Playwright 驱动库");
    } catch (const MissingDependency& e) {
      failures.push_back(name + ": 依赖缺失（" + e.what() + "）");
    } catch (const std::exception& e) {
      failures.push_back(name + ": " + e.what());
    }
    log()->debug("CDP backend {} unavailable: {}", name, failures.back());
  }
  throw BrowserError("无法连接 CDP（端口 " + std::to_string(port) + "）。\n  " + text::join(failures, "\n  ") +
                     "\n请确认 Chrome 已用 --remote-debugging-port 启动。");
}

}  // namespace sg::core
