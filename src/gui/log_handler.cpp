#include "gui/log_handler.h"

#include <array>

#include <spdlog/pattern_formatter.h>

namespace sg::gui {
namespace {

// Loggers of the browser transport: the WebSocket client and the driver-library backend.
constexpr std::array<const char*, 2> NOISY_LOGGERS = {"websocket", "playwright"};

std::unique_ptr<spdlog::formatter> line_formatter(const std::string& pattern) {
  // No end-of-line: the log area appends each text as a line of its own.
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, std::string());
}

const char* level_name(spdlog::level::level_enum level) {
  switch (level_number(level)) {
    case LOG_DEBUG:
      return "DEBUG";
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    default:
      return "CRITICAL";
  }
}

}  // namespace

int level_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return LOG_DEBUG;
    case spdlog::level::info:
      return LOG_INFO;
    case spdlog::level::warn:
      return LOG_WARNING;
    case spdlog::level::err:
      return LOG_ERROR;
    default:
      return LOG_CRITICAL;
  }
}

SignalLogHandler::SignalLogHandler(std::optional<spdlog::level::level_enum> level, const std::string& pattern)
    : signals_(std::make_unique<LogSignals>()), has_level_(level.has_value()) {
  formatter_ = line_formatter(pattern);
  if (level) set_level(*level);
}

std::string SignalLogHandler::describe() const {
  return std::string("SignalLogHandler(level=") + (has_level_ ? level_name(level()) : "NOTSET") + ")";
}

void SignalLogHandler::set_pattern_(const std::string& pattern) { formatter_ = line_formatter(pattern); }

// Runs on the thread that logged, under the sink's lock and the fan-out's
// lock. Nothing here may log: the line would come back through this very sink
// and deadlock on the fan-out's lock, so a failure drops the record silently.
void SignalLogHandler::sink_it_(const spdlog::details::log_msg& msg) {
  QString text;
  try {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  } catch (...) {
    try {
      text = QString::fromUtf8(msg.payload.data(), static_cast<qsizetype>(msg.payload.size()));
    } catch (...) {
      return;
    }
  }
  try {
    emit signals_->log_emitted(text, level_number(msg.level));
  } catch (...) {}
}

std::shared_ptr<SignalLogHandler> install(std::shared_ptr<SignalLogHandler> handler) {
  if (handler) core::add_log_sink(handler);
  return handler;
}

void uninstall(const std::shared_ptr<SignalLogHandler>& handler) noexcept {
  if (!handler) return;
  try {
    core::remove_log_sink(handler);
  } catch (...) {}
}

void quiet_noisy_loggers(spdlog::level::level_enum level) {
  for (const char* name : NOISY_LOGGERS) core::get_logger(name)->set_level(level);
}

}  // namespace sg::gui
