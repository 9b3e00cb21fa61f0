// A harvest database that tells how a run is getting on: the store's counts
// after every store update and the run's product total after every product
// save. It is a StoreRepo in every other respect, so the crawler uses it
// without knowing the difference.
//
// It tells only what is in the file for good: a page's products and counters
// are written in one batch (StoreRepo::Batch), and the callbacks for that page
// run once the batch has committed, never for a page that a failure or a kill
// could still undo. Outside a batch they run right after the write. A failing
// write runs no callback. Callbacks run on the thread that writes (the
// harvest's); one that throws is logged as a warning and ignored.
#ifndef SG_CORE_STORE_PROGRESS_REPO_H_
#define SG_CORE_STORE_PROGRESS_REPO_H_

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store/storage.h"

namespace sg::core {

class ProgressRepo : public StoreRepo {
 public:
  // (store URL, pages done, products parsed, products kept) of that store.
  using ProgressCallback = std::function<void(const std::string& url, int pages, int parsed, int kept)>;
  // The run's product count in the database (count_products), or -1 when
  // counting failed ("统计商品总数失败：%s" logged).
  using TotalsCallback = std::function<void(long long total)>;

  explicit ProgressRepo(std::filesystem::path db_path, std::string run_id = "", ProgressCallback on_progress = {},
                        TotalsCallback on_totals = {});

  // StoreRepo's write, then the progress callback with the store's counts:
  // the ones given here, the last known for those not given (0 for a store
  // not seen before), also for an update that carries only a status or note.
  void update_store(const std::string& url, const StoreUpdate& fields) override;
  // StoreRepo's insert (same result), then the totals callback with the run's
  // count taken right after the insert (inside the batch, when there is one).
  int save_products(const std::vector<Product>& products, const std::string& store_url = "") override;

 private:
  struct Counts {
    int pages = 0;
    int parsed = 0;
    int kept = 0;
  };

  ProgressCallback on_progress_;
  TotalsCallback on_totals_;
  std::unordered_map<std::string, Counts> last_;
};

}  // namespace sg::core

#endif  // SG_CORE_STORE_PROGRESS_REPO_H_
