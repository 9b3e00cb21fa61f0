// The program's log lines, as written ("%v": the message alone), while a
// capture lives.
#ifndef SG_TESTS_SUPPORT_LOG_CAPTURE_H_
#define SG_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/base/logging.h"

namespace sg::test {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    // Lines end in "\n" here on every platform (spdlog's own default is
    // "\r\n" on Windows).
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
    core::add_log_sink(sink_);
  }
  ~LogCapture() { core::remove_log_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_LOG_CAPTURE_H_
