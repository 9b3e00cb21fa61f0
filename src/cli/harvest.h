// The console program: settings from code defaults, config.yaml and the
// command line, then exactly one mode (self-check, login guidance, store
// report or harvest).
#ifndef SG_CLI_HARVEST_H_
#define SG_CLI_HARVEST_H_

#include <string>
#include <vector>

namespace sg::cli {

// Runs the console program and returns the process exit status, over all
// modes:
//   0    help shown; self-check passed; login detected; report printed;
//        harvest ended normally
//   1    a mode failed (self-check, login, report, harvest before its store loop), an
//        error escaped a mode (told on stderr), config.yaml is not UTF-8
//   2    command-line error (usage and one error line on stderr); a block
//        ended the harvest
//   129  SIGHUP (the terminal was closed; on Windows the console window)
//        ended the harvest after its closing steps
//   130  Ctrl+C, or the person gave up at a block prompt, likewise
//   143  SIGTERM (on Windows logging off or shutting down), likewise
// `argv` holds the arguments without the program name.
int main(const std::vector<std::string>& argv);

// Console logging: every module logger to standard output as
// "%H:%M:%S  message", at debug level when `verbose`, else info.
void setup_logging(bool verbose = false);

// One line stating the active filter rules as they are at the call, e.g.
// "生效规则：最低价 $10 | 排除包邮 开 | 排除0销量 开 | 分类黑名单 5 条".
std::string describe_rules();

}  // namespace sg::cli

#endif  // SG_CLI_HARVEST_H_
