#include "core/base/logging.h"

#include <mutex>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/base/text.h"

// Formats are checked when the program is compiled: a logger's calls take
// fmt's format strings, which test their placeholders against the arguments
// at compile time. The check rests on these two.
static_assert(!std::is_same_v<spdlog::format_string_t<int>, std::string_view>,
              "spdlog must take fmt's checked format strings");
#ifndef FMT_HAS_CONSTEVAL
#error "formats are checked at compile time only with consteval (C++20)"
#endif

namespace sg::core {
namespace {

// Begins the warning that tells of a log call that failed.
constexpr std::string_view kLogErrorPrefix = "日志格式错误：";

// Loggers of the WebSocket transport are quiet below warning (their debug
// output is a dump of protocol frames, useless to a user).
// Never destroyed, like the registry below: a logger may first be asked for
// while statics are torn down (a browser closed from a static's destructor).
const std::set<std::string>& quiet_loggers() {
  static const auto* names = new std::set<std::string>{"websocket", "playwright"};
  return *names;
}

struct Registry {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
  spdlog::sink_ptr console;
  // The log errors already told (each distinct text once).
  std::mutex errors_mu;
  std::set<std::string> told_errors;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers may log during exit
  return *r;
}

spdlog::level::level_enum effective_level(const std::string& name, spdlog::level::level_enum level) {
  if (quiet_loggers().count(name) && level < spdlog::level::warn) return spdlog::level::warn;
  return level;
}

// Hands each record on with the control characters of its message escaped:
// log lines carry texts from outside (store lines, page addresses), which
// must not drive the terminal.
class ControlEscapingSink : public spdlog::sinks::sink {
 public:
  explicit ControlEscapingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    const std::string escaped = text::escape_controls(std::string_view(msg.payload.data(), msg.payload.size()),
                                                      /*keep_line_breaks=*/true);
    spdlog::details::log_msg copy(msg);
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    inner_->log(copy);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  spdlog::sink_ptr inner_;
};

// A log call whose arguments did not fit its format (only a format made at
// run time, fmt::runtime, can still fail) or a sink that failed: told as the
// warning "日志格式错误：{error}", once per distinct error text, straight
// into the sinks instead of spdlog's own line on standard error; never
// through the logger that failed, which could fail again on it.
void tell_log_error(const std::string& logger_name, const std::string& error) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.errors_mu);
    if (!r.told_errors.insert(error).second) return;
  }
  const std::string text = std::string(kLogErrorPrefix) + error;
  try {
    r.fanout->log(spdlog::details::log_msg(logger_name, spdlog::level::warn, text));
  } catch (...) {
    // A sink that fails on this line too has nothing left to tell it to.
  }
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.loggers.find(name);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(name, r.fanout);
  logger->set_level(effective_level(name, r.level));
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler([name](const std::string& error) { tell_log_error(name, error); });
  r.loggers.emplace(name, logger);
  return logger;
}

void add_log_sink(const spdlog::sink_ptr& sink) { registry().fanout->add_sink(sink); }

void remove_log_sink(const spdlog::sink_ptr& sink) { registry().fanout->remove_sink(sink); }

void set_log_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.level = level;
  for (auto& [name, logger] : r.loggers) logger->set_level(effective_level(name, level));
}

spdlog::level::level_enum log_level() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.level;
}

void setup_console_logging(bool verbose) {
  Registry& r = registry();
  auto sink = std::make_shared<ControlEscapingSink>(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  sink->set_pattern(kLogPattern);
  spdlog::sink_ptr old;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    old = r.console;
    r.console = sink;
  }
  if (old) remove_log_sink(old);
  add_log_sink(sink);
  set_log_level(verbose ? spdlog::level::debug : spdlog::level::info);
}

}  // namespace sg::core
