// One run's result file, kept in step with the run's products store after
// store at a cost that follows each store's own new products, not the run's
// size so far.
//
// The promise: after every update the file holds exactly the run's products
// so far, in insertion order, byte for byte as a whole rewrite would. An
// update adds the products stored since the last one at the end of the file
// when the file is still exactly as this object left it (same size and
// modification time); anything else (the first export, a file that somebody
// opened and saved, replaced or removed, an earlier export that failed) gets
// the file rewritten whole. A crash while adding leaves a file with some of
// the new lines; the run is then unfinished, and the next run's catch-up
// rewrites it from the database.
//
// Used on the run's own thread only, with that run's repository.
#ifndef SG_CORE_STORE_RUN_RESULT_FILE_H_
#define SG_CORE_STORE_RUN_RESULT_FILE_H_

#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/store/exporter.h"
#include "core/store/storage.h"

namespace sg::core {

class RunResultFile {
 public:
  explicit RunResultFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The file the run's products go to.
  const std::filesystem::path& path() const { return path_; }

  // Brings the file up to the repository's run products, adding or
  // rewriting as above, and returns the number of product rows it holds.
  // Throws as write_csv does (ResultFileHeld when the file is held: it is
  // left as it was and the next update tries again).
  std::size_t update(StoreRepo& repo);
  // Rewrites the file whole from the run's products (always at the run's end).
  std::size_t rewrite(StoreRepo& repo);
  // Writes the run's products to a new file beside a held one (see
  // beside_name), which from then on is this run's file. Throws as write_csv.
  std::size_t rewrite_beside(StoreRepo& repo);

 private:
  std::size_t rewrite_to(StoreRepo& repo, const std::filesystem::path& path);

  std::filesystem::path path_;
  std::optional<FileStamp> left_;  // the file as the last write left it; none: rewrite next
  long long last_row_ = 0;         // the database row of the file's last product
  std::size_t rows_ = 0;           // product rows in the file
};

// The first free name beside `path` for the same content: the file's name
// with "_2", "_3", ... before its extension ("result_0611.csv" becomes
// "result_0611_2.csv"), so that it still matches a result pattern with
// "{stamp}" in its name. A name is free when nothing at all (a file, a
// folder, a link) has it. Throws std::filesystem::filesystem_error when the
// first thousand are taken.
std::filesystem::path beside_name(const std::filesystem::path& path);

}  // namespace sg::core

#endif  // SG_CORE_STORE_RUN_RESULT_FILE_H_
