// The launcher: where it looks for a browser, how it probes the DevTools port,
// and starting, reusing and ending a real headless Chromium.
#include "core/browser/chrome_launcher.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/browser/cdp_client.h"
#include "support/files.h"
#include "support/http_server.h"

namespace sg::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::ChromeSession;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets or unsets environment variables for one scope.
class EnvGuard {
 public:
  // An empty `value` unsets the variable. A name can be set again within one scope, and the
  // destructor still goes back to what it held before the first call.
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Saving only on the first call matters where a test changes a variable twice: after "/pf" and
    // then unset for ProgramFiles, the saved value must still be the one from before the test, not
    // "/pf".
    if (!saved_.count(name)) {
      // The text is copied into a string at once, because the pointer from getenv may no longer
      // hold after the setenv below.
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // Original values by name. nullopt means the variable did not exist, which is kept apart from an
  // empty string because the launcher treats the two differently.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Polls `pred` every 50 ms and returns as soon as it holds, for effects that another process
// brings about in its own time. `pred` runs at least once, even with a limit of zero.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One more try after the deadline, since the condition may have come true during the last sleep.
  return pred();
}

// The status line of a WebSocket upgrade request to `target`, with an Origin
// header when `origin` is not empty.
int upgrade_status(int port, const std::string& target, const std::string& origin) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  // 11 means HTTP/1.1. The handshake is written as a plain HTTP request so that a refusal comes
  // back as a status number instead of a failed WebSocket handshake.
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_version, "13");
  // The accept value in the answer is not checked, so a fixed key is enough.
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  if (!origin.empty()) req.set(http::field::origin, origin);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  // Only the header counts: a refusal may carry a body, and the parser must not expect one to be
  // read.
  parser.skip(true);
  http::read_header(stream, buffer, parser);
  return parser.get().result_int();
}

// Strings make the comparison exact. Two paths compare element by element, so "a//b" and "a/b"
// would count as equal.
std::vector<std::string> as_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// The first child describes itself in a file, as its own output is discarded. The second ignores
// the polite request to end, so that terminate and kill can be told apart.
TEST(ChildProcess, DiscardsOutputPassesNoOtherDescriptorsAndIsReaped) {
  TempDir dir;
  const fs::path kept = dir.path() / "kept.txt";
  // Without O_CLOEXEC a plain fork and exec would hand this descriptor on, so its absence in the
  // child is the work of spawn.
  const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT, 0600);  // inheritable
  ASSERT_GE(fd, 0);
  const fs::path report = dir.path() / "report.txt";
  // The links are read through $$, the script's own shell. Inside $(...) the standard output is a
  // pipe, so /proc/self would describe the wrong process.
  write_script(
      dir.path() / "child",
      "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
      // Its own process group: Ctrl+C in our terminal must not reach it.
      "pgid=$(cut -d' ' -f5 /proc/$$/stat)\n"
      // The number may be taken by the shell itself, but not by our file.
      "case $(readlink /proc/$$/fd/" +
          std::to_string(fd) +
          ") in *kept.txt) other=leaked;; *) other=none;; esac\n"
          "printf '%s\\n' \"$in\" \"$out\" \"$err\" \"$other\" \"$([ \"$pgid\" = $$ ] && echo own-group)\" > \"" +
          report.string() +
          "\"\n"
          "echo to-stdout; echo to-stderr >&2; exit 3");
  const auto child = core::platform::ChildProcess::spawn(dir.path() / "child", {});
  // Everything below depends on the exit: the report is complete only then. The script's exit
  // status of 3 still counts as having exited.
  ASSERT_TRUE(child.wait_for_exit(10s));
  ::close(fd);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(read_file(report), "/dev/null\n/dev/null\n/dev/null\nnone\nown-group\n");
  // A process that has ended but was not waited for keeps its /proc entry, so a missing entry
  // shows that it was reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child.pid())));

  // An empty trap makes the shell ignore SIGTERM, which leaves SIGKILL as the only way to end the
  // endless loop.
  write_script(dir.path() / "stubborn", "trap '' TERM\nwhile :; do sleep 0.05; done");
  const auto stubborn = core::platform::ChildProcess::spawn(dir.path() / "stubborn", {});
  EXPECT_TRUE(stubborn.running());
  std::this_thread::sleep_for(200ms);  // let it set its trap
  stubborn.terminate();
  EXPECT_FALSE(stubborn.wait_for_exit(300ms));
  stubborn.kill();
  EXPECT_TRUE(stubborn.wait_for_exit(10s));
  stubborn.terminate();  // harmless once it has gone
  // A program that cannot be executed is reported to the caller of spawn, not as a child that
  // exits early.
  EXPECT_THROW(core::platform::ChildProcess::spawn(dir.path() / "missing", {}), std::system_error);
}

TEST(ChromeCandidates, FollowTheWindowsListAndDropDuplicatesIgnoringCase) {
  TempDir empty_path;
  EnvGuard env;
  // An empty directory as PATH keeps browsers installed on the test machine out of the list.
  env.set("PATH", empty_path.path().string());
  env.set("ProgramFiles", "/pf");
  // Differs from "/pf" only in case. Three folders give seven rows: three Chrome, one Chrome SxS
  // and three Edge. Dropping the repeated Chrome and Edge rows leaves five.
  env.set("ProgramFiles(x86)", "/PF");
  env.set("LOCALAPPDATA", "/la");
  EXPECT_THAT(as_strings(core::chrome_candidates()),
              ElementsAre("/pf/Google/Chrome/Application/chrome.exe", "/la/Google/Chrome/Application/chrome.exe",
                          "/la/Google/Chrome SxS/Application/chrome.exe", "/pf/Microsoft/Edge/Application/msedge.exe",
                          "/la/Microsoft/Edge/Application/msedge.exe"));

  // Unset variables fall back to the usual Windows folders; empty ones drop
  // their rows.
  env.set("ProgramFiles", std::nullopt);
  env.set("ProgramFiles(x86)", "");
  env.set("LOCALAPPDATA", std::nullopt);
  // The separators are mixed because a backslash is an ordinary character in a path here, while
  // the appended parts are joined with "/".
  EXPECT_THAT(as_strings(core::chrome_candidates()),
              ElementsAre("C:\\Program Files/Google/Chrome/Application/chrome.exe",
                          "C:\\Users\\admin\\AppData\\Local/Google/Chrome/Application/chrome.exe",
                          "C:\\Users\\admin\\AppData\\Local/Google/Chrome SxS/Application/chrome.exe",
                          "C:\\Program Files/Microsoft/Edge/Application/msedge.exe",
                          "C:\\Users\\admin\\AppData\\Local/Microsoft/Edge/Application/msedge.exe"));
}

// The result follows the launcher's order of names, not the order of creation: google-chrome comes
// first although chromium was written before it.
TEST(ChromeCandidates, GoOnWithBrowsersFoundOnPath) {
  TempDir bin;
  write_script(bin.path() / "chromium", "exit 0");
  write_script(bin.path() / "google-chrome", "exit 0");
  // A file made this way has no execute permission, so it must not show up in the list.
  std::ofstream(bin.path() / "microsoft-edge") << "not executable";
  EnvGuard env;
  // The missing directory in front checks that the search passes over it and goes on to the next
  // entry.
  env.set("PATH", "/nonexistent:" + bin.path().string());
  // With all three variables empty no install folder gives a row, so the list holds only what PATH
  // offers.
  env.set("ProgramFiles", "");
  env.set("ProgramFiles(x86)", "");
  env.set("LOCALAPPDATA", "");
  EXPECT_THAT(as_strings(core::chrome_candidates()),
              ElementsAre((bin.path() / "google-chrome").string(), (bin.path() / "chromium").string()));
  EXPECT_EQ(core::find_chrome(), bin.path() / "google-chrome");
}

TEST(FindChrome, AnExplicitPathIsTakenOrRefusedWithoutFallingBack) {
  TempDir dir;
  write_script(dir.path() / "Google" / "Chrome" / "Application" / "chrome.exe", "exit 0");
  EnvGuard env;
  // Chrome under ProgramFiles is the first candidate, so the other variables can keep whatever
  // values they have.
  env.set("ProgramFiles", dir.path().string());
  const fs::path installed = dir.path() / "Google" / "Chrome" / "Application" / "chrome.exe";
  EXPECT_EQ(core::find_chrome(), installed);
  // An empty path counts as no path given, so the normal search runs.
  EXPECT_EQ(core::find_chrome(fs::path()), installed);
  EXPECT_EQ(core::find_chrome(installed), installed);
  // A usable Chrome is installed at this point, yet a wrong explicit path gives nothing instead of
  // that one.
  EXPECT_EQ(core::find_chrome(dir.path() / "missing.exe"), std::nullopt);
  EXPECT_EQ(core::find_chrome(dir.path()), std::nullopt);  // a directory is no executable
}

TEST(ChromeArguments, AreTheFixedListInOrderWithHeadlessLast) {
  EXPECT_THAT(core::chrome_arguments(9333, "/p/prof", false, "about:blank"),
              ElementsAre("--remote-debugging-port=9333", "--user-data-dir=/p/prof", "--no-first-run",
                          "--no-default-browser-check", "--disable-features=Translate,OptimizationHints",
                          "--disable-background-networking", "--remote-allow-origins=http://127.0.0.1:9333",
                          "--start-maximized", "--new-window", "about:blank"));
  // Headless adds one argument to the ten above, after the URL: the URL stays at index 9 and the
  // flag takes index 10. A relative profile path is passed on unchanged.
  const auto headless = core::chrome_arguments(9222, "rel/prof", true, "https://x.test/");
  ASSERT_EQ(headless.size(), 11u);
  EXPECT_EQ(headless[1], "--user-data-dir=rel/prof");
  EXPECT_EQ(headless[9], "https://x.test/");
  EXPECT_EQ(headless[10], "--headless=new");
}

TEST(PortProbes, TellListeningFromClosedPortsAndReadOnlyObjects) {
  std::string body;
  int status = 200;
  // The handler refers to `body` and `status` themselves, so each assignment below changes the
  // next answer. Other paths get 404, so a version can only come from /json/version.
  HttpServer server([&](const HttpRequest& req) {
    HttpResponse r;
    r.status = req.path == "/json/version" ? status : 404;
    r.content_type = "application/json";
    r.body = body;
    return r;
  });
  EXPECT_TRUE(core::is_port_open(server.port()));
  EXPECT_FALSE(core::is_port_open(free_port()));

  body = R"({"Browser": "Fake/1.0", "Protocol-Version": "1.3"})";
  const auto version = core::fetch_cdp_version(server.port());
  ASSERT_TRUE(version);
  EXPECT_EQ((*version)["Browser"], "Fake/1.0");

  body = "{\"Browser\": \"Bad\xff\"}";  // undecodable bytes are replaced
  ASSERT_TRUE(core::fetch_cdp_version(server.port()));
  EXPECT_EQ((*core::fetch_cdp_version(server.port()))["Browser"], "Bad\xEF\xBF\xBD");

  // An array and a string are valid JSON but no objects; the other two do not parse. All four must
  // look like no answer.
  for (const std::string not_an_object : {"[1, 2]", "\"text\"", "not json", ""}) {
    body = not_an_object;
    EXPECT_EQ(core::fetch_cdp_version(server.port()), std::nullopt) << not_an_object;
  }
  body = R"({"Browser": "Fake"})";
  // The body is a good object again, so only the status can be the reason for refusing it.
  status = 500;
  EXPECT_EQ(core::fetch_cdp_version(server.port()), std::nullopt);
  EXPECT_EQ(core::fetch_cdp_version(free_port()), std::nullopt);

  // An empty object is an answer, but not a ready browser.
  status = 200;
  body = "{}";
  EXPECT_EQ(core::fetch_cdp_version(server.port()), nlohmann::json::object());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(core::wait_for_cdp(server.port(), 0.6, 0.1), std::nullopt);
  // The wait lasts its full 0.6 s because "{}" never counts as ready. The bound of 550 ms leaves
  // 50 ms for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
  body = R"({"Browser": "Fake"})";
  EXPECT_TRUE(core::wait_for_cdp(server.port(), 0.6, 0.1));
  // With the time already over the result is empty, even though the server would give a ready
  // answer.
  EXPECT_EQ(core::wait_for_cdp(server.port(), -1), std::nullopt);
}

TEST(LaunchChrome, RefusesAMissingExecutable) {
  try {
    core::launch_chrome("/nonexistent/chrome.exe", free_port());
    FAIL() << "no error";
  } catch (const core::ExecutableNotFoundError& e) {
    EXPECT_STREQ(e.what(), "找不到浏览器可执行文件：/nonexistent/chrome.exe");
  }
}

TEST(ChromeSessionStart, WithoutAnyBrowserNamesTheMissingChrome) {
  // Constructing with a missing path does not throw; it leaves `chrome_path` empty and start()
  // reports it. The port must be free, since a browser listening there would be reused without any
  // executable.
  ChromeSession session(fs::path("/nonexistent/chrome.exe"), free_port());
  EXPECT_EQ(session.chrome_path, std::nullopt);
  try {
    session.start();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "未找到本机 Chrome。请用 --chrome \"C:\\...\\chrome.exe\" 指定路径，或先安装 Google Chrome。");
  }
}

TEST(ChromeSessionStart, GivesUpOnAPortThatNeverOpensAndEndsWhatItLaunched) {
  TempDir dir;
  const fs::path marker = dir.path() / "terminated";
  // A "browser" that never listens and notes when it is asked to end.
  write_script(dir.path() / "chrome", "trap 'echo yes > \"" + marker.string() +
                                          "\"; exit 0' TERM\n"
                                          "while :; do sleep 0.05; done");
  const int port = free_port();
  ChromeSession session(dir.path() / "chrome", port, dir.path() / "profile");
  try {
    session.start(/*ready_timeout=*/1.0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Chrome 已启动，但 " + std::to_string(port) +
                                         " 端口迟迟未就绪。\n常见原因：该端口被其它程序占用，或本机安全软件拦截。\n"
                                         "可以换端口重试：--port 9333");
  }
  // A start that fails leaves no process in the session, so a later stop() has nothing to act on.
  EXPECT_FALSE(session.process);
  EXPECT_FALSE(session.reused_existing);
  EXPECT_TRUE(fs::is_directory(dir.path() / "profile"));
  // The shell runs its trap only after the current sleep returns, so the marker may appear a
  // little after start() has thrown.
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }, 5000ms));
}

TEST(ChromeSessionStart, ReusesABrowserThatAlreadyListens) {
  TestChromium& chromium = shared_chromium();
  // The path does not exist, so start() can succeed only by looking at the port before it needs an
  // executable.
  ChromeSession session(fs::path("/nonexistent/chrome.exe"), chromium.port());
  const auto version = session.start();
  EXPECT_TRUE(session.reused_existing);
  EXPECT_FALSE(session.process);
  EXPECT_THAT(version.value("Browser", ""), HasSubstr("Chrome"));
  session.stop();  // must leave the reused browser alone
  EXPECT_TRUE(core::fetch_cdp_version(chromium.port()));
}

// Only Edge "installed": a wrapper in its place records its arguments and runs
// the real Chromium with them, so the launch is the product's own.
TEST(ChromeSessionStart, LaunchesTheEdgeFallbackWithTheFixedArgumentsAndEndsIt) {
  TempDir dir;
  TempDir empty_path;
  const fs::path edge = dir.path() / "pf" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  const fs::path args_file = dir.path() / "args.txt";
  // Each argument goes on its own line. exec then replaces the shell and keeps its process id, so
  // the session's process is the one that runs the browser.
  write_script(edge, "printf '%s\\n' \"$@\" > \"" + args_file.string() + "\"\n" +
                         "PATH=/usr/local/bin:/usr/bin:/bin exec \"" + nosandbox_wrapper().string() + "\" \"$@\"");
  const fs::path profile = dir.path() / "nested" / "profile";
  const int port = free_port();
  // Optional, so that the session can be built while the variables are set and still be used after
  // they are restored.
  std::optional<ChromeSession> session;
  {
    EnvGuard env;
    env.set("PATH", empty_path.path().string());
    env.set("ProgramFiles", (dir.path() / "pf").string());
    env.set("ProgramFiles(x86)", "");
    env.set("LOCALAPPDATA", "");
    // The executable is looked up here in the constructor; start() runs later under the normal
    // environment.
    session.emplace(std::nullopt, port, profile, /*headless=*/true);
  }
  ASSERT_EQ(session->chrome_path, edge);

  const auto version = session->start(30.0);
  ASSERT_TRUE(session->process);
  // A copy of the handle, because stop() empties `session->process` and the exit still has to be
  // checked afterwards.
  const auto process = *session->process;
  struct Ender {  // the browser goes away even when an expectation fails
    core::platform::ChildProcess p;
    // Also runs after a normal stop(), where terminating a process that has gone does no harm. It
    // runs before the session and the temporary directories are destroyed, so the profile outlives
    // the browser.
    ~Ender() { TestChromium::end(p); }
  } ender{process};

  EXPECT_FALSE(session->reused_existing);
  EXPECT_THAT(version.value("Browser", ""), HasSubstr("Chrome"));
  EXPECT_EQ(read_file(args_file),
            "--remote-debugging-port=" + std::to_string(port) + "\n--user-data-dir=" + profile.string() +
                "\n--no-first-run\n--no-default-browser-check\n"
                "--disable-features=Translate,OptimizationHints\n--disable-background-networking\n"
                "--remote-allow-origins=http://127.0.0.1:" +
                std::to_string(port) + "\n--start-maximized\n--new-window\nabout:blank\n--headless=new\n");

  // Web pages on other origins cannot open the debugging socket; our client,
  // which sends no Origin, can.
  {
    auto browser = core::create_browser(port);
    const auto list = nlohmann::json::parse(core::http_get_text("127.0.0.1", port, "/json/list", 5));
    const std::string ws = list.at(0).at("webSocketDebuggerUrl");
    const std::string target = ws.substr(ws.find("/devtools/"));
    EXPECT_EQ(upgrade_status(port, target, "https://evil.example"), 403);
    // This origin is the one named by --remote-allow-origins, so the upgrade goes through with
    // 101, while the origin above gets 403.
    EXPECT_EQ(upgrade_status(port, target, "http://127.0.0.1:" + std::to_string(port)), 101);
    EXPECT_EQ(browser->evaluate("6 * 7"), 42);
  }

  session->stop();
  EXPECT_FALSE(session->process);
  session->stop();  // nothing left to stop
  ASSERT_TRUE(process.wait_for_exit(15s));
  // Reaped, not left as a zombie.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(process.pid())));
  // Polled, because the port need not be closed at the very moment the launched process has been
  // reaped.
  EXPECT_TRUE(eventually([&] { return !core::is_port_open(port); }, 5000ms));
}

}  // namespace
}  // namespace sg::test
