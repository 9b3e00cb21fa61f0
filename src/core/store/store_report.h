// The store report: what each store of the newest run was worth (its pages,
// products parsed and kept, the drops by reason, how it ended), as the
// console's --report, the result tab and the run's report file show it. The
// texts of its columns live here, so that all three show the same table.
#ifndef SG_CORE_STORE_STORE_REPORT_H_
#define SG_CORE_STORE_STORE_REPORT_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/config.h"
#include "core/store/storage.h"

namespace sg::core {

inline constexpr std::array<std::string_view, 11> REPORT_HEADERS = {
    "店铺链接", "状态", "页数", "解析", "入库", "保留率", "价格丢弃", "包邮丢弃", "销量丢弃", "类目丢弃", "备注"};
// The columns by what they hold, in REPORT_HEADERS order.
enum class ReportColumn {
  kUrl,
  kStatus,
  kPages,
  kParsed,
  kKept,
  kKeepRate,
  kPrice,
  kShipping,
  kSold,
  kCategory,
  kNote
};

// The note of a store skipped because an earlier run finished it.
inline constexpr std::string_view SKIPPED_NOTE = "本轮跳过（已采完）";

// "已完成", "失败", "未完成".
std::string_view report_status_text(StoreStatus status);
// kept / parsed as "{:.1f}%", "—" when nothing was parsed.
std::string keep_rate_text(int parsed, int kept);
// kept / parsed in percent; nothing when nothing was parsed.
std::optional<double> keep_rate(int parsed, int kept);
// The row's cells in REPORT_HEADERS order.
std::array<std::string, 11> report_cells(const RunStoreRow& row);

struct StoreReport {
  RunRecord run;
  std::vector<RunStoreRow> rows;  // registration order
  long long new_products = 0;     // products this run saw first
};

// The report of the newest run, read through a read-only connection that
// waits up to `busy_timeout` seconds for a writer's lock. Nothing when there
// is no database file or no run in it; a database from before the report
// existed gives the run with no rows. Never creates the file or its folder.
// SQLite's failures (a lock held too long, a file that is no database) are
// thrown as DatabaseError.
std::optional<StoreReport> load_store_report(const std::filesystem::path& db_path,
                                             double busy_timeout = DB_BUSY_TIMEOUT);

}  // namespace sg::core

#endif  // SG_CORE_STORE_STORE_REPORT_H_
