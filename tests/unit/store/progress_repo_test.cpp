// The repository that reports progress: what each write tells, and that a
// page written in a batch is told only once the batch has committed.
#include "core/store/progress_repo.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/store/store_test_util.h"

namespace sg::core {
namespace {

using test::RawDb;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kStore = "https://www.example.com/store/1";

Product product(const std::string& link) {
  Product p;
  p.title = "Lamp";
  p.link = link;
  return p;
}

class ProgressRepoTest : public ::testing::Test {
 protected:
  ProgressRepoTest()
      : repo_(
            dir_ / "harvest.db", "run-1",
            [this](const std::string& url, int pages, int parsed, int kept) {
              told.push_back(url + " " + std::to_string(pages) + "/" + std::to_string(parsed) + "/" +
                             std::to_string(kept));
              // Told only what another connection can already read.
              RawDb raw(dir_ / "harvest.db");
              committed_pages.push_back(raw.scalar("SELECT pages_done FROM stores WHERE url = '" + url + "'"));
            },
            [this](long long total) { totals.push_back(total); }) {
    repo_.start_run("run-1");
    repo_.upsert_store(kStore);
  }

  TempDir dir_;
  std::vector<std::string> told;
  std::vector<std::string> committed_pages;
  std::vector<long long> totals;
  ProgressRepo repo_;
};

TEST_F(ProgressRepoTest, OutsideABatchEveryWriteIsToldAtOnceWithTheLastKnownCounts) {
  repo_.update_store(kStore, {.pages_done = 2, .parsed_total = 80, .kept_total = 5});
  repo_.update_store(kStore, {.status = STATUS_DONE, .note = "已到末页"});  // counts as last seen
  repo_.update_store("https://other", {.status = STATUS_ABANDONED});        // never seen: zeros
  EXPECT_THAT(told, ElementsAre(kStore + " 2/80/5", kStore + " 2/80/5", "https://other 0/0/0"));

  EXPECT_EQ(repo_.save_products({product("https://h/item/1.html"), product("https://h/item/2.html")}, kStore), 2);
  EXPECT_EQ(repo_.save_products({product("https://h/item/2.html")}, kStore), 0);  // already there
  EXPECT_THAT(totals, ElementsAre(2, 2));
}

TEST_F(ProgressRepoTest, APageInABatchIsToldOnlyOnceCommittedAndNeverWhenRolledBack) {
  {
    StoreRepo::Batch page(repo_);
    repo_.save_products({product("https://h/item/1.html")}, kStore);
    repo_.update_store(kStore, {.pages_done = 1, .parsed_total = 40, .kept_total = 1});
    EXPECT_THAT(told, IsEmpty());
    EXPECT_THAT(totals, IsEmpty());
    page.commit();
  }
  EXPECT_THAT(told, ElementsAre(kStore + " 1/40/1"));
  EXPECT_THAT(committed_pages, ElementsAre("1"));
  EXPECT_THAT(totals, ElementsAre(1));

  // A page cut short (a failure, a kill) is never told, and its counts are
  // not taken for the store's last ones.
  try {
    StoreRepo::Batch page(repo_);
    repo_.save_products({product("https://h/item/2.html")}, kStore);
    repo_.update_store(kStore, {.pages_done = 2, .parsed_total = 80, .kept_total = 2});
    throw std::runtime_error("page lost");
  } catch (const std::runtime_error&) {}
  repo_.update_store(kStore, {.status = STATUS_ABANDONED});
  EXPECT_THAT(told, ElementsAre(kStore + " 1/40/1", kStore + " 1/40/1"));
  EXPECT_THAT(totals, ElementsAre(1));

  // An inner batch that rolls back drops only its own part.
  {
    StoreRepo::Batch outer(repo_);
    repo_.update_store(kStore, {.pages_done = 3});
    {
      StoreRepo::Batch inner(repo_);
      repo_.update_store(kStore, {.pages_done = 9});
    }
    outer.commit();
  }
  EXPECT_EQ(told.back(), kStore + " 3/40/1");
  EXPECT_EQ(told.size(), 3u);
}

TEST_F(ProgressRepoTest, AFailingListenerDoesNotUndoTheWrite) {
  ProgressRepo throwing(
      dir_ / "harvest.db", "run-1", [](const std::string&, int, int, int) { throw std::runtime_error("widget gone"); },
      [](long long) { throw std::runtime_error("widget gone"); });
  {
    StoreRepo::Batch page(throwing);
    EXPECT_EQ(throwing.save_products({product("https://h/item/7.html")}, kStore), 1);
    throwing.update_store(kStore, {.pages_done = 4});
    EXPECT_NO_THROW(page.commit());
  }
  EXPECT_NO_THROW(throwing.update_store(kStore, {.note = "x"}));
  EXPECT_EQ(throwing.get_store(kStore)->pages_done, 4);
  EXPECT_EQ(throwing.count_products(), 1);
}

}  // namespace
}  // namespace sg::core
