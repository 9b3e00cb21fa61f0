// The log bridge: log records of every engine logger turned into a Qt signal
// for the harvest tab's log area.
//
// SignalLogHandler is a sink of the engine's logging. Installed, it sees the
// records of every logger of the process, from whichever thread logs them,
// and emits LogSignals::log_emitted from that thread; a receiver living on the
// GUI thread gets it queued (Qt's automatic connection). The handler never
// throws: a failing log path must not bring down the thread that logged.
#ifndef SG_GUI_LOG_HANDLER_H_
#define SG_GUI_LOG_HANDLER_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <spdlog/common.h>
#include <spdlog/sinks/base_sink.h>

#include "core/base/logging.h"

namespace sg::gui {

// Level numbers as log_emitted carries them (the log area colours by them).
inline constexpr int LOG_DEBUG = 10;
inline constexpr int LOG_INFO = 20;
inline constexpr int LOG_WARNING = 30;
inline constexpr int LOG_ERROR = 40;
inline constexpr int LOG_CRITICAL = 50;
// trace and debug give LOG_DEBUG, critical (and off) LOG_CRITICAL.
int level_number(spdlog::level::level_enum level);

// Each line: local time "HH:MM:SS", two blanks, the message (the console's form).
inline constexpr const char* DEFAULT_FORMAT = core::kLogPattern;

class LogSignals : public QObject {
  Q_OBJECT
 signals:
  void log_emitted(const QString& text, int level);
};

class SignalLogHandler final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Without a level the handler passes every record that reaches it. `pattern`
  // is an spdlog pattern; lines carry no line break at the end.
  explicit SignalLogHandler(std::optional<spdlog::level::level_enum> level = std::nullopt,
                            const std::string& pattern = DEFAULT_FORMAT);

  // Created with the handler, so it belongs to the creating thread; destroy
  // the handler there too, after uninstall.
  LogSignals* log_signals() const { return signals_.get(); }

  // "SignalLogHandler(level=INFO)", "SignalLogHandler(level=NOTSET)" without a level.
  std::string describe() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
  void set_pattern_(const std::string& pattern) override;

 private:
  std::unique_ptr<LogSignals> signals_;
  bool has_level_;
};

// Attaches the handler to every logger of the process (the engine's shared
// fan-out) and returns it.
std::shared_ptr<SignalLogHandler> install(std::shared_ptr<SignalLogHandler> handler);
// Detaches it; never fails. When it returns, the handler gets no more records.
void uninstall(const std::shared_ptr<SignalLogHandler>& handler) noexcept;

// Sets the browser transport's loggers to `level`, so that their debug and info
// output does not flood the log area.
void quiet_noisy_loggers(spdlog::level::level_enum level = spdlog::level::warn);

}  // namespace sg::gui

#endif  // SG_GUI_LOG_HANDLER_H_
