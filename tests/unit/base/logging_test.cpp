#include "core/base/logging.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace sg::core {
namespace {

// Registered before any logger is made, so it runs after the statics made later
// are gone: a logger first asked for then (a browser closed from a static's
// destructor) is served and logs, instead of faulting at the program's end.
const bool kLoggerAskedForAtExit = [] {
  std::atexit([] { get_logger("websocket")->warn("closed at exit"); });
  return true;
}();

// The lines of every module logger while it lives, as "level|message".
class Lines {
 public:
  Lines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)) {
    sink_->set_pattern("%l|%v");
    add_log_sink(sink_);
  }
  ~Lines() { remove_log_sink(sink_); }
  std::vector<std::string> all() const {
    std::vector<std::string> lines = sink_->last_formatted();
    for (std::string& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A format made at run time whose arguments do not fit is told once per
// distinct error, as a warning through the normal sinks; spdlog's own error
// line never reaches standard error, and the logger goes on working.
TEST(Logging, AFormatThatDoesNotFitIsToldOnceAsAWarning) {
  Lines lines;
  const auto logger = get_logger("test.format");
  const std::string two_places = std::string("{} 家店铺，") + "{} 页";
  const std::string bad_spec = std::string("第 {:") + "q} 页";

  testing::internal::CaptureStderr();
  logger->info(fmt::runtime(two_places), 3);
  logger->info(fmt::runtime(two_places), 4);  // the same error again
  logger->warn(fmt::runtime(bad_spec), 5);    // another error
  logger->info("{} 家店铺，{} 页", 3, 9);
  const std::string err = testing::internal::GetCapturedStderr();

  const std::vector<std::string> got = lines.all();
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "warning|日志格式错误：argument not found");
  EXPECT_EQ(got[1].rfind("warning|日志格式错误：", 0), 0u) << got[1];
  EXPECT_NE(got[1], got[0]);
  EXPECT_EQ(got[2], "info|3 家店铺，9 页");
  EXPECT_EQ(err.find("LOG ERROR"), std::string::npos) << err;
}

}  // namespace
}  // namespace sg::core
