#include "cli/harvest.h"

#include <exception>
#include <iostream>
#include <memory>

#include "cli/arg_parser.h"
#include "cli/run_harvest.h"
#include "cli/self_check.h"
#include "cli/terminal_dialogue.h"
#include "core/base/config.h"
#include "core/base/config_loader.h"
#include "core/base/filters.h"
#include "core/page/hooks.h"
#include "core/base/logging.h"
#include "core/base/text.h"

namespace sg::cli {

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
  // Loaded before the command line is read, so that even --help or a bad
  // option leaves a config.yaml behind when there was none.
  core::LoadResult loaded;
  try {
    loaded = core::load_detailed();
  } catch (const core::ConfigDecodeError& e) {
    std::cerr << "[X] " << core::DEFAULT_CONFIG_PATH().string() << " 不是 UTF-8 编码，无法读取：" << e.what()
              << std::endl;
    return 1;
  }

  ArgParser parser = build_arg_parser(core::harvest_defaults(loaded.data));
  std::optional<HarvestArgs> args;
  try {
    args = parser.parse(argv);
  } catch (const ArgParseError& e) {
    std::cerr << parser.format_error(e.what()) << std::flush;
    return 2;
  }
  if (!args) {
    std::cout << parser.format_help() << std::flush;
    return 0;
  }

  setup_logging(args->verbose);
  core::HarvestConfig config = core::to_harvest_config(loaded.data, &*args);
  const core::ConfigValue* rules = loaded.data.find("rules");
  core::apply_rules(rules ? *rules : core::ConfigValue::map());

  std::cout << core::APP_CLI_PREFIX << " | 项目目录 " << core::PROJECT_ROOT().string() << std::endl;
  auto log = core::get_logger("harvest");
  for (const std::string& warning : loaded.warnings) log->warn("config.yaml：{}", warning);
  std::cout << describe_rules() << std::endl;

  // From here on Ctrl+C only sets a flag; the waits of the modes notice it and
  // raise UserInterrupt at a point where nothing is half done. A blocked page
  // is handed to the person at the terminal, by the settings' policy.
  install_interrupt_handler();
  core::set_block_handler(std::make_shared<TerminalBlockHandler>(config.on_block, config.block_wait));
  try {
    if (args->check) return run_self_check(config);
    if (args->login) return run_login(config);
    return run_harvest(config);
  } catch (const core::UserInterrupt&) {
    std::cout << std::endl;  // after the "^C" the terminal echoed
    return 130;
  } catch (const std::exception& e) {
    std::cerr << "[X] " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace sg::cli
