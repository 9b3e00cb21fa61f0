// A small RAII wrapper over PCRE2 (8-bit, UTF mode with Unicode properties).
//
// Every pattern is compiled with UTF and UCP, so "\s" matches all Unicode white
// space (U+3000 included), "\d" and "\b" follow Unicode, and case-insensitive
// matching folds Unicode letters. Subjects need not be valid UTF-8: invalid
// sequences simply never match (PCRE2_MATCH_INVALID_UTF).
//
// A compiled Regex is immutable and safe to share between threads. Offsets in
// results are byte offsets into the subject.
#ifndef SG_CORE_BASE_REGEX_H_
#define SG_CORE_BASE_REGEX_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace sg::core {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex {
 public:
  enum Flag : unsigned {
    kNone = 0,
    kCaseless = 1u << 0,
    kMultiline = 1u << 1,
    kDotAll = 1u << 2,
  };

  // One match: group 0 is the whole match. Unset groups report npos offsets.
  struct Match {
    std::string_view subject;
    std::vector<std::size_t> offsets;  // pairs of (start, end) per group

    std::size_t group_count() const { return offsets.size() / 2; }
    bool has(std::size_t g) const;
    std::size_t start(std::size_t g = 0) const { return offsets[2 * g]; }
    std::size_t end(std::size_t g = 0) const { return offsets[2 * g + 1]; }
    // The text of a group; empty when the group did not take part.
    std::string_view group(std::size_t g = 0) const;
    std::string str(std::size_t g = 0) const { return std::string(group(g)); }
  };

  // Throws RegexError when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte `start`, anywhere in the subject.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // True when the pattern matches anywhere.
  bool test(std::string_view subject) const { return search(subject).has_value(); }
  // Match that must cover the whole subject.
  std::optional<Match> full_match(std::string_view subject) const;
  // All non-overlapping matches, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // Replaces every match by `replacement` (literal text).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Replaces every match by what `fn` makes of it.
  std::string replace_all(std::string_view subject, const std::function<std::string(const Match&)>& fn) const;

  const std::string& pattern() const { return pattern_; }

  // Escapes every character that has a meaning in a pattern.
  static std::string escape(std::string_view text);

 private:
  std::optional<Match> match_at(std::string_view subject, std::size_t start, unsigned options) const;

  std::string pattern_;
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace sg::core

#endif  // SG_CORE_BASE_REGEX_H_
