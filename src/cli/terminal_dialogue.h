// The console's side of a blocked page and of being stopped: the dialogue
// with the person at the terminal, the block handler that runs it, and the
// handlers that turn Ctrl+C, a kill (SIGTERM) and a closed terminal (SIGHUP;
// on Windows the console's close, logoff and shutdown events) into the
// engine's interrupt flag (block_hooks.h).
#ifndef SG_CLI_TERMINAL_DIALOGUE_H_
#define SG_CLI_TERMINAL_DIALOGUE_H_

#include <string>

#include "core/base/config.h"
#include "core/page/block_hooks.h"

namespace sg::cli {

// Installs the stop handlers: from then on Ctrl+C, SIGTERM and SIGHUP (on
// Windows also closing the console window, logging off and shutting down)
// only set the interrupt flag (core::request_interrupt), which every wait of
// the engine notices, so that a run still takes its closing steps.
// Idempotent.
void install_interrupt_handler();

#ifdef _WIN32
// What the console does on a console control event (CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT, ...), as the handler that install_interrupt_handler
// registers: Ctrl+Break sets the interrupt flag and returns true at once; a
// close, logoff or shutdown sets it and returns true only after
// console_work_done (Windows ends the process when the handler returns);
// false for Ctrl+C, which the C runtime turns into SIGINT.
bool handle_console_event(unsigned long event);
#endif

// Ignores SIGPIPE (nothing on Windows): output to a terminal or pipe that
// went away fails instead of ending the program midway, say between its last
// page and its export. The console's first step.
void ignore_broken_pipe();

// The exit status of a run that the user's interrupt ended: the conventional
// 128 + signal of what stopped it last, 143 for SIGTERM (and Windows' logoff
// and shutdown), 129 for SIGHUP (and a closed console window), and 130 for
// Ctrl+C or a person giving up at a block prompt.
int interrupted_status();

// Tells a Windows close, logoff or shutdown event, which holds the process
// until then, that the closing steps are done. Nothing elsewhere.
void console_work_done();

// Whether a person can answer on the console: standard input exists and is a
// terminal. Unattended runs (scheduled tasks, pipes, services) must never
// pretend that a person has solved a block.
bool is_interactive();

// The console dialogue for a block, by policy:
//   ask, with a person at the terminal: Enter returns (retry), "q" throws the
//     user interrupt; when the input ends, the unattended policy applies.
//   wait: sleeps `wait_seconds` with visible progress, then returns.
//   abort, and ask without a person: throws BlockAbort.
// Every wait here throws UserInterrupt on Ctrl+C within half a second.
void terminal_wait(const std::string& reason, const std::string& url, core::BlockPolicy policy, double wait_seconds);

// A visible wait: sleeps `seconds` in slices of `slice` seconds (the last one
// shorter), printing "  ...等待中" after each, so that a long wait does not look
// like a hang. Nothing for 0 or less. Throws UserInterrupt on Ctrl+C.
void sleep_with_progress(double seconds, double slice = 15.0);

// The console's block handler: runs terminal_wait with its policy and wait
// time and answers kRetry when that wait returns; what the wait raises
// (BlockAbort, UserInterrupt) passes through. The console registers one at
// start with the run settings' on_block and block_wait.
class TerminalBlockHandler : public core::BlockHandler {
 public:
  explicit TerminalBlockHandler(core::BlockPolicy policy = core::DEFAULT_ON_BLOCK,
                                double wait_seconds = core::DEFAULT_BLOCK_WAIT)
      : policy(policy), wait_seconds(wait_seconds) {}

  core::BlockAction on_block(const std::string& reason, const std::string& url) override;
  // Prints "  验证已通过，继续采集。"
  void resolve(const std::string& reason, const std::string& url) override;

  core::BlockPolicy policy;
  double wait_seconds;
};

}  // namespace sg::cli

#endif  // SG_CLI_TERMINAL_DIALOGUE_H_
