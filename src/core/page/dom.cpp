#include "core/page/dom.h"

#ifdef SG_HAVE_GUMBO
#include <gumbo.h>
#endif
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "core/base/text.h"

namespace sg::core::dom {
namespace {

// ---- Tree helpers ------------------------------------------------------------

std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool is_element(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

bool is_doc_node(const xmlNode* n) { return n && (n->type == XML_HTML_DOCUMENT_NODE || n->type == XML_DOCUMENT_NODE); }

// Script and style bodies hold code; their children are raw text.
bool is_raw_text_element(const xmlNode* n) {
  if (!is_element(n)) return false;
  std::string_view name = view(n->name);
  return text::iequals_ascii(name, "script") || text::iequals_ascii(name, "style");
}

// Element text leaves out code and inert markup: script and style bodies,
// and the content of a template, which the page does not show.
bool is_hidden_text_element(const xmlNode* n) {
  return is_raw_text_element(n) || (is_element(n) && text::iequals_ascii(view(n->name), "template"));
}

std::string_view attr_value(const xmlAttr* a) {
  // The parsers give every valued attribute exactly one text child; a bare
  // attribute (`disabled`) has none.
  const xmlNode* c = a->children;
  if (!c) return {};
  return view(c->content);
}

const xmlAttr* find_attr(const xmlNode* n, std::string_view name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (text::iequals_ascii(view(a->name), name)) return a;
  }
  return nullptr;
}

// ASCII case-insensitive comparisons without allocating.

bool starts_with_ci(std::string_view s, std::string_view p, bool icase) {
  if (s.size() < p.size()) return false;
  if (!icase) return s.compare(0, p.size(), p) == 0;
  return text::iequals_ascii(s.substr(0, p.size()), p);
}

bool ends_with_ci(std::string_view s, std::string_view p, bool icase) {
  if (s.size() < p.size()) return false;
  std::string_view tail = s.substr(s.size() - p.size());
  return icase ? text::iequals_ascii(tail, p) : tail == p;
}

bool contains_ci(std::string_view s, std::string_view p, bool icase) {
  return icase ? text::ifind_ascii(s, p) != std::string_view::npos : s.find(p) != std::string_view::npos;
}

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True when the white-space separated list `list` holds `word`.
bool has_word(std::string_view list, std::string_view word, bool icase) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_css_space(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_css_space(list[i])) ++i;
    if (i > start) {
      std::string_view token = list.substr(start, i - start);
      if (icase ? text::iequals_ascii(token, word) : token == word) return true;
    }
  }
  return false;
}

}  // namespace

// ---- Document index ----------------------------------------------------------------

// Built once per document, in one walk: every element in document order with
// what the selector engine asks first, so that queries run over a compact
// array instead of chasing the tree's pointers, and most elements are
// rejected without touching their nodes. An element's position is kept in
// its node's application slot. Also holds, per selector chain, how much of
// the chain the path from the document down to each element matches, filled
// in lazily.
struct Document::Index {
  // What every query reads of every element, kept small and together.
  struct Hot {
    std::uint64_t attr_bits;  // one bit per attribute name (see name_bit)
    std::uint32_t end;        // one past the position of the last descendant
    std::uint32_t tag_hash;   // name_hash of the tag name
  };
  // What is read once the quick tests pass.
  struct Cold {
    const xmlNode* node;
    std::string_view name;  // tag name; empty for the document node
    std::string_view cls;   // the class value; data() null without the attribute
    std::uint32_t parent;   // position of the parent (the document node is 0)
    bool hidden;            // a script, style or template, or inside one
  };
  std::vector<Hot> hot;    // by position; [0] is the document node
  std::vector<Cold> cold;  // by position
  // Chain states of a selector asked more than once: per alternative, per
  // position; kUnknown where not worked out yet.
  struct ChainStates {
    int asked = 0;
    std::vector<std::vector<std::uint8_t>> by_alternative;
  };
  std::unordered_map<std::uint64_t, ChainStates> chains;  // by selector id
  static constexpr std::uint8_t kUnknown = 0xFF;
};

namespace {

using Index = Document::Index;

Index* index_of(const xmlNode* n) {
  if (!n) return nullptr;
  const xmlDoc* doc = is_doc_node(n) ? reinterpret_cast<const xmlDoc*>(n) : n->doc;
  return doc ? static_cast<Index*>(doc->_private) : nullptr;
}

std::size_t position(const xmlNode* n) {
  if (!n || is_doc_node(n)) return 0;
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(n->_private));
}

// A hash of a tag or attribute name, ASCII case ignored.
std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    h = (h ^ u) * 16777619u;
  }
  return h;
}

// A bit standing for an attribute name: an element whose bits lack it has no
// such attribute.
std::uint64_t name_bit(std::string_view name) { return std::uint64_t{1} << (name_hash(name) % 64); }

// The next node after `n` inside `scope` once `n`'s subtree is done: its next
// sibling, else the next sibling of the nearest ancestor that has one.
// `leave` sees every element left on the way up (not `scope`).
template <typename Leave>
const xmlNode* climb_to_next(const xmlNode* n, const xmlNode* scope, Leave&& leave) {
  while (n != scope && !n->next) {
    n = n->parent;
    if (!n || n == scope) return nullptr;
    leave(n);
  }
  return n == scope ? nullptr : n->next;
}

void build_index(xmlDoc* doc, Index& idx, std::size_t expected) {
  xmlNode* top = reinterpret_cast<xmlNode*>(doc);
  idx.hot.clear();
  idx.cold.clear();
  idx.hot.reserve(expected + 1);
  idx.cold.reserve(expected + 1);
  idx.hot.push_back({0, 0, 0});
  idx.cold.push_back({top, {}, {}, 0, false});
  auto leave = [&](const xmlNode* n) {
    if (is_element(n)) idx.hot[position(n)].end = static_cast<std::uint32_t>(idx.hot.size());
  };
  xmlNode* n = top->children;
  while (n) {
    if (is_element(n)) {
      const std::size_t pos = idx.hot.size();
      n->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(pos));
      const std::size_t parent = position(n->parent);
      Index::Hot h{0, static_cast<std::uint32_t>(pos + 1), name_hash(view(n->name))};
      Index::Cold c{n,
                    view(n->name),
                    {},
                    static_cast<std::uint32_t>(parent),
                    idx.cold[parent].hidden || is_hidden_text_element(n)};
      for (const xmlAttr* a = n->properties; a; a = a->next) {
        const std::string_view name = view(a->name);
        h.attr_bits |= name_bit(name);
        if (!c.cls.data() && text::iequals_ascii(name, "class")) {
          const std::string_view v = attr_value(a);
          c.cls = v.data() ? v : std::string_view("", 0);
        }
      }
      idx.hot.push_back(h);
      idx.cold.push_back(c);
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    n = const_cast<xmlNode*>(climb_to_next(n, top, leave));
  }
  idx.hot[0].end = static_cast<std::uint32_t>(idx.hot.size());
}

}  // namespace

// ---- Selectors -------------------------------------------------------------------

struct Selector::Impl {
  enum class Op { kExists, kEquals, kContains, kPrefix, kSuffix, kWord };
  struct AttrTest {
    std::string name;  // lower case
    Op op = Op::kExists;
    std::string value;
    bool icase = false;
    bool is_class = false;  // read from the index
    std::uint64_t bit = 0;  // name_bit(name)
  };
  struct Compound {
    std::string tag;  // lower case; empty matches any element
    std::vector<std::string> classes;
    std::vector<std::string> ids;
    std::vector<AttrTest> attrs;
    // Quick rejection: the attribute bits an element needs, and its tag's hash.
    std::uint64_t need_bits = 0;
    std::uint32_t tag_hash = 0;
  };
  // Compounds left to right, joined by descendant combinators.
  using Complex = std::vector<Compound>;
  std::vector<Complex> alternatives;
  // Identifies the selector in the documents' caches (addresses are reused).
  std::uint64_t id = next_id();
  // Quick rejection of a whole list: an element without any of these bits
  // matches no alternative (when every alternative needs some attribute).
  std::uint64_t any_need_bits = 0;
  bool every_alternative_needs_bits = true;

  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
  }

  static bool test_value(std::string_view v, const AttrTest& t) {
    switch (t.op) {
      case Op::kExists:
        return true;
      case Op::kEquals:
        return t.icase ? text::iequals_ascii(v, t.value) : v == t.value;
      case Op::kContains:
        return !t.value.empty() && contains_ci(v, t.value, t.icase);
      case Op::kPrefix:
        return !t.value.empty() && starts_with_ci(v, t.value, t.icase);
      case Op::kSuffix:
        return !t.value.empty() && ends_with_ci(v, t.value, t.icase);
      case Op::kWord:
        return has_word(v, t.value, t.icase);
    }
    return false;
  }

  static bool matches_compound(const Index& idx, std::size_t pos, const Compound& c) {
    const Index::Hot& h = idx.hot[pos];
    if ((h.attr_bits & c.need_bits) != c.need_bits) return false;
    if (!c.tag.empty() && h.tag_hash != c.tag_hash) return false;
    const Index::Cold& e = idx.cold[pos];
    if (e.name.empty()) return false;  // the document node
    if (!c.tag.empty() && !text::iequals_ascii(e.name, c.tag)) return false;
    if (!c.classes.empty()) {
      if (!e.cls.data()) return false;
      for (const auto& want : c.classes)
        if (!has_word(e.cls, want, false)) return false;
    }
    for (const auto& t : c.attrs) {
      if (t.is_class) {
        if (!e.cls.data() || !test_value(e.cls, t)) return false;
        continue;
      }
      if (!(h.attr_bits & t.bit)) return false;
      const xmlAttr* a = find_attr(e.node, t.name);
      if (!a || !test_value(attr_value(a), t)) return false;
    }
    for (const auto& id : c.ids) {
      const xmlAttr* a = find_attr(e.node, "id");
      if (!a || attr_value(a) != id) return false;
    }
    return true;
  }

  // Chain state: how many leading compounds of a descendant chain the path
  // from the document down to an element (inclusive) matches, each compound
  // taken by the topmost element that fits below the previous one. Taking
  // the topmost fit is exact for descendant combinators: an element matches
  // the chain when the state above it covers every compound but the last and
  // the element matches the last.
  static std::uint8_t advance(std::uint8_t state, const Index& idx, std::size_t pos, const Complex& cx) {
    return std::size_t{state} + 1 < cx.size() && matches_compound(idx, pos, cx[state]) ? state + 1 : state;
  }

  static bool is_chain(const Complex& cx) { return cx.size() > 1; }

  // The state at `pos`, from the document's cache; the path above is worked
  // out once and remembered, so asking for many elements costs no more than
  // one walk over the document.
  std::uint8_t state_at(Index& idx, std::size_t pos, std::size_t alternative) const {
    if (pos == 0) return 0;
    const Complex& cx = alternatives[alternative];
    std::vector<std::size_t> path;
    // A selector asked once (a query compiled on the spot) walks the
    // ancestors; from the second time on the states are kept.
    Index::ChainStates& kept = idx.chains[id];
    if (kept.asked < 2 && ++kept.asked < 2) {
      for (std::size_t m = pos; m != 0; m = idx.cold[m].parent) path.push_back(m);
      std::uint8_t s = 0;
      for (auto it = path.rbegin(); it != path.rend(); ++it) s = advance(s, idx, *it, cx);
      return s;
    }
    if (kept.by_alternative.size() != alternatives.size()) kept.by_alternative.resize(alternatives.size());
    std::vector<std::uint8_t>& memo = kept.by_alternative[alternative];
    if (memo.empty()) memo.assign(idx.hot.size(), Index::kUnknown);
    std::size_t m = pos;
    while (m != 0 && memo[m] == Index::kUnknown) {
      path.push_back(m);
      m = idx.cold[m].parent;
    }
    std::uint8_t s = m == 0 ? 0 : memo[m];
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      s = advance(s, idx, *it, cx);
      memo[*it] = s;
    }
    return s;
  }

  bool matches(Index& idx, std::size_t pos) const {
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      const Complex& cx = alternatives[i];
      if (!matches_compound(idx, pos, cx.back())) continue;
      if (!is_chain(cx) || std::size_t{state_at(idx, idx.cold[pos].parent, i)} + 1 == cx.size()) return true;
    }
    return false;
  }
};

namespace {

class SelectorReader {
 public:
  // Chain states are kept in a byte.
  static constexpr std::size_t kMaxCompounds = 200;

  explicit SelectorReader(std::string_view css) : s_(css) {}

  Selector::Impl read() {
    Selector::Impl impl;
    skip_ws();
    while (true) {
      impl.alternatives.push_back(read_complex());
      skip_ws();
      if (at_end()) break;
      if (s_[i_] != ',') fail("unexpected character");
      ++i_;
      skip_ws();
    }
    for (const auto& cx : impl.alternatives) {
      impl.any_need_bits |= cx.back().need_bits;
      impl.every_alternative_needs_bits = impl.every_alternative_needs_bits && cx.back().need_bits != 0;
    }
    return impl;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw SelectorError("unsupported selector '" + std::string(s_) + "': " + why + " at " + std::to_string(i_));
  }
  bool at_end() const { return i_ >= s_.size(); }
  void skip_ws() {
    while (!at_end() && is_css_space(s_[i_])) ++i_;
  }
  static bool is_ident_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           u >= 0x80;
  }
  std::string read_ident() {
    std::size_t start = i_;
    while (!at_end() && is_ident_char(s_[i_])) ++i_;
    if (i_ == start) fail("name expected");
    if (!at_end() && s_[i_] == '\\') fail("escapes are not supported");
    return std::string(s_.substr(start, i_ - start));
  }

  Selector::Impl::Complex read_complex() {
    Selector::Impl::Complex cx;
    cx.push_back(read_compound());
    while (true) {
      std::size_t before = i_;
      skip_ws();
      if (at_end() || s_[i_] == ',') return cx;
      char c = s_[i_];
      if (c == '>' || c == '+' || c == '~') fail("only the descendant combinator is supported");
      if (i_ == before) fail("unexpected character");
      if (cx.size() >= kMaxCompounds) fail("too many parts");
      cx.push_back(read_compound());
    }
  }

  Selector::Impl::Compound read_compound() {
    Selector::Impl::Compound c;
    bool any = false;
    if (!at_end() && s_[i_] == '*') {
      ++i_;
      any = true;
    } else if (!at_end() && is_ident_char(s_[i_])) {
      c.tag = text::to_lower_ascii(read_ident());
      any = true;
    }
    while (!at_end()) {
      char ch = s_[i_];
      if (ch == '.') {
        ++i_;
        c.classes.push_back(read_ident());
      } else if (ch == '#') {
        ++i_;
        c.ids.push_back(read_ident());
      } else if (ch == '[') {
        ++i_;
        c.attrs.push_back(read_attr());
      } else if (ch == ':') {
        fail("pseudo-classes are not supported");
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail(at_end() ? "selector expected" : "unexpected character");
    if (!c.tag.empty()) c.tag_hash = name_hash(c.tag);
    if (!c.classes.empty()) c.need_bits |= name_bit("class");
    if (!c.ids.empty()) c.need_bits |= name_bit("id");
    for (const auto& t : c.attrs) c.need_bits |= t.bit;
    return c;
  }

  Selector::Impl::AttrTest read_attr() {
    using Op = Selector::Impl::Op;
    Selector::Impl::AttrTest t;
    skip_ws();
    t.name = text::to_lower_ascii(read_ident());
    skip_ws();
    if (at_end()) fail("unclosed attribute selector");
    if (s_[i_] == ']') {
      ++i_;
      return finish(std::move(t));
    }
    char c = s_[i_];
    if (c == '=') {
      t.op = Op::kEquals;
      ++i_;
    } else if ((c == '*' || c == '^' || c == '$' || c == '~') && i_ + 1 < s_.size() && s_[i_ + 1] == '=') {
      t.op = c == '*' ? Op::kContains : c == '^' ? Op::kPrefix : c == '$' ? Op::kSuffix : Op::kWord;
      i_ += 2;
    } else {
      fail("unsupported attribute operator");
    }
    skip_ws();
    if (at_end()) fail("attribute value expected");
    if (s_[i_] == '\'' || s_[i_] == '"') {
      char q = s_[i_++];
      std::size_t start = i_;
      while (!at_end() && s_[i_] != q) {
        if (s_[i_] == '\\') fail("escapes are not supported");
        ++i_;
      }
      if (at_end()) fail("unclosed string");
      t.value = std::string(s_.substr(start, i_ - start));
      ++i_;
    } else {
      t.value = read_ident();
    }
    skip_ws();
    if (!at_end() && (s_[i_] == 'i' || s_[i_] == 'I' || s_[i_] == 's' || s_[i_] == 'S')) {
      t.icase = (s_[i_] == 'i' || s_[i_] == 'I');
      ++i_;
      skip_ws();
    }
    if (at_end() || s_[i_] != ']') fail("']' expected");
    ++i_;
    return finish(std::move(t));
  }

  static Selector::Impl::AttrTest finish(Selector::Impl::AttrTest t) {
    t.is_class = t.name == "class";
    t.bit = name_bit(t.name);
    return t;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Selector::Selector(std::string_view css) : source_(css), impl_(std::make_unique<Impl>(SelectorReader(css).read())) {}
Selector::~Selector() = default;
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;

bool Selector::matches(const Element& element) const {
  const xmlNode* n = element.raw();
  Index* idx = index_of(n);
  return is_element(n) && idx && impl_->matches(*idx, position(n));
}

// ---- Elements ----------------------------------------------------------------------

bool Element::is_document() const { return is_doc_node(node_); }

std::string_view Element::name() const { return is_element(node_) ? view(node_->name) : std::string_view(); }

std::optional<std::string_view> Element::attr(std::string_view name) const {
  if (!is_element(node_)) return std::nullopt;
  const xmlAttr* a = find_attr(node_, name);
  if (!a) return std::nullopt;
  return attr_value(a);
}

std::string Element::class_text() const {
  std::string out;
  for (std::string_view token : text::split_ws(attr_or_empty("class"))) {
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  }
  return out;
}

std::string Element::text() const { return Region(*this).text(); }

std::string Element::outer_html() const { return Region(*this).outer_html(); }

Element Element::parent() const { return node_ ? Element(node_->parent) : Element(); }

bool Element::has_element_children() const {
  if (!node_) return false;
  for (const xmlNode* c = node_->children; c; c = c->next)
    if (is_element(c)) return true;
  return false;
}

std::size_t Element::order() const { return position(node_); }

std::size_t Element::end_order() const {
  const Index* idx = index_of(node_);
  std::size_t pos = position(node_);
  return idx && pos < idx->hot.size() ? idx->hot[pos].end : pos + 1;
}

bool Element::contains(const Element& other) const {
  if (!node_ || !other.node_ || index_of(node_) != index_of(other.node_)) return false;
  const std::size_t pos = other.order();
  return pos > order() && pos < end_order();
}

void Element::visit(const Selector& selector, const std::function<bool(const Element&)>& fn) const {
  Region(*this).visit(selector, fn);
}

std::vector<Element> Element::select(const Selector& selector) const { return Region(*this).select(selector); }

Element Element::select_one(const Selector& selector) const { return Region(*this).select_one(selector); }

std::vector<Element> Element::select(std::string_view css) const { return select(Selector(css)); }
Element Element::select_one(std::string_view css) const { return select_one(Selector(css)); }

void Element::visit_descendants(const std::function<bool(const Element&)>& fn) const {
  Region(*this).visit_descendants(fn);
}

// ---- Regions ------------------------------------------------------------------------

namespace {

// Walks a region's nodes in document order. `enter` sees each node and
// returns whether to go below it; elements of the cut are passed over with
// their subtrees; `leave` sees each element whose children were entered,
// after them.
template <typename Enter, typename Leave>
void walk(const xmlNode* scope, const std::vector<std::size_t>& cut, Enter&& enter, Leave&& leave) {
  std::size_t next_cut = 0;
  const xmlNode* n = scope->children;
  while (n) {
    bool descend = false;
    if (is_element(n)) {
      bool is_cut = false;
      if (next_cut < cut.size()) {
        const std::size_t pos = position(n);
        while (next_cut < cut.size() && cut[next_cut] < pos) ++next_cut;
        is_cut = next_cut < cut.size() && cut[next_cut] == pos;
      }
      if (!is_cut) {
        const auto go_on = enter(n);
        if (!go_on.has_value()) return;  // stop the whole walk
        descend = *go_on && n->children;
      }
    } else {
      const auto go_on = enter(n);
      if (!go_on.has_value()) return;
    }
    if (descend) {
      n = n->children;
      continue;
    }
    n = climb_to_next(n, scope, leave);
  }
}

}  // namespace

Region::Region(Element root) : root_(root) {}

Region::Region(Element root, std::vector<Element> cut) : root_(root) {
  cut_.reserve(cut.size());
  for (const Element& e : cut)
    if (root_.contains(e)) cut_.push_back(e.order());
  std::sort(cut_.begin(), cut_.end());
}

namespace {

bool is_scope(const xmlNode* n) { return n && (is_element(n) || is_doc_node(n)) && index_of(n); }

// Visits the elements of a region in document order over the index, each with
// whether it matches a selector. The chain alternatives carry their states
// down the walk: one entry per chain for each open element with element
// children, the scope's own entries first. `fn(position)` returns false to stop.
template <typename Fn>
void match_walk(Index& idx, std::size_t scope, const std::vector<std::size_t>& cut, const Selector::Impl& impl,
                Fn&& fn) {
  std::vector<std::size_t> chains;
  for (std::size_t i = 0; i < impl.alternatives.size(); ++i)
    if (Selector::Impl::is_chain(impl.alternatives[i])) chains.push_back(i);
  const std::size_t width = chains.size();
  struct Open {
    std::uint32_t end;
    std::size_t states;  // offset of its states
  };
  std::vector<Open> open;
  std::vector<std::uint8_t> states;
  if (width) {
    for (std::size_t i : chains) states.push_back(impl.state_at(idx, scope, i));
    open.push_back({idx.hot[scope].end, 0});
  }
  std::size_t next_cut = 0;
  const std::size_t end = idx.hot[scope].end;
  for (std::size_t pos = scope + 1; pos < end;) {
    const std::uint32_t subtree_end = idx.hot[pos].end;
    if (next_cut < cut.size()) {
      while (next_cut < cut.size() && cut[next_cut] < pos) ++next_cut;
      if (next_cut < cut.size() && cut[next_cut] == pos) {
        pos = subtree_end;
        continue;
      }
    }
    bool matched = false;
    const bool may_match = !impl.every_alternative_needs_bits || (idx.hot[pos].attr_bits & impl.any_need_bits);
    if (width) {
      while (open.back().end <= pos) open.pop_back();
      const std::uint8_t* above = states.data() + open.back().states;
      states.resize(open.back().states + width);
      std::size_t chain = 0;
      for (const auto& cx : impl.alternatives) {
        if (!may_match) break;
        if (Selector::Impl::is_chain(cx)) {
          matched =
              matched || (above[chain] + 1u == cx.size() && Selector::Impl::matches_compound(idx, pos, cx.back()));
          ++chain;
        } else {
          matched = matched || Selector::Impl::matches_compound(idx, pos, cx.front());
        }
      }
      if (subtree_end > pos + 1) {
        const std::size_t base = open.back().states;
        open.push_back({subtree_end, states.size()});
        for (std::size_t c = 0; c < width; ++c)
          states.push_back(Selector::Impl::advance(states[base + c], idx, pos, impl.alternatives[chains[c]]));
      }
    } else if (may_match) {
      for (const auto& cx : impl.alternatives) {
        if (Selector::Impl::matches_compound(idx, pos, cx.front())) {
          matched = true;
          break;
        }
      }
    }
    if (matched && !fn(pos)) return;
    ++pos;
  }
}

}  // namespace

void Region::visit(const Selector& selector, const std::function<bool(const Element&)>& fn) const {
  const xmlNode* scope = root_.raw();
  if (!is_scope(scope)) return;
  Index& idx = *index_of(scope);
  match_walk(idx, position(scope), cut_, *selector.impl_,
             [&](std::size_t pos) { return fn(Element(idx.cold[pos].node)); });
}

Texts Region::texts() const {
  Texts out;
  const xmlNode* scope = root_.raw();
  if (!is_scope(scope) || index_of(scope)->cold[position(scope)].hidden) return out;
  auto size = [&] { return static_cast<std::uint32_t>(out.text_.size()); };
  out.spans_.push_back({static_cast<std::uint32_t>(position(scope)), 0, 0});
  std::vector<std::size_t> open;  // entries of the elements whose children are being read
  walk(
      scope, cut_,
      [&](const xmlNode* n) -> std::optional<bool> {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) out.text_.append(view(n->content));
        if (!is_element(n) || is_hidden_text_element(n)) return false;
        out.spans_.push_back({static_cast<std::uint32_t>(position(n)), size(), size()});
        if (n->children) open.push_back(out.spans_.size() - 1);
        return true;
      },
      [&](const xmlNode*) {
        out.spans_[open.back()].end = size();
        open.pop_back();
      });
  out.spans_.front().end = size();
  return out;
}

std::pair<std::size_t, std::size_t> Texts::span(const Element& element) const {
  const std::size_t pos = element.order();
  auto it =
      std::lower_bound(spans_.begin(), spans_.end(), pos, [](const Span& s, std::size_t p) { return s.position < p; });
  if (it == spans_.end() || it->position != pos) return {0, 0};
  return {it->begin, it->end};
}

std::string_view Texts::of(const Element& element) const {
  auto [begin, end] = span(element);
  return std::string_view(text_).substr(begin, end - begin);
}

std::vector<Element> Region::select(const Selector& selector) const {
  std::vector<Element> out;
  visit(selector, [&](const Element& e) {
    out.push_back(e);
    return true;
  });
  return out;
}

Element Region::select_one(const Selector& selector) const {
  Element found;
  visit(selector, [&](const Element& e) {
    found = e;
    return false;
  });
  return found;
}

void Region::visit_descendants(const std::function<bool(const Element&)>& fn) const {
  const xmlNode* scope = root_.raw();
  if (!is_scope(scope)) return;
  const Index& idx = *index_of(scope);
  std::size_t next_cut = 0;
  const std::size_t end = idx.hot[position(scope)].end;
  for (std::size_t pos = position(scope) + 1; pos < end;) {
    while (next_cut < cut_.size() && cut_[next_cut] < pos) ++next_cut;
    if (next_cut < cut_.size() && cut_[next_cut] == pos) {
      pos = idx.hot[pos].end;
      continue;
    }
    if (!fn(Element(idx.cold[pos].node))) return;
    ++pos;
  }
}

std::string Region::text() const {
  std::string out;
  const xmlNode* scope = root_.raw();
  if (!scope) return out;
  if (!is_scope(scope) || index_of(scope)->cold[position(scope)].hidden) return out;
  walk(
      scope, cut_,
      [&](const xmlNode* n) -> std::optional<bool> {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) out.append(view(n->content));
        return is_element(n) && !is_hidden_text_element(n);
      },
      [](const xmlNode*) {});
  return out;
}

namespace {

void append_escaped(std::string& out, std::string_view s, bool in_attribute) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = in_attribute ? nullptr : "&lt;";
        break;
      case '>':
        rep = in_attribute ? nullptr : "&gt;";
        break;
      case '"':
        rep = in_attribute ? "&quot;" : nullptr;
        break;
      default:
        break;
    }
    if (rep) {
      out.append(s.substr(run, i - run));
      out.append(rep);
      run = i + 1;
    }
  }
  out.append(s.substr(run));
}

bool is_void_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (auto v : kVoid)
    if (text::iequals_ascii(name, v)) return true;
  return false;
}

void write_start_tag(std::string& out, const xmlNode* n) {
  out.push_back('<');
  out.append(view(n->name));
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    out.push_back(' ');
    out.append(view(a->name));
    out.append("=\"");
    append_escaped(out, attr_value(a), true);
    out.push_back('"');
  }
  out.push_back('>');
}

void write_end_tag(std::string& out, const xmlNode* n) {
  if (is_void_element(view(n->name)) && !n->children) return;
  out.append("</");
  out.append(view(n->name));
  out.push_back('>');
}

}  // namespace

std::string Region::outer_html() const {
  std::string out;
  const xmlNode* scope = root_.raw();
  if (!is_element(scope)) return out;
  write_start_tag(out, scope);
  walk(
      scope, cut_,
      [&](const xmlNode* n) -> std::optional<bool> {
        switch (n->type) {
          case XML_ELEMENT_NODE:
            write_start_tag(out, n);
            if (n->children) return true;
            write_end_tag(out, n);
            return false;
          case XML_TEXT_NODE:
          case XML_CDATA_SECTION_NODE:
            if (is_raw_text_element(n->parent)) out.append(view(n->content));
            else append_escaped(out, view(n->content), false);
            return false;
          case XML_COMMENT_NODE:
            out.append("<!--");
            out.append(view(n->content));
            out.append("-->");
            return false;
          default:
            return false;
        }
      },
      [&](const xmlNode* n) { write_end_tag(out, n); });
  write_end_tag(out, scope);
  return out;
}

// ---- Documents ------------------------------------------------------------------------

namespace {

// libxml2 sets up its shared state (its thread-local key among it) on first
// use and asks to be set up once before threads use it. Done here, while the
// program starts on its main thread, before any parse: a worker that did it
// while another thread was ending could hang for good with MinGW's pthreads
// (creating a thread key waits on the lock that a thread's exit takes).
[[maybe_unused]] const bool libxml_ready = (xmlInitParser(), true);

// XML_PARSE_HUGE lifts libxml2's nesting limit: without it the parser stops
// at 256 open elements and drops the rest of the page, which a listing with
// one unclosed tag per card reaches. Deep trees cost nothing extra here: no
// walk recurses, and libxml2 builds and frees them iteratively.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

xmlDoc* parse_libxml(std::string_view html) {
  if (html.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kParseOptions);
}

#ifdef SG_HAVE_GUMBO
struct GumboOutputDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

std::string gumbo_tag_name(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return text::to_lower_ascii(std::string_view(piece.data, piece.length));
}

// Copies Gumbo's tree into a libxml2 HTML document, iteratively.
xmlDoc* convert_gumbo(const GumboOutput& out) {
  xmlDoc* doc = htmlNewDocNoDtD(nullptr, nullptr);
  if (!doc) return nullptr;
  struct Frame {
    const GumboNode* node;
    xmlNode* parent;
  };
  std::vector<Frame> stack{{out.root, reinterpret_cast<xmlNode*>(doc)}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const GumboNode* g = f.node;
    xmlNode* made = nullptr;
    switch (g->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = g->v.element;
        std::string name = gumbo_tag_name(el);
        if (name.empty()) name = "unknown";
        made = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
        if (!made) break;
        for (unsigned i = 0; i < el.attributes.length; ++i) {
          auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
          std::string an = text::to_lower_ascii(a->name);
          if (an.empty() || find_attr(made, an)) continue;
          xmlNewProp(made, reinterpret_cast<const xmlChar*>(an.c_str()), reinterpret_cast<const xmlChar*>(a->value));
        }
        xmlAddChild(f.parent, made);
        // Children pushed in reverse so they are added in document order.
        for (unsigned i = el.children.length; i-- > 0;)
          stack.push_back({static_cast<const GumboNode*>(el.children.data[i]), made});
        continue;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        made = xmlNewDocText(doc, reinterpret_cast<const xmlChar*>(g->v.text.text));
        break;
      case GUMBO_NODE_COMMENT:
        made = xmlNewDocComment(doc, reinterpret_cast<const xmlChar*>(g->v.text.text));
        break;
      case GUMBO_NODE_DOCUMENT: {
        const GumboVector& kids = g->v.document.children;
        for (unsigned i = kids.length; i-- > 0;)
          stack.push_back({static_cast<const GumboNode*>(kids.data[i]), f.parent});
        continue;
      }
    }
    if (made) xmlAddChild(f.parent, made);
  }
  return doc;
}

xmlDoc* parse_gumbo(std::string_view html) {
  std::unique_ptr<GumboOutput, GumboOutputDeleter> out(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!out || !out->document) return nullptr;
  return convert_gumbo(*out);
}
#else
xmlDoc* parse_gumbo(std::string_view) { return nullptr; }
#endif

// Both parsers need valid UTF-8 (libxml2 would otherwise switch the rest of
// the page to Latin-1) without NUL bytes (libxml2 ends an attribute value or
// a text at one and drops the rest of the page): bad bytes and NULs become
// U+FFFD in a copy, made only when the page has any.
template <typename Parse>
std::optional<Document> parse_clean(std::string_view html, Parse parse) {
  if (html.empty()) return std::nullopt;
  if (html.find('\0') != std::string_view::npos || !text::is_valid_utf8(html)) {
    const std::string clean = text::replace_all(text::sanitize_utf8(html), std::string_view("\0", 1), "\uFFFD");
    return parse(std::string_view(clean));
  }
  return parse(html);
}

// How many elements to make room for: a page holds at most one per "<"
// (room beyond what is used is never touched, so it costs address space only).
std::size_t tag_starts(std::string_view html) {
  constexpr std::size_t kMostReserved = std::size_t{1} << 22;
  return std::min(static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')), kMostReserved);
}

}  // namespace

std::optional<Document> Document::parse(std::string_view html) {
  return parse_clean(html, [](std::string_view h) -> std::optional<Document> {
    if (xmlDoc* d = parse_libxml(h)) return Document(d, tag_starts(h));
    if (xmlDoc* d = parse_gumbo(h)) return Document(d, tag_starts(h));
    return std::nullopt;
  });
}

std::optional<Document> Document::parse_with_fallback(std::string_view html) {
  return parse_clean(html, [](std::string_view h) -> std::optional<Document> {
    if (xmlDoc* d = parse_gumbo(h)) return Document(d, tag_starts(h));
    return std::nullopt;
  });
}

Document::Document(_xmlDoc* doc, std::size_t expected_elements) : doc_(doc), index_(std::make_unique<Index>()) {
  build_index(doc_, *index_, expected_elements);
  doc_->_private = index_.get();
}

Document::~Document() {
  if (doc_) xmlFreeDoc(doc_);
}

Document::Document(Document&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)), index_(std::move(other.index_)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = std::exchange(other.doc_, nullptr);
    index_ = std::move(other.index_);
  }
  return *this;
}

Element Document::root() const { return Element(reinterpret_cast<const xmlNode*>(doc_)); }

}  // namespace sg::core::dom
