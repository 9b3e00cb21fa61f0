#include "core/session/login_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#endif

#include "core/page/anti_bot.h"
#include "core/base/logging.h"
#include "core/base/os_text.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace sg::core {

namespace fs = std::filesystem;

namespace {

auto& log() {
  static auto logger = get_logger("login_check");
  return logger;
}

// A directory of its own under the system's temporary folder, readable by the
// owner only (the copies in it hold the user's session cookies), removed with
// everything in it when the object goes away.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(std::string_view prefix) {
#if defined(_WIN32)
    // The per-user temporary folder is private to the user already. Its name
    // may hold any character (a Chinese user name), so the unique name is
    // made in wide text.
    std::wstring pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).wstring();
    if (_wmktemp_s(pattern.data(), pattern.size() + 1) != 0 || !fs::create_directory(pattern)) {
      throw std::runtime_error("无法创建临时目录：" + platform::path_to_utf8(pattern));
    }
#else
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
      throw std::system_error(errno, std::generic_category(), "无法创建临时目录 " + pattern);
    }
#endif
    path_ = pattern;
  }
  ~PrivateTempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

struct StatementFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

std::string path_utf8(const fs::path& p) { return platform::path_to_utf8(p); }

SqliteHandle open_database(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path_utf8(file).c_str(), &raw, flags, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  return db;
}

// Read-only first: nothing is ever written, not even to the copy. Should the
// read-only open fail, the copy is opened the ordinary way.
SqliteHandle open_copy(const fs::path& file) {
  try {
    return open_database(file, SQLITE_OPEN_READONLY);
  } catch (const std::runtime_error& e) {
    log()->debug("只读打开 cookie 库副本失败，改用普通方式：{}", e.what());
    return open_database(file, SQLITE_OPEN_READWRITE);
  }
}

bool count_market_cookies(const fs::path& file) {
  SqliteHandle db = open_copy(file);
  sqlite3_stmt* raw = nullptr;
  const char* sql = "SELECT COUNT(*) FROM cookies WHERE host_key LIKE ?";
  if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  Statement stmt(raw);
  // LIKE ignores the letter case of ASCII letters: "ALIEXPRESS.COM" counts.
  const std::string pattern = "%" + std::string(ALIEXPRESS_HOST) + "%";
  sqlite3_bind_text(stmt.get(), 1, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0) > 0;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(sqlite3_errmsg(db.get()));
}

// Whether the cookie database `file` holds a marketplace cookie. Every failure
// counts as "no".
bool has_market_cookie(const fs::path& file) {
  try {
    PrivateTempDir dir("ae_cookies_");
    const fs::path copy = dir.path() / file.filename();
    fs::copy_file(file, copy);
    // The write-ahead log holds what is committed but not yet moved into the
    // main file: without it, a fresh login can be invisible.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path companion = file;
      companion += suffix;
      fs::path companion_copy = copy;
      companion_copy += suffix;
      std::error_code ignored;
      if (fs::exists(companion, ignored)) fs::copy_file(companion, companion_copy, ignored);
    }
    return count_market_cookies(copy);
  } catch (const std::exception& e) {
    log()->debug("读取 cookie 库失败（按未登录处理）：{}", e.what());
    return false;
  }
}

}  // namespace

bool has_login_cache(const fs::path& profile_dir) {
  const fs::path candidates[] = {profile_dir / "Default" / "Network" / "Cookies", profile_dir / "Default" / "Cookies"};
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    const bool is_file = fs::is_regular_file(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log()->debug("检查 cookie 库路径失败（忽略）：{}: {}", path_utf8(candidate), ec.message());
      continue;
    }
    if (is_file && has_market_cookie(candidate)) return true;
  }
  return false;
}

bool is_first_use(const fs::path& profile_dir) { return !has_login_cache(profile_dir); }

LoginProbe probe_login(CdpBrowser& browser, const std::string& probe_url, double settle_seconds) {
  LoginProbe probe;
  std::optional<std::string> reason;
  try {
    browser.goto_url(probe_url, LOGIN_PAGE_LOAD_TIMEOUT);
    browser.stop_source().sleep(settle_seconds);
    const std::string html = browser.html();
    probe.url = browser.url();
    if (is_navigation_error_url(probe.url)) {
      probe.outcome = LoginProbe::Outcome::failed;
      probe.error = "店铺页打不开（当前：" + probe.url + "）";
      return probe;
    }
    reason = detect_block(html, probe.url);
  } catch (const std::exception& e) {
    probe.outcome = LoginProbe::Outcome::failed;
    probe.error = e.what();
    try {
      probe.url = browser.url();
    } catch (const std::exception&) {
      probe.url.clear();
    }
    return probe;
  }
  if (!reason) return probe;
  probe.reason = *reason;
  // Only the login reasons mention "登录"; captcha and risk control are left
  // to the crawler.
  probe.outcome =
      text::contains(*reason, "登录") ? LoginProbe::Outcome::login_required : LoginProbe::Outcome::other_block;
  return probe;
}

bool probe_logged_in(CdpBrowser& browser, const std::string& probe_url, double settle_seconds) {
  const LoginProbe probe = probe_login(browser, probe_url, settle_seconds);
  if (probe.outcome == LoginProbe::Outcome::failed) {
    // The harvest's own block handling deals with a login page met later.
    log()->warn("登录探针失败（按已登录继续）：{}", probe.error);
  }
  return probe.outcome != LoginProbe::Outcome::login_required;
}

bool is_login_url(std::string_view address) {
  if (address.empty()) return false;
  const auto parts = url::split(address);
  if (!parts) return false;
  if (!login_page_host().empty() && url::hostname(parts->netloc) == login_page_host()) return true;
  return login_page_path_re().test(parts->path);
}

std::optional<std::string> wait_until_off_login(CdpBrowser& browser, SteadyClock::time_point deadline,
                                                double poll_seconds) {
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
    if (left <= 0) return std::nullopt;
    browser.stop_source().sleep(std::min(poll_seconds, left));
    std::string current;
    try {
      current = browser.url();
    } catch (const std::exception&) {
      // A busy page answers at a later look; a connection that is gone never
      // will.
      if (!browser.is_connected()) throw;
      continue;
    }
    if (!current.empty() && !is_login_url(current) && !is_navigation_error_url(current)) return current;
  }
}

}  // namespace sg::core
