// Writing the files beside a run's result file, for spreadsheets: the store
// report and the products the run saw first (in the result file's format).
// Their names: core/base/result_names.h.
#ifndef SG_CORE_STORE_SIDE_FILES_H_
#define SG_CORE_STORE_SIDE_FILES_H_

#include <filesystem>
#include <string>

#include "core/base/result_names.h"
#include "core/store/storage.h"

namespace sg::core {

struct SideFiles {
  std::filesystem::path report_path;
  std::filesystem::path new_products_path;  // written only when new_products holds any
  NewProducts new_products;
  std::string error;  // why writing failed; empty when both were written
};

// Writes both files beside `result_csv` from the run of `repo`, each replaced
// whole: the report of the run's stores, and the run's new products (with
// none, a file of that name left from before is removed). Never throws:
// a failure is logged as one warning and returned in `error`. At the run's
// end (`run_end`) the new products are told in the log as well.
SideFiles write_side_files(StoreRepo& repo, const std::filesystem::path& result_csv, bool run_end);

}  // namespace sg::core

#endif  // SG_CORE_STORE_SIDE_FILES_H_
