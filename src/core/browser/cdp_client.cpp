#include "core/browser/cdp_client.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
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
// Rendered listing pages run to several megabytes; leave ample room.
constexpr std::uint64_t kMaxMessageBytes = 512ull << 20;
// A receive buffer larger than this is given back after its message is used.
constexpr std::size_t kKeptBufferBytes = 32u << 20;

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

// The value of four hex digits at `at`, or -1.
int hex4_at(const char* at, const char* end) {
  if (end - at < 4) return -1;
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = at[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// Chromium writes "\uD83C" for a surrogate that has no partner; a strict JSON
// reader refuses it. Every such escape becomes "\uFFFD"; pairs stay.
std::string replace_lone_surrogates(std::string_view s) {
  auto hex4 = [&](std::size_t at) { return hex4_at(s.data() + at, s.data() + s.size()); };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t bs = s.find('\\', i);
    if (bs == std::string_view::npos || bs + 1 >= s.size()) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, bs - i));
    if (s[bs + 1] != 'u') {
      out.append(s.substr(bs, 2));  // any other escape, "\\" included
      i = bs + 2;
      continue;
    }
    const int unit = hex4(bs + 2);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && bs + 7 < s.size() && s[bs + 6] == '\\' && s[bs + 7] == 'u') {
      const int next = hex4(bs + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(s.substr(bs, 12));
        i = bs + 12;
        continue;
      }
    }
    if (high || low) {
      out.append("\\ufffd");
      i = bs + 6;
    } else {
      out.append(s.substr(bs, 2));
      i = bs + 2;
    }
  }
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

// Appends the decoded content of a JSON string (the text between its quotes)
// to `out`. Lone surrogate escapes become U+FFFD. False when `in` is not such
// content (an unescaped quote, a broken escape).
bool decode_json_string(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  const char* p = in.data();
  const char* const end = p + in.size();
  auto hex4 = [&](const char* at) { return hex4_at(at, end); };
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '\\' && *p != '"') ++p;
    out.append(run, p);
    if (p == end) break;
    if (*p == '"' || end - p < 2) return false;
    const char kind = p[1];
    p += 2;
    switch (kind) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        int unit = hex4(p);
        if (unit < 0) return false;
        p += 4;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            p += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          cp = 0xFFFD;
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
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
// or as it stands after `seconds`.
std::string ready_state_js(double seconds) {
  const long long ms = std::llround(std::max(0.0, seconds) * 1000);
  return "new Promise((resolve) => {"
         " const ready = () => document.readyState !== 'loading';"
         " if (ready()) { resolve(document.readyState); return; }"
         " const done = () => { clearTimeout(timer); document.removeEventListener('readystatechange', changed);"
         " resolve(document.readyState); };"
         " const changed = () => { if (ready()) done(); };"
         " const timer = setTimeout(done, " + std::to_string(ms) + ");"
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

json parse_cdp_message(std::string_view raw) {
  json value = json::parse(raw, nullptr, false);
  if (!value.is_discarded()) return value;
  return json::parse(replace_lone_surrogates(text::sanitize_utf8(raw)), nullptr, false);
}

// ---- CdpSocket ----------------------------------------------------------------

struct CdpSocket::Impl {
  enum class Read { idle, pending, ready, handed_out };

  asio::io_context io{1};
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  Read read = Read::idle;
  bool write_pending = false;
  beast::error_code write_error;
  bool open = false;

  // Runs the socket's handlers until `done` or the deadline; false on the latter.
  template <class Done>
  bool run_until(Done done, Clock::time_point deadline) {
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (io.stopped()) io.restart();
      io.run_one_until(deadline);
    }
    return true;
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
    while (read == Read::pending || write_pending) {
      if (io.run_one() == 0) break;
    }
  }
};

CdpSocket::CdpSocket(const std::string& ws_url, double timeout) : impl_(std::make_unique<Impl>()) {
  const WsUrl where = split_ws_url(ws_url);
  const auto deadline = deadline_after(timeout);
  auto& ws = impl_->ws;
  beast::error_code result = asio::error::would_block;
  try {
    tcp::resolver resolver(impl_->io);
    const auto endpoints = resolver.resolve(where.host, where.port);
    asio::async_connect(ws.next_layer(), endpoints,
                        [&](beast::error_code ec, const tcp::endpoint&) { result = ec; });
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
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
  result = asio::error::would_block;
  ws.async_handshake(where.host + ":" + where.port, where.target,
                     [&](beast::error_code ec) { result = ec; });
  if (!impl_->run_until([&] { return result != asio::error::would_block; }, deadline)) fail("超时");
  if (result) fail(result.message());
}

CdpSocket::~CdpSocket() { close(); }

bool CdpSocket::is_open() const { return impl_->open; }

bool CdpSocket::last_was_text() const { return impl_->ws.got_text(); }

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
    throw BrowserError(kClosed);
  }
  s.read = Read::handed_out;
  const auto data = s.buffer.cdata();
  return std::string_view(static_cast<const char*>(data.data()), data.size());
}

// ---- RawCdpBrowser ---------------------------------------------------------------

RawCdpBrowser::RawCdpBrowser(int port, std::string host, StopSource stop) : host_(std::move(host)), port_(port) {
  stop_ = std::move(stop);
  const json targets =
      json::parse(text::sanitize_utf8(http_get_text(host_, port_, "/json/list", 5.0, &stop_)));
  std::string ws_url;
  if (targets.is_array()) {
    for (const auto& target : targets) {
      if (member_text(target, "type") != "page") continue;
      ws_url = member_text(target, "webSocketDebuggerUrl");
      if (!ws_url.empty()) break;
    }
  }
  if (ws_url.empty()) throw BrowserError("CDP 端口 " + std::to_string(port_) + " 上没有可用的 page 目标");
  ws_ = std::make_unique<CdpSocket>(ws_url, std::max(5.0, std::trunc(EVAL_TIMEOUT)));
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
    const auto message = ws_->receive(StopSource::next_look(deadline));
    if (!message) {
      if (Clock::now() < deadline) continue;
      throw timed_out(method, timeout);
    }
    if (message->empty()) continue;
    long long seen = 0;
    std::size_t after_id = 0;
    const Shape shape = peek(*message, seen, after_id);
    if (shape == Shape::event || (shape == Shape::reply && seen != id)) continue;
    // Text frames are valid UTF-8 (the WebSocket layer checks), so a text
    // reply can be copied as it is.
    if (shape == Shape::reply && ws_->last_was_text()) {
      if (auto result = read_string_reply(message->substr(after_id))) return std::move(*result);
    }
    json reply = parse_cdp_message(*message);
    if (reply.is_discarded()) {
      if (shape == Shape::reply) throw BrowserError("CDP " + method + " 失败：回复不是有效的 JSON");
      continue;
    }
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
  if (std::string error = member_text(reply, "errorText"); !error.empty()) {
    if (error != "net::ERR_ABORTED" || location() != url) throw NavigationError(url, error);
  } else if (member_text(reply, "loaderId").empty()) {
    throw NavigationError(url, "浏览器没有为它载入新页面");
  }
  wait_with_looks(stop_, std::max(1.0, timeout), READY_STATE_GAP_SECONDS, [&](double seconds) {
    try {
      const json state = evaluate_raw(ready_state_js(seconds), seconds + LOOK_ANSWER_SECONDS);
      return state == "complete" || state == "interactive" ? Look::met : Look::not_yet;
    } catch (const BrowserError&) {
      // A page between documents cannot answer yet; a closed connection
      // never will.
      if (!ws_ || !ws_->is_open()) throw;
      return Look::failed;
    }
  });
  // A load that failed after the reply (a redirect to an unreachable
  // address) ends on the browser's error page.
  if (const std::string landed = location(); is_navigation_error_url(landed)) {
    throw NavigationError(url, "停在浏览器错误页 " + landed);
  }
}

std::string RawCdpBrowser::html(double timeout) {
  return value_text(evaluate_raw("document.documentElement.outerHTML", timeout));
}

json RawCdpBrowser::evaluate(const std::string& js, double timeout) {
  return evaluate_raw("(() => { return (" + js + "); })()", timeout);
}

std::string RawCdpBrowser::url() { return value_text(evaluate_raw("location.href", EVAL_TIMEOUT)); }

std::string RawCdpBrowser::title(double) {
  return value_text(evaluate_raw("document.title", EVAL_TIMEOUT));
}

void RawCdpBrowser::close() {
  if (ws_) ws_->close();
}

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

// ---- Backend choice ----------------------------------------------------------------

std::unique_ptr<CdpBrowser> create_browser(int port, const std::string& host, const std::string& backend,
                                           const StopSource& stop) {
  const std::vector<std::string> order = backend == "raw" ? std::vector<std::string>{"raw", "playwright"}
                                                          : std::vector<std::string>{"playwright", "raw"};
  std::vector<std::string> failures;
  for (const auto& candidate : order) {
    try {
      if (candidate == "raw") return std::make_unique<RawCdpBrowser>(port, host, stop);
      throw MissingDependency("本程序未内置 Playwright 驱动库");
    } catch (const MissingDependency& e) {
      failures.push_back(candidate + ": 依赖缺失（" + e.what() + "）");
    } catch (const std::exception& e) {
      failures.push_back(candidate + ": " + e.what());
    }
    log()->debug("CDP backend {} unavailable: {}", candidate, failures.back());
  }
  throw BrowserError("无法连接 CDP（端口 " + std::to_string(port) + "）。\n  " + text::join(failures, "\n  ") +
                     "\n请确认 Chrome 已用 --remote-debugging-port 启动。");
}

}  // namespace sg::core
