/*
 * Turns the newest run stored in the database into a plain text table on standard output. The
 * report is loaded whole before the first line is printed, so a load that throws leaves no half
 * table behind. Having nothing to report is a normal outcome and also returns 0.
 */
#include "cli/report.h"

#include <iostream>
#include <string>

#include "core/base/text.h"
#include "core/store/store_report.h"

namespace sg::cli {
namespace {

const std::string kRule(68, '-');
const std::string kDoubleRule(68, '=');

// Control characters are escaped before printing, so text that came out of the database cannot act
// on the terminal.
void say(const std::string& line) { std::cout << core::text::escape_controls(line, true) << std::endl; }

template <typename Cells>
std::string joined(const Cells& cells) {
  std::string line;
  for (const auto& cell : cells) {
    if (!line.empty()) line += " | ";
    line += cell;
  }
  return line;
}

}  // namespace

int run_report(const core::HarvestConfig& config) {
  const std::optional<core::StoreReport> report = core::load_store_report(config.resolved_db_path());
  if (!report) {
    say("还没有采集记录。");
    return 0;
  }
  say(kDoubleRule);
  say("店铺报告：最近一轮 " + report->run.run_id + "（开始于 " + report->run.started_at + "），共 " +
      std::to_string(report->rows.size()) + " 家店铺，新品 " + std::to_string(report->new_products) + " 条");
  say(kRule);
  say(joined(core::REPORT_HEADERS));
  say(kRule);
  for (const core::RunStoreRow& row : report->rows) say(joined(core::report_cells(row)));
  say(kDoubleRule);
  return 0;
}

}  // namespace sg::cli
