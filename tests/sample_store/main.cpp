// sg-sample-store: serves the sample stores on 127.0.0.1 until SIGINT or
// SIGTERM. Prints the base URL on one line as soon as it accepts requests.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sample_store/sample_store.h"

int main(int argc, char** argv) {
  int port = 0;
  std::uint64_t seed = sg::test::sample::kDefaultSeed;
  std::string log_file;
  std::vector<std::string> rule_specs;
  bool dump = false;
  std::string sort = "orders_desc";

  CLI::App app{"A marketplace-like test server on 127.0.0.1: generated, deterministic seller stores."};
  app.name("sg-sample-store");
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--log", log_file, "append every request line (\"GET /target\") to this file, flushed at once");
  app.add_option("--seed", seed, "seed of the generated catalog")->capture_default_str();
  app.add_option("--rule", rule_specs, "a switch set at start, e.g. 'captcha?store=url&page=2' (repeatable)");
  app.add_flag("--dump-catalog", dump, "print every store's expected records per page as JSON and exit");
  app.add_option("--sort", sort, "sort order for --dump-catalog")->capture_default_str();
  app.footer("\n" + sg::test::sample_store_usage(sg::test::sample::Catalog(seed)));
  CLI11_PARSE(app, argc, argv);

  if (dump) {
    std::cout << sg::test::catalog_json(sg::test::sample::Catalog(seed), sort).dump(1) << "\n";
    return 0;
  }

  // Block the stop signals before the server starts its threads (which
  // inherit the mask), then wait for one of them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A browser that goes away mid-answer must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    sg::test::SampleStore::Options options;
    options.port = port;
    options.seed = seed;
    options.log_file = log_file;
    sg::test::SampleStore store(options);
    for (const auto& spec : rule_specs) store.add_rule(spec);
    std::cout << store.base_url() << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << "sg-sample-store: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
