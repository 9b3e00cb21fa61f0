/*
 * Reads switch texts and query parameters into rules, and keeps the rules added so far in a book
 * that decides which one applies to a request. Text goes through parse_rule_spec to parse_rule;
 * the Rule then enters the book with add and is handed out by take. Rules are marked solved, not
 * erased, so an id given out earlier can still be asked about. Time limits have no timer: the
 * calls that depend on them run expire first, under the same mutex.
 */
#include "sample_store/rules.h"

#include <charconv>
#include <stdexcept>

namespace sg::test::sample {
namespace {

// The whole value has to be used: "2x" stops at the x and throws, as do an empty value and one too
// big for int. Negative numbers pass, which lets hits=-1 be written out.
int to_int(std::string_view name, std::string_view value) {
  int out = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec != std::errc() || end != value.data() + value.size())
    throw std::invalid_argument(std::string(name) + ": not a whole number: " + std::string(value));
  return out;
}

// What std::stod throws is swallowed so that bad text, trailing characters, negative values and
// NaN end in the same message, with the parameter's name in it.
double to_seconds(std::string_view name, std::string_view value) {
  try {
    std::size_t used = 0;
    const double v = std::stod(std::string(value), &used);
    if (used == value.size() && v >= 0) return v;
  } catch (const std::exception&) {}
  throw std::invalid_argument(std::string(name) + ": not a number of seconds: " + std::string(value));
}

}  // namespace

bool Rule::matches(int store_id, int page_no) const {
  if (store != 0 && store != store_id) return false;
  // from_page wins over page: with from_page 3 and page 1, page 1 does not match and page 5 does.
  if (from_page > 0) return page_no >= from_page;
  return page == 0 || page == page_no;
}

std::string_view rule_kind_name(RuleKind kind) {
  switch (kind) {
    case RuleKind::kCaptcha:
      return "captcha";
    case RuleKind::kLogin:
      return "login";
    case RuleKind::kEmpty:
      return "empty";
    case RuleKind::kDrop:
      return "drop";
    case RuleKind::kSlow:
      return "slow";
  }
  return "?";
}

std::optional<RuleKind> rule_kind_from_name(std::string_view name) {
  for (RuleKind k : {RuleKind::kCaptcha, RuleKind::kLogin, RuleKind::kEmpty, RuleKind::kDrop, RuleKind::kSlow})
    if (rule_kind_name(k) == name) return k;
  return std::nullopt;
}

Rule parse_rule(RuleKind kind, const core::url::QueryPairs& params, const Catalog& catalog) {
  Rule r;
  r.kind = kind;
  // Set before the parameters are read, so an explicit hits=N replaces it.
  if (kind == RuleKind::kDrop) r.hits = 1;  // a connection that dies once
  for (const auto& [name, value] : params) {
    if (name == "store") {
      const Store* s = catalog.find(value);
      if (!s) throw std::invalid_argument("store: no such store: " + value);
      r.store = s->id;
    } else if (name == "page") {
      r.page = to_int(name, value);
    } else if (name == "from") {
      r.from_page = to_int(name, value);
    } else if (name == "hits") {
      r.hits = to_int(name, value);
    } else if (name == "clear_after") {
      r.clear_after = to_seconds(name, value);
    } else if (name == "seconds") {
      r.seconds = to_seconds(name, value);
    } else if (name == "redirect") {
      r.redirect = value == "1" || value == "true";
    } else {
      throw std::invalid_argument("unknown parameter: " + name);
    }
  }
  if (kind == RuleKind::kSlow && r.seconds <= 0) throw std::invalid_argument("seconds: needed for slow");
  return r;
}

Rule parse_rule_spec(std::string_view spec, const Catalog& catalog) {
  const auto q = spec.find('?');
  // Without a '?', q is npos and substr takes the whole text as the name.
  const std::string_view name = spec.substr(0, q);
  const auto kind = rule_kind_from_name(name);
  if (!kind) throw std::invalid_argument("unknown switch: " + std::string(name));
  const std::string_view query = q == std::string_view::npos ? std::string_view() : spec.substr(q + 1);
  return parse_rule(*kind, core::url::parse_query(query, true), catalog);
}

int RuleBook::add(Rule rule) {
  std::lock_guard lock(mutex_);
  Slot slot;
  slot.entry.id = next_id_++;
  slot.entry.rule = rule;
  slots_.push_back(slot);
  return slot.entry.id;
}

// The caller must hold mutex_. The time runs from the first request the rule answered; a rule not
// yet shown has no start and cannot expire.
void RuleBook::expire(Clock::time_point now) {
  for (auto& s : slots_) {
    const double after = s.entry.rule.clear_after;
    if (!s.entry.solved && after > 0 && s.first_shown && now - *s.first_shown >= std::chrono::duration<double>(after))
      s.entry.solved = true;
  }
}

std::optional<RuleBook::Hit> RuleBook::take(RuleKind kind, int store_id, int page_no) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  expire(now);
  for (auto& s : slots_) {
    Entry& e = s.entry;
    if (e.solved || e.rule.kind != kind || !e.rule.matches(store_id, page_no)) continue;
    // A spent rule is passed over but stays unsolved. With hits=2, served goes to 1, then 2, and
    // the third request moves on to later rules.
    if (e.rule.hits >= 0 && e.served >= e.rule.hits) continue;
    ++e.served;
    // Set once only, so repeated requests don't push clear_after back.
    if (!s.first_shown) s.first_shown = now;
    return Hit{e.id, e.rule};
  }
  return std::nullopt;
}

bool RuleBook::solved(int id) {
  std::lock_guard lock(mutex_);
  expire(Clock::now());
  for (const auto& s : slots_)
    if (s.entry.id == id) return s.entry.solved;
  return true;
}

bool RuleBook::pending(RuleKind kind) {
  std::lock_guard lock(mutex_);
  expire(Clock::now());
  for (const auto& s : slots_)
    if (!s.entry.solved && s.entry.rule.kind == kind) return true;
  return false;
}

int RuleBook::clear(std::optional<RuleKind> kind, int store_id) {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto& s : slots_) {
    Entry& e = s.entry;
    if (e.solved || (kind && e.rule.kind != *kind)) continue;
    // Given a store id, rules written for every store (store 0) stay in force.
    if (store_id != 0 && e.rule.store != store_id) continue;
    e.solved = true;
    ++n;
  }
  return n;
}

std::vector<RuleBook::Entry> RuleBook::entries() {
  std::lock_guard lock(mutex_);
  expire(Clock::now());
  std::vector<Entry> out;
  for (const auto& s : slots_) out.push_back(s.entry);
  return out;
}

}  // namespace sg::test::sample
