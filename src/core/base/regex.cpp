#include "core/base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace sg::core {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Scratch space for matches, reused between calls and threads. Not kept in
// thread_local storage: with MinGW's emulated thread-local storage a thread's
// storage is freed before its thread_local destructors run, so such a
// destructor frees garbage at every thread's end (and, inside a Windows thread's
// detach, the fault is swallowed with winpthreads' key lock still held, which
// hangs the program's own end).
class MatchDataPool {
 public:
  MatchDataPtr take(uint32_t pairs) {
    {
      std::lock_guard lock(mu_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (pcre2_get_ovector_count(it->get()) < pairs) continue;
        MatchDataPtr md = std::move(*it);
        free_.erase(it);
        return md;
      }
    }
    return MatchDataPtr(pcre2_match_data_create(pairs, nullptr));
  }

  void give(MatchDataPtr md) {
    std::lock_guard lock(mu_);
    if (free_.size() < kKept) free_.push_back(std::move(md));
  }

 private:
  static constexpr std::size_t kKept = 16;  // more than the threads that ever match at once
  std::mutex mu_;
  std::vector<MatchDataPtr> free_;
};

// Never destroyed: patterns may still be matched while statics are torn down.
MatchDataPool& match_data_pool() {
  static auto* pool = new MatchDataPool;
  return *pool;
}

// One block of scratch space, back to the pool when the match is read.
class MatchDataLease {
 public:
  explicit MatchDataLease(uint32_t pairs) : md_(match_data_pool().take(pairs)) {}
  ~MatchDataLease() {
    if (md_) match_data_pool().give(std::move(md_));
  }
  MatchDataLease(const MatchDataLease&) = delete;
  MatchDataLease& operator=(const MatchDataLease&) = delete;
  pcre2_match_data* get() const { return md_.get(); }

 private:
  MatchDataPtr md_;
};

}  // namespace

bool Regex::Match::has(std::size_t g) const { return g < group_count() && offsets[2 * g] != PCRE2_UNSET; }

std::string_view Regex::Match::group(std::size_t g) const {
  if (!has(g)) return {};
  return subject.substr(start(g), end(g) - start(g));
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error, &error_offset,
                        nullptr);
  if (!code_) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    throw RegexError("bad pattern '" + pattern_ + "' at " + std::to_string(error_offset) + ": " +
                     reinterpret_cast<const char*>(buffer));
  }
  // JIT is an optimisation only; patterns still work when it is unavailable.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() {
  if (code_) pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept : pattern_(std::move(other.pattern_)), code_(other.code_) {
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(code_);
    pattern_ = std::move(other.pattern_);
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

std::optional<Regex::Match> Regex::match_at(std::string_view subject, std::size_t start, unsigned options) const {
  if (start > subject.size()) return std::nullopt;
  uint32_t capture_count = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  const MatchDataLease md(capture_count + 1);
  if (!md.get()) throw std::bad_alloc();
  const char* data = subject.empty() ? "" : subject.data();
  int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), start, options, md.get(), nullptr);
  if (rc < 0) return std::nullopt;  // no match, or a resource limit: treat as no match
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  Match m;
  m.subject = subject;
  m.offsets.assign(ov, ov + 2 * (capture_count + 1));
  // Groups beyond the highest one set are not initialised by PCRE2.
  for (std::size_t g = static_cast<std::size_t>(rc); g <= capture_count; ++g) {
    m.offsets[2 * g] = m.offsets[2 * g + 1] = PCRE2_UNSET;
  }
  return m;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
  return match_at(subject, start, 0);
}

std::optional<Regex::Match> Regex::full_match(std::string_view subject) const {
  auto m = match_at(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos, 0);
    if (!m) break;
    std::size_t s = m->start(), e = m->end();
    out.push_back(std::move(*m));
    if (e == s) {
      // Empty match: step over one whole character.
      pos = e + 1;
      while (pos < subject.size() && is_utf8_continuation(static_cast<unsigned char>(subject[pos]))) ++pos;
    } else {
      pos = e;
    }
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [&](const Match&) { return std::string(replacement); });
}

std::string Regex::replace_all(std::string_view subject, const std::function<std::string(const Match&)>& fn) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(last, m.start() - last));
    out.append(fn(m));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::escape(std::string_view text) {
  static const std::string_view special = "\\^$.|?*+()[]{}-/#&~ \t\n\r\v\f";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace sg::core
