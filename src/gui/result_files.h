// What the result tab reads, without any widget: where the result files and
// the database are, a bounded preview of a result file, and the failed
// stores. The two loads run as the result tab's background work; both only
// read (the result file is never changed, the database is opened
// read-only).
#ifndef SG_GUI_RESULT_FILES_H_
#define SG_GUI_RESULT_FILES_H_

#include <filesystem>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace sg::gui {

inline constexpr int MAX_PREVIEW_ROWS = 500;
// Seconds the failed-store read waits for a lock held by a running harvest.
inline constexpr double FAILED_STORES_BUSY_TIMEOUT = 3.0;

// The result pattern (HarvestConfig::result_csv_pattern) and the database
// of the settings in `config_path` (the defaults' when the file cannot be
// read; the default database for an empty path), both absolute. The newest
// result file of the pattern: core::newest_result_file.
struct ResultPaths {
  std::filesystem::path pattern;
  std::filesystem::path db_path;
};
ResultPaths read_result_paths(const std::filesystem::path& config_path);

struct CsvPreview {
  bool ok = false;
  QString error;  // "", "not_found", or "{kind}: {message}"
  QStringList headers;
  std::vector<QStringList> rows;  // at most max_rows
  long long total = 0;            // data rows in the whole file
  std::filesystem::path path;
};

// Streams the file once: counts its data rows (empty and all-blank rows not
// counted) and keeps the first `max_rows`. A byte-order mark is skipped and
// bytes that are not UTF-8 are read as U+FFFD. Never throws.
CsvPreview load_csv_preview(const std::filesystem::path& path, int max_rows = MAX_PREVIEW_ROWS);

struct FailedStore {
  QString url;
  QString note;
  int pages_done = 0;
  int parsed_total = 0;
  int kept_total = 0;
  QString updated_at;
};

struct FailedStores {
  bool ok = false;
  QString error;
  bool db_missing = false;
  std::vector<FailedStore> rows;  // most recently updated first
};

// The abandoned stores, through a read-only connection of its own that waits
// up to FAILED_STORES_BUSY_TIMEOUT for a writer's lock. A missing database
// is no failed store. Never throws.
FailedStores load_failed_stores(const std::filesystem::path& db_path);

}  // namespace sg::gui

#endif  // SG_GUI_RESULT_FILES_H_
