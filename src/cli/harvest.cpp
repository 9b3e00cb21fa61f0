#include "cli/harvest.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/arg_parser.h"
#include "cli/console_harvest.h"
#include "cli/report.h"
#include "cli/self_check.h"
#include "cli/terminal_dialogue.h"
#include "core/base/os_text.h"
#include "core/base/config.h"
#include "core/base/config_loader.h"
#include "core/base/filters.h"
#include "core/page/block_hooks.h"
#include "core/base/logging.h"
#include "core/base/text.h"
#include "core/browser/cdp_client.h"
#include "core/store/storage.h"

namespace sg::cli {

namespace {

constexpr std::string_view kProgressKept = "已采的进度都在库里，修好后重新运行会接着采。";

// That the progress is safe, said only when there is a database holding it.
std::string progress_note(const std::filesystem::path& db_file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(db_file, ec) ? std::string(kProgressKept) : std::string();
}

// An error that ended a mode, in one line that says what is wrong and with
// which file, and, where that holds, that the progress is safe.
std::string failure_line(const std::exception& e, const core::HarvestConfig& config) {
  const std::string what = e.what();
  const std::string kept = progress_note(config.resolved_db_path());
  if (const auto* db = dynamic_cast<const core::DatabaseError*>(&e)) {
    const std::string file = core::platform::path_to_utf8(db->file().empty() ? config.resolved_db_path() : db->file());
    switch (db->cause()) {
      case core::DatabaseError::Cause::kLocked:
        return "[X] 数据库被另一个程序占用（" + what + "）：" + file + "，请先关掉同时在用它的采集。" + kept;
      case core::DatabaseError::Cause::kNotADatabase:
        return "[X] " + file + " 不是 SQLite 数据库（" + what + "），请把它移走，或用 --db 换一个数据库文件。";
      case core::DatabaseError::Cause::kCorrupt:
        return "[X] 数据库文件已损坏（" + what + "）：" + file + "，请把它移走后重新运行。";
      case core::DatabaseError::Cause::kCannotWrite:
        return "[X] 数据库文件写不进去（" + what + "）：" + file +
               "，请检查它所在的文件夹是否存在、可写，磁盘是否已满。" + kept;
      default:
        return "[X] 数据库出错（" + what + "）：" + file + "。" + kept;
    }
  }
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return "[X] 文件写不进去（" + file->code().message() + "）：" + core::platform::path_to_utf8(file->path1()) +
           "，请检查文件夹是否存在、可写，文件是否被别的程序（如表格软件）打开。" + kept;
  }
  if (dynamic_cast<const core::BrowserError*>(&e)) {
    return "[X] 浏览器连接出错（" + what + "）：端口 " + std::to_string(config.port) +
           " 上的浏览器可能已被关闭或崩溃。" + kept;
  }
  return "[X] " + what;
}

}  // namespace

void setup_logging(bool verbose) { core::setup_console_logging(verbose); }

std::string describe_rules() {
  namespace rules = core::active_rules;
  std::string line = "生效规则：最低价 ";
  line += rules::enable_min_price() ? "$" + core::text::format_g(rules::min_price_usd(), 6) : "不启用";
  line += " | 排除包邮 ";
  line += rules::exclude_free_shipping() ? "开" : "关";
  line += " | 排除0销量 ";
  line += rules::exclude_zero_sold() ? "开" : "关";
  line += " | 分类黑名单 " + std::to_string(rules::category_blacklist()->size()) + " 条";
  return line;
}

int main(const std::vector<std::string>& argv) {
  ignore_broken_pipe();
  // Loaded before the command line is read, so that even --help or a bad
  // option leaves a config.yaml behind when there was none.
  core::LoadResult loaded;
  try {
    loaded = core::load_settings().file;
  } catch (const core::ConfigDecodeError& e) {
    std::cerr << "[X] " << core::platform::path_to_utf8(core::default_config_path()) << " 不是 UTF-8 编码，无法读取："
              << e.what() << std::endl;
    return 1;
  }

  // A help request or a command-line error ends the program before the
  // warnings are shown; that the user's broken file was replaced (and where
  // it was kept) must still be told.
  auto tell_replaced_file = [&loaded] {
    if (!loaded.backup.empty()) std::cerr << "config.yaml：" << loaded.warnings.front() << std::endl;
  };
  ArgParser parser = build_arg_parser(core::harvest_defaults(loaded.data));
  std::optional<HarvestArgs> args;
  try {
    args = parser.parse(argv);
  } catch (const ArgParseError& e) {
    tell_replaced_file();
    std::cerr << parser.format_error(e.what()) << std::flush;
    return 2;
  }
  if (!args) {
    tell_replaced_file();
    std::cout << parser.format_help() << std::flush;
    return 0;
  }

  setup_logging(args->verbose);
  core::HarvestConfig config = core::to_harvest_config(loaded.data, &*args);

  std::cout << core::APP_CLI_PREFIX << " | 项目目录 " << core::platform::path_to_utf8(core::project_root())
            << std::endl;
  auto log = core::get_logger("harvest");
  for (const std::string& warning : loaded.warnings) log->warn("config.yaml：{}", warning);
  std::cout << describe_rules() << std::endl;

  // From here on Ctrl+C only sets a flag; the waits of the modes notice it and
  // raise UserInterrupt at a point where nothing is half done. A blocked page
  // is handed to the person at the terminal, by the settings' policy.
  install_interrupt_handler();
  struct WorkDone {
    ~WorkDone() { console_work_done(); }
  } work_done;
  core::set_block_handler(std::make_shared<TerminalBlockHandler>(config.on_block, config.block_wait));
  try {
    if (args->check) return run_self_check(config);
    if (args->login) return run_login(config);
    if (args->report) return run_report(config);
    return run_console_harvest(config);
  } catch (const core::UserInterrupt&) {
    std::cout << std::endl;  // after the "^C" the terminal echoed
    return interrupted_status();
  } catch (const std::exception& e) {
    std::cerr << core::text::escape_controls(failure_line(e, config)) << std::endl;
    return 1;
  }
}

}  // namespace sg::cli
