// The sample store's switches: what a test asks the store to do to some of
// its pages (show a slider check, send to the login page, come back empty,
// drop the connection, answer slowly). Thread-safe: the server's threads read
// them while a test changes them.
#ifndef SG_TEST_SAMPLE_STORE_RULES_H_
#define SG_TEST_SAMPLE_STORE_RULES_H_

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/url.h"
#include "sample_store/catalog.h"

namespace sg::test::sample {

enum class RuleKind { kCaptcha, kLogin, kEmpty, kDrop, kSlow };

struct Rule {
  RuleKind kind = RuleKind::kCaptcha;
  int store = 0;           // store id; 0: every store
  int page = 0;            // 0: every page
  int from_page = 0;       // above 0: that page and every later one
  int hits = -1;           // matching requests it still answers; -1: until cleared
  double clear_after = 0;  // captcha, login: solved by itself this long after first shown
  double seconds = 0;      // slow: how long each answer waits
  bool redirect = false;   // captcha: redirect to the check's own address instead of answering in place

  bool matches(int store_id, int page_no) const;
};

std::string_view rule_kind_name(RuleKind kind);
std::optional<RuleKind> rule_kind_from_name(std::string_view name);

// A rule from query parameters (store=KEY|ID, page=N, from=N, hits=N,
// clear_after=S, seconds=S, redirect=1). Throws std::invalid_argument naming
// the parameter that is wrong.
Rule parse_rule(RuleKind kind, const core::url::QueryPairs& params, const Catalog& catalog);
// "captcha?store=url&page=2" (the admin path without its prefix).
Rule parse_rule_spec(std::string_view spec, const Catalog& catalog);

class RuleBook {
 public:
  struct Hit {
    int id = 0;
    Rule rule;
  };
  struct Entry {
    int id = 0;
    Rule rule;
    int served = 0;
    bool solved = false;
  };

  int add(Rule rule);
  // The earliest live rule of `kind` for this page, one of its hits used up.
  std::optional<Hit> take(RuleKind kind, int store_id, int page_no);
  // Whether check `id` is over: cleared, or its clear_after has passed.
  // Unknown ids count as solved, so a stale interstitial goes back.
  bool solved(int id);
  // Whether some rule of `kind` is still unsolved (spent ones included).
  bool pending(RuleKind kind);
  // Solves every rule of `kind` (all kinds when empty) for `store_id` (0: all
  // stores) and returns how many there were.
  int clear(std::optional<RuleKind> kind = std::nullopt, int store_id = 0);
  std::vector<Entry> entries();

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    Entry entry;
    std::optional<Clock::time_point> first_shown;
  };
  void expire(Clock::time_point now);

  std::mutex mutex_;
  std::vector<Slot> slots_;
  int next_id_ = 1;
};

}  // namespace sg::test::sample

#endif  // SG_TEST_SAMPLE_STORE_RULES_H_
