// The local login check over real cookie databases made by the test: the
// browser's current and older locations, a database in WAL mode whose only
// marketplace cookie is still in the "-wal" file, damaged and strange files.
// Every case also checks that the private copy is gone afterwards and that
// the browser's own files are never written.
#include "core/session/login_check.h"

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/os_text.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// An open SQLite connection the test writes with.
class Db {
 public:
  explicit Db(const fs::path& file) {
    fs::create_directories(file.parent_path());
    EXPECT_EQ(sqlite3_open(platform::path_to_utf8(file).c_str(), &db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

const char* kCookiesTable = "CREATE TABLE cookies (host_key TEXT NOT NULL, name TEXT, value TEXT)";

void write_cookie_db(const fs::path& file, const std::vector<std::string>& hosts) {
  Db db(file);
  db.exec(kCookiesTable);
  for (const std::string& host : hosts) {
    db.exec("INSERT INTO cookies VALUES ('" + host + "', 'c', 'v')");
  }
}

class LoginCache : public ::testing::Test {
 protected:
  // The copies go to a temporary folder of the test's own, so that it can
  // tell whether anything is left behind.
  void SetUp() override {
    saved_tmpdir_ = test::get_env(kTempVariable);
    test::set_env(kTempVariable, platform::path_to_utf8(scratch_.path()));
  }
  void TearDown() override { test::set_env(kTempVariable, saved_tmpdir_); }

  // The variable that names the system's temporary folder.
#ifdef _WIN32
  static constexpr const char* kTempVariable = "TMP";
#else
  static constexpr const char* kTempVariable = "TMPDIR";
#endif

  // has_login_cache, checked to agree with is_first_use and to leave nothing
  // behind in the temporary folder.
  bool check(const fs::path& profile) {
    const bool cached = has_login_cache(profile);
    EXPECT_EQ(is_first_use(profile), !cached);
    EXPECT_TRUE(fs::is_empty(scratch_.path())) << "the cookie copy must be removed";
    return cached;
  }

  fs::path profile() const { return profile_.path() / "profile"; }
  fs::path current_db() const { return profile() / "Default" / "Network" / "Cookies"; }
  fs::path older_db() const { return profile() / "Default" / "Cookies"; }

  test::TempDir scratch_;
  test::TempDir profile_;
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(LoginCache, NoProfileOrNoDatabaseMeansFirstUse) {
  EXPECT_FALSE(check(profile()));  // does not exist
  fs::create_directories(profile() / "Default" / "Network");
  EXPECT_FALSE(check(profile()));
  // A directory where the database should be is no database.
  fs::create_directories(current_db());
  EXPECT_FALSE(check(profile()));
}

TEST_F(LoginCache, MarketplaceCookiesInEitherLocation) {
  write_cookie_db(current_db(), {".google.com", "example.org"});
  EXPECT_FALSE(check(profile())) << "cookies of other sites only";

  fs::remove(current_db());
  write_cookie_db(current_db(), {"example.org", ".ALIEXPRESS.COM"});
  EXPECT_TRUE(check(profile())) << "a host key in capitals still counts";

  fs::remove(current_db());
  write_cookie_db(older_db(), {"login.aliexpress.com"});
  EXPECT_TRUE(check(profile())) << "only the older location exists";
}

TEST_F(LoginCache, UnreadableDatabasesCountAsNoCookies) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"not SQLite",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         std::ofstream(f, std::ios::binary) << std::string(4096, 'x') << "aliexpress";
       }},
      {"empty file",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         std::ofstream(f, std::ios::binary);
       }},
      {"no cookies table",
       [](const fs::path& f) {
         Db db(f);
         db.exec("CREATE TABLE other (host_key TEXT)");
         db.exec("INSERT INTO other VALUES ('.aliexpress.com')");
       }},
      {"no host_key column",
       [](const fs::path& f) {
         Db db(f);
         db.exec("CREATE TABLE cookies (host TEXT)");
         db.exec("INSERT INTO cookies VALUES ('.aliexpress.com')");
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(profile());
    c.make(current_db());
    const std::string before = read_file(current_db());
    EXPECT_FALSE(check(profile())) << c.name;
    EXPECT_EQ(read_file(current_db()), before) << c.name << ": the browser's file is never written";

    // A broken current database does not hide a good older one.
    write_cookie_db(older_db(), {".aliexpress.com"});
    EXPECT_TRUE(check(profile())) << c.name;
  }
}

TEST_F(LoginCache, CookieOnlyInTheWriteAheadLogIsSeen) {
  // The browser keeps its connection open, so the newest cookies sit in the
  // "-wal" file until a checkpoint moves them into the main file.
  Db browser(current_db());
  browser.exec("PRAGMA journal_mode=WAL");
  browser.exec("PRAGMA wal_autocheckpoint=0");
  browser.exec(kCookiesTable);
  browser.exec("INSERT INTO cookies VALUES ('example.org', 'a', 'b')");
  browser.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  browser.exec("INSERT INTO cookies VALUES ('.aliexpress.com', 'x_sid', 'secret')");

  fs::path wal = current_db(), shm = current_db();
  wal += "-wal";
  shm += "-shm";
  ASSERT_GT(fs::file_size(wal), 0u) << "the marketplace cookie must still be in the log";
  ASSERT_TRUE(fs::exists(shm));
  const std::map<fs::path, std::string> before = {
      {current_db(), read_file(current_db())}, {wal, read_file(wal)}, {shm, read_file(shm)}};

  EXPECT_TRUE(check(profile()));
  for (const auto& [file, bytes] : before) {
    EXPECT_EQ(read_file(file), bytes) << file << " must not be written";
  }

  // The main file alone does not show it: copying the log made the difference.
  const fs::path main_only = profile_.path() / "main-only";
  fs::create_directories(main_only / "Default" / "Network");
  fs::copy_file(current_db(), main_only / "Default" / "Network" / "Cookies");
  EXPECT_FALSE(check(main_only));
}

}  // namespace
}  // namespace sg::core
