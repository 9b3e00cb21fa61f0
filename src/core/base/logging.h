// Process-wide logging: one spdlog registry, one logger per module, all writing
// to a shared fan-out sink. Front ends decide where the lines go by adding sinks
// (the console puts stdout in; the desktop adds its log bridge during a harvest).
//
// Console format: time "%H:%M:%S", two blanks, the message. No level, no name.
#ifndef SG_CORE_BASE_LOGGING_H_
#define SG_CORE_BASE_LOGGING_H_

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace sg::core {

// The pattern every front end uses for its lines.
inline constexpr const char* kLogPattern = "%H:%M:%S  %v";

// Returns the logger of a module (created on first use, shared afterwards).
// Thread-safe. Its lines go to every sink added with add_log_sink.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Adds or removes an output for all module loggers. Thread-safe.
void add_log_sink(const spdlog::sink_ptr& sink);
void remove_log_sink(const spdlog::sink_ptr& sink);

// Sets the level of all module loggers (debug or info on the console). The
// loggers of the browser transport stay at warning whatever is set here.
void set_log_level(spdlog::level::level_enum level);
// The level last set with set_log_level (info until then).
spdlog::level::level_enum log_level();

// Sends all lines to standard output in kLogPattern, at debug level when
// `verbose`, else info, their control characters shown escaped
// (text::escape_controls). Replaces any stdout sink added before.
void setup_console_logging(bool verbose);

}  // namespace sg::core

#endif  // SG_CORE_BASE_LOGGING_H_
