// The block handler for a person who answers from another thread than the
// harvest's: the run waits on its thread while the answer comes from the
// front end's (the desktop's dialog). It talks to the front end only through
// plain callbacks and the run's StopFlag.
#ifndef SG_CORE_PAGE_WAITING_BLOCK_HANDLER_H_
#define SG_CORE_PAGE_WAITING_BLOCK_HANDLER_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/config.h"
#include "core/page/block_hooks.h"

namespace sg::core {

// The wait slice of WaitingBlockHandler, seconds.
inline constexpr double BLOCK_WAIT_POLL = 0.25;

// A block handler for a person who answers from another thread (the
// desktop's dialog): tell the front end (on_block callback), then wait on the
// harvest thread until the person answers, the run is stopped or the wait
// times out.
//
// on_block runs on the harvest thread; resolve, give_up and abort come from
// any other thread at any time, before, during or after a wait. An answer given
// before a wait starts does not count for it.
class WaitingBlockHandler final : public BlockHandler {
 public:
  using BlockCallback = std::function<void(const std::string& reason, const std::string& url)>;
  using ClearedCallback = std::function<void()>;

  // wait_seconds is raised to at least 1, poll to at least 0.05. Callbacks and
  // the stop flag may be empty. The callbacks run on the harvest thread; a
  // callback that throws is logged and ignored.
  explicit WaitingBlockHandler(BlockCallback on_block = {}, ClearedCallback on_cleared = {},
                               std::shared_ptr<StopFlag> stop = nullptr, double wait_seconds = DEFAULT_BLOCK_WAIT,
                               double poll = BLOCK_WAIT_POLL);

  // Announces the block and waits. Checked in this order after each slice:
  // abort() called → throws StopRequested (the cleared callback is not
  // called), so that the run ends as every stopped wait ends it; resolve()
  // called → kRetry, after the cleared callback; give_up() called → kQuit;
  // the stop flag set → throws StopRequested; wait_seconds passed
  // without an answer → kRetry (the engine examines the page again).
  BlockAction on_block(const std::string& reason, const std::string& url) override;

  // The person reports the check solved. The arguments are ignored.
  void resolve(const std::string& reason = {}, const std::string& url = {}) override;
  // The person stops waiting and skips the store.
  void give_up();
  // The stop button: ends a wait at once (as a stop) and sets the stop flag.
  void abort();

  // "WaitingBlockHandler(blocks=N, reason='…', url='…')"
  std::string describe() const;

  double wait_seconds() const { return wait_seconds_; }
  double poll() const { return poll_; }
  int block_count() const;
  // (reason, url) of the latest block; two empty texts before the first.
  std::pair<std::string, std::string> current() const;

 private:
  BlockCallback on_block_;
  ClearedCallback on_cleared_;
  std::shared_ptr<StopFlag> stop_;
  double wait_seconds_;
  double poll_;

  mutable std::mutex mu_;
  std::condition_variable answered_;
  bool resolved_ = false;
  bool gave_up_ = false;
  bool aborted_ = false;
  int block_count_ = 0;
  std::pair<std::string, std::string> current_;
};

}  // namespace sg::core

#endif  // SG_CORE_PAGE_WAITING_BLOCK_HANDLER_H_
