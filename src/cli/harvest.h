// The console program: settings from code defaults, config.yaml and the
// command line, then one mode (self-check, login guidance or harvest).
#ifndef SG_CLI_HARVEST_H_
#define SG_CLI_HARVEST_H_

#include <optional>
#include <string>
#include <vector>

namespace sg::cli {

// Runs the console program; returns the process exit status. `argv` holds the
// arguments without the program name.
int main(const std::vector<std::string>& argv);

}  // namespace sg::cli

#endif  // SG_CLI_HARVEST_H_
