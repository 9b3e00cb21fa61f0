// A run's result file kept in step store after store, on a real database and
// real files: it always reads as a whole rewrite would, grows in place while
// nobody touches it, is rewritten whole when somebody did, and a file that
// cannot be replaced is left alone (and caught up later) or written beside.
#include "core/store/run_result_file.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/held_file.h"
#include "unit/store/store_test_util.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Product product(int i) {
  const std::string n = std::to_string(i);
  // Cells that need the formula guard, quoting and a kept line break.
  return Product{"=SUM(A" + n + "), \"big\"\nline",
                 "家居>灯具",
                 "$" + n + ".90",
                 "",
                 n,
                 "不包邮",
                 "https://www.aliexpress.com/item/" + n + ".html",
                 ""};
}

std::vector<Product> products(int from, int to) {
  std::vector<Product> out;
  for (int i = from; i < to; ++i) out.push_back(product(i));
  return out;
}

// The file's identity, to tell a file added to from one replaced; Windows has
// no inode numbers here, so the check is POSIX-only.
#ifdef _WIN32
constexpr bool HAS_INODES = false;
unsigned long long inode(const fs::path&) { return 0; }
#else
constexpr bool HAS_INODES = true;
unsigned long long inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}
#endif

class RunResultFileTest : public ::testing::Test {
 protected:
  RunResultFileTest() : repo_(dir_ / "harvest.db", "run-1") { repo_.start_run("run-1"); }

  // The bytes a whole rewrite of the run's products gives.
  std::string whole() {
    const fs::path out = dir_ / "whole" / "expected.csv";
    write_csv(repo_.iter_products(), out);
    return test::read_file(out);
  }
  // Products of another run stored between this run's: never in the file.
  void other_run_stores(int from, int to) {
    StoreRepo other(dir_ / "harvest.db", "run-0");
    other.save_products(products(from, to), "other");
  }

  TempDir dir_;
  StoreRepo repo_;
  const fs::path path_ = dir_ / "result.csv";
};

TEST_F(RunResultFileTest, StoreAfterStoreTheFileReadsAsAWholeRewriteAndGrowsInPlace) {
  RunResultFile file(path_);
  EXPECT_EQ(file.update(repo_), 0u);  // a run without products yet: the header
  EXPECT_EQ(test::read_file(path_), whole());
  const unsigned long long first = inode(path_);

  struct Store {
    int from, to;
  };
  std::size_t rows = 0;
  for (const Store& s : {Store{0, 40}, Store{40, 41}, Store{41, 41}, Store{41, 140}}) {
    other_run_stores(10000 + s.from, 10000 + s.to);
    repo_.save_products(products(s.from, s.to), "store");
    repo_.save_products(products(0, 5), "store");  // stored before: no new rows
    rows += static_cast<std::size_t>(s.to - s.from);
    EXPECT_EQ(file.update(repo_), rows);
    EXPECT_EQ(test::read_file(path_), whole()) << "after products " << s.from << ".." << s.to;
    if (HAS_INODES) {
      EXPECT_EQ(inode(path_), first) << "added to, not replaced";
    }
  }
  // The run's end: rewritten whole, the same bytes.
  EXPECT_EQ(file.rewrite(repo_), rows);
  EXPECT_EQ(test::read_file(path_), whole());
  if (HAS_INODES) {
    EXPECT_NE(inode(path_), first);
  }
}

TEST_F(RunResultFileTest, AFileTouchedSinceItWasWrittenIsRewrittenWhole) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> touch;
  };
  const std::vector<Case> cases = {
      {"a line added by hand", [](const fs::path& p) { test::write_file(p, test::read_file(p) + "x,y\n"); }},
      {"saved again, same size, another time",
       [](const fs::path& p) {
         std::string bytes = test::read_file(p);
         bytes.back() = '\r';  // a spreadsheet's line end
         test::write_file(p, bytes);
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  int next = 0;
  for (const Case& c : cases) {
    RunResultFile file(path_);
    repo_.save_products(products(next, next + 3), "store");
    file.update(repo_);
    c.touch(path_);
    repo_.save_products(products(next + 3, next + 6), "store");
    next += 6;
    EXPECT_EQ(file.update(repo_), static_cast<std::size_t>(next)) << c.what;
    EXPECT_EQ(test::read_file(path_), whole()) << c.what;
  }
}

// What keeps the result file from being replaced, for a scope. On Windows:
// another program holding it open as a spreadsheet program does (others may
// read it, nothing more). On Linux, where an open file never stops a rename,
// a folder in its place, which stops root too.
class Hold {
 public:
#ifdef _WIN32
  explicit Hold(const fs::path& file) : spreadsheet_(file) {}
#else
  explicit Hold(const fs::path& file) : file_(file) {
    fs::remove(file);
    fs::create_directory(file);
  }
  ~Hold() { fs::remove(file_); }
#endif
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
#ifdef _WIN32
  test::HeldFile spreadsheet_;
#else
  fs::path file_;
#endif
};

TEST_F(RunResultFileTest, AHeldFileIsLeftAsItIsThenCaughtUpOrWrittenBeside) {
  RunResultFile file(path_);
  repo_.save_products(products(0, 3), "store");
  file.update(repo_);
  {
    const Hold held(path_);
    const std::string before = fs::is_regular_file(path_) ? test::read_file(path_) : "";
    repo_.save_products(products(3, 6), "store");
    try {
      file.update(repo_);
      ADD_FAILURE() << "no error";
    } catch (const ResultFileHeld& e) {
      EXPECT_EQ(e.path1(), path_);
    }
    if (fs::is_regular_file(path_)) {
      EXPECT_EQ(test::read_file(path_), before);  // others may still read it
    }
  }

  // Let go again: the next update writes everything the file lacks.
  repo_.save_products(products(6, 7), "store");
  EXPECT_EQ(file.update(repo_), 7u);
  EXPECT_EQ(test::read_file(path_), whole());

  // Held at the end: the products go beside it, to the first free name.
  const Hold held(path_);
  fs::create_directory(dir_ / "result_2.csv");
  EXPECT_THROW(file.rewrite(repo_), ResultFileHeld);
  EXPECT_EQ(file.rewrite_beside(repo_), 7u);
  EXPECT_EQ(file.path(), dir_ / "result_3.csv");
  EXPECT_EQ(test::read_file(dir_ / "result_3.csv"), whole());
  // The file beside is the run's file from then on.
  repo_.save_products(products(7, 9), "store");
  EXPECT_EQ(file.update(repo_), 9u);
  EXPECT_EQ(test::read_file(dir_ / "result_3.csv"), whole());

#ifndef _WIN32  // links need a privilege on Windows
  fs::create_symlink("nowhere", dir_ / "out_2");
  EXPECT_EQ(beside_name(dir_ / "out"), dir_ / "out_3");  // a dangling link takes a name too
#endif
}

#ifndef _WIN32
// A full disk, made with a POSIX file-size limit: writes beyond `bytes` of
// file size fail (EFBIG) for the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(RunResultFileTest, AnAdditionThatFailsMidwayLeavesTheFileAsItWasAndTheNextUpdateRewrites) {
  RunResultFile file(path_);
  repo_.save_products(products(0, 3), "store");
  file.update(repo_);
  const std::string before = test::read_file(path_);

  repo_.save_products(products(3, 2000), "store");
  {
    const FileSizeLimit full_disk(before.size() + 500);
    try {
      file.update(repo_);
      ADD_FAILURE() << "no error";
    } catch (const ResultFileHeld&) {
      ADD_FAILURE() << "a full disk is no held file";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::file_too_large);
    }
  }
  EXPECT_EQ(test::read_file(path_), before);
  EXPECT_EQ(file.update(repo_), 2000u);
  EXPECT_EQ(test::read_file(path_), whole());
}
#endif  // !_WIN32

}  // namespace
}  // namespace sg::core
