// Makes sure a Chromium browser with the DevTools protocol enabled listens on a
// local port: finds an installed Chrome (Edge as the fallback), starts it with
// the program's own profile directory, or reuses a browser that already
// answers on the port. It never downloads a browser.
#ifndef SG_CORE_BROWSER_CHROME_LAUNCHER_H_
#define SG_CORE_BROWSER_CHROME_LAUNCHER_H_

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/browser/platform.h"
#include "core/page/stop_source.h"

namespace sg::core {

// The JSON object a browser serves at /json/version (always an object).
// Callers read its "Browser" entry.
using CdpVersion = nlohmann::json;

// The browser executable named for a launch is not an existing file.
class ExecutableNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an installed Chrome or Edge may live, in the order tried: Chrome under
// ProgramFiles, ProgramFiles(x86), LOCALAPPDATA, Chrome Canary (SxS) under
// LOCALAPPDATA, then Edge under the same three. An unset variable falls back to
// a usual Windows value ("C:\Program Files", "C:\Program Files (x86)",
// "C:\Users\admin\AppData\Local"); one set to the empty text drops its rows.
// Duplicates (compared as Windows paths, ignoring letter case) keep their
// first place. Off Windows the list goes on with google-chrome,
// google-chrome-stable, chromium, chromium-browser and microsoft-edge as found
// on PATH. The environment is read on every call.
std::vector<std::filesystem::path> chrome_candidates();

// With a non-empty `explicit_path`: that path when it names an existing
// regular file, else nullopt (the candidates are not consulted). Without it:
// the first candidate that is an existing regular file, else nullopt.
std::optional<std::filesystem::path> find_chrome(
    const std::optional<std::filesystem::path>& explicit_path = std::nullopt);

// True when a TCP connection to host:port succeeds within `timeout` seconds.
bool is_port_open(int port, const std::string& host = "127.0.0.1", double timeout = 0.6);

// GET http://host:port{target} within `timeout` seconds (connect, request and
// answer together) and return the body. Throws std::runtime_error on any
// failure, a status other than 200 included, and "{url}: 回复过大（超过 64
// MiB）" for a body longer than `max_bytes`, refused as it arrives (or at
// once when its declared length says so). With `stop`, the request is
// abandoned when it fires (UserInterrupt or StopRequested, stop_source.h).
std::string http_get_text(const std::string& host, int port, const std::string& target, double timeout,
                          const StopSource* stop = nullptr, std::uint64_t max_bytes = CDP_DISCOVERY_MAX_BYTES);

// The browser's /json/version object; nullopt on any failure (connection,
// status, JSON, a reply beyond the limits of cdp_json.h) and when the answer
// is not a JSON object. Undecodable bytes of the body are replaced before
// parsing. Throws only what `stop` throws.
std::optional<CdpVersion> fetch_cdp_version(int port, const std::string& host = "127.0.0.1", double timeout = 2.0,
                                            const StopSource* stop = nullptr);

// Polls fetch_cdp_version(port) on 127.0.0.1 every `poll_interval` seconds
// until it gives a non-empty object, which is returned; nullopt once `timeout`
// seconds (negative counts as 0) have passed. The last fetch may end up to its
// own 2 s after the deadline. Watches `stop` throughout: UserInterrupt on
// Ctrl+C, StopRequested on the run's stop flag.
std::optional<CdpVersion> wait_for_cdp(int port, double timeout = 40.0, double poll_interval = 0.5,
                                       const StopSource& stop = {});

// The browser's command line after the executable, in order. The debugging
// endpoint accepts WebSocket clients from the loopback origin of its own port
// only (clients that send no Origin, like ours, are always accepted).
std::vector<std::string> chrome_arguments(int port, const std::filesystem::path& user_data_dir, bool headless,
                                          const std::string& start_url);

// Starts the browser with chrome_arguments() and returns its handle at once;
// the caller owns the process. Without `user_data_dir`, ".chrome-profile" under
// the working directory is used; the directory is created when missing. Throws
// ExecutableNotFoundError ("找不到浏览器可执行文件：{chrome_path}") when
// `chrome_path` is not an existing regular file.
platform::ChildProcess launch_chrome(const std::filesystem::path& chrome_path, int port = DEFAULT_PORT,
                                     const std::optional<std::filesystem::path>& user_data_dir = std::nullopt,
                                     bool headless = false, const std::string& start_url = "about:blank");

// One harvest's, login's or self-check's hold on a browser: reuses the one on
// the port or launches its own. Only a browser launched here is ever ended, and
// only by stop(); destroying the session leaves the browser running. Used from
// one thread.
class ChromeSession {
 public:
  // `chrome_path` is resolved once, here, through find_chrome. An empty
  // `user_data_dir` counts as none.
  explicit ChromeSession(const std::optional<std::filesystem::path>& chrome_path = std::nullopt,
                         int port = DEFAULT_PORT,
                         const std::optional<std::filesystem::path>& user_data_dir = std::nullopt,
                         bool headless = false, std::string start_url = "about:blank");

  // Returns the version record of the browser on the port: the one already
  // listening (reused_existing becomes true, nothing is launched) or one
  // launched now and awaited for `ready_timeout` seconds. Throws
  // std::runtime_error when no executable is known or the port never answers
  // (the launched browser is then asked to end), ExecutableNotFoundError when
  // the executable has vanished. Every wait watches `stop`; what it throws
  // passes through, and a browser launched by then stays in `process` for
  // stop().
  CdpVersion start(double ready_timeout = 40.0, const StopSource& stop = {});

  // Asks a browser launched by start() to end, without waiting for it to go:
  // over its debugging port first (Browser.close, so that it writes its
  // session to the profile), by ending its process when that fails; forgets
  // it. Does nothing for a reused browser or when nothing was launched.
  void stop();

  int port;
  std::optional<std::filesystem::path> user_data_dir;
  bool headless;
  std::string start_url;
  std::optional<platform::ChildProcess> process;
  std::optional<std::filesystem::path> chrome_path;
  bool reused_existing = false;
};

}  // namespace sg::core

#endif  // SG_CORE_BROWSER_CHROME_LAUNCHER_H_
