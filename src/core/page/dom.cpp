#include "core/page/dom.h"

#include <gumbo.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <mutex>
#include <utility>

#include "core/base/text.h"

namespace sg::core::dom {
namespace {

// ---- Tree helpers ------------------------------------------------------------

std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool is_element(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

bool is_doc_node(const xmlNode* n) {
  return n && (n->type == XML_HTML_DOCUMENT_NODE || n->type == XML_DOCUMENT_NODE);
}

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

// The next node after `n` in document order inside `scope`'s subtree. With
// `descend` false, `n`'s own children are skipped. Iterative, so that deeply
// nested pages cannot exhaust the stack.
const xmlNode* next_in(const xmlNode* n, const xmlNode* scope, bool descend = true) {
  if (descend && n->children && (is_element(n) || is_doc_node(n))) return n->children;
  while (n && n != scope) {
    if (n->next) return n->next;
    n = n->parent;
  }
  return nullptr;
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
  return icase ? text::ifind_ascii(s, p) != std::string_view::npos
               : s.find(p) != std::string_view::npos;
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

// ---- Selectors -------------------------------------------------------------------

struct Selector::Impl {
  enum class Op { kExists, kEquals, kContains, kPrefix, kSuffix, kWord };
  struct AttrTest {
    std::string name;  // lower case
    Op op = Op::kExists;
    std::string value;
    bool icase = false;
  };
  struct Compound {
    std::string tag;  // lower case; empty matches any element
    std::vector<std::string> classes;
    std::vector<std::string> ids;
    std::vector<AttrTest> attrs;
  };
  // Compounds left to right, joined by descendant combinators.
  using Complex = std::vector<Compound>;
  std::vector<Complex> alternatives;

  static bool matches_attr(const xmlNode* n, const AttrTest& t) {
    const xmlAttr* a = find_attr(n, t.name);
    if (!a) return false;
    std::string_view v = attr_value(a);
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

  static bool matches_compound(const xmlNode* n, const Compound& c) {
    if (!is_element(n)) return false;
    if (!c.tag.empty() && !text::iequals_ascii(view(n->name), c.tag)) return false;
    if (!c.classes.empty()) {
      const xmlAttr* a = find_attr(n, "class");
      if (!a) return false;
      std::string_view cls = attr_value(a);
      for (const auto& want : c.classes)
        if (!has_word(cls, want, false)) return false;
    }
    for (const auto& id : c.ids) {
      const xmlAttr* a = find_attr(n, "id");
      if (!a || attr_value(a) != id) return false;
    }
    for (const auto& t : c.attrs)
      if (!matches_attr(n, t)) return false;
    return true;
  }

  // Descendant chains only: matching each earlier compound against the
  // nearest ancestor that fits is exact (a later fit can only be higher up).
  // As in any CSS engine (querySelectorAll), the ancestors may lie anywhere
  // above the element: at the query's element itself or above it.
  static bool matches_complex(const xmlNode* n, const Complex& cx) {
    if (!matches_compound(n, cx.back())) return false;
    const xmlNode* anc = n->parent;
    for (std::size_t i = cx.size() - 1; i-- > 0;) {
      while (anc && !matches_compound(anc, cx[i])) anc = anc->parent;
      if (!anc) return false;
      anc = anc->parent;
    }
    return true;
  }

  bool matches(const xmlNode* n) const {
    for (const auto& cx : alternatives)
      if (matches_complex(n, cx)) return true;
    return false;
  }
};

namespace {

class SelectorReader {
 public:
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
    return impl;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw SelectorError("unsupported selector '" + std::string(s_) + "': " + why + " at " +
                        std::to_string(i_));
  }
  bool at_end() const { return i_ >= s_.size(); }
  void skip_ws() {
    while (!at_end() && is_css_space(s_[i_])) ++i_;
  }
  static bool is_ident_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || u >= 0x80;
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
      return t;
    }
    char c = s_[i_];
    if (c == '=') {
      t.op = Op::kEquals;
      ++i_;
    } else if ((c == '*' || c == '^' || c == '$' || c == '~') && i_ + 1 < s_.size() &&
               s_[i_ + 1] == '=') {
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
    return t;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Selector::Selector(std::string_view css)
    : source_(css), impl_(std::make_unique<Impl>(SelectorReader(css).read())) {}
Selector::~Selector() = default;
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;

bool Selector::matches(const Element& element) const { return impl_->matches(element.raw()); }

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

std::string Element::text() const {
  std::string out;
  if (!node_) return out;
  for (const xmlNode* up = node_; up; up = up->parent)
    if (is_hidden_text_element(up)) return out;
  const xmlNode* n = node_->children ? node_->children : nullptr;
  while (n) {
    bool descend = true;
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      out.append(view(n->content));
    } else if (is_hidden_text_element(n)) {
      descend = false;
    }
    n = next_in(n, node_, descend);
  }
  return out;
}

namespace {

void append_escaped(std::string& out, std::string_view s, bool in_attribute) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = in_attribute ? nullptr : "&lt;"; break;
      case '>': rep = in_attribute ? nullptr : "&gt;"; break;
      case '"': rep = in_attribute ? "&quot;" : nullptr; break;
      default: break;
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
  static constexpr std::string_view kVoid[] = {"area", "base", "br",    "col",  "embed",
                                                "hr",   "img",  "input", "link", "meta",
                                                "param", "source", "track", "wbr"};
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

std::string Element::outer_html() const {
  std::string out;
  if (!node_) return out;
  const xmlNode* n = node_;
  bool entering = true;
  // Iterative walk with explicit enter/leave steps (no recursion on depth).
  while (n) {
    if (entering) {
      switch (n->type) {
        case XML_ELEMENT_NODE:
          write_start_tag(out, n);
          if (n->children) {
            n = n->children;
            continue;
          }
          write_end_tag(out, n);
          break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: {
          const xmlNode* p = n->parent;
          if (is_raw_text_element(p))
            out.append(view(n->content));
          else
            append_escaped(out, view(n->content), false);
          break;
        }
        case XML_COMMENT_NODE:
          out.append("<!--");
          out.append(view(n->content));
          out.append("-->");
          break;
        default:
          break;
      }
    }
    if (n == node_) break;
    if (n->next) {
      n = n->next;
      entering = true;
      continue;
    }
    n = n->parent;
    if (is_element(n)) write_end_tag(out, n);
    entering = false;
    if (n == node_) break;
  }
  return out;
}

Element Element::parent() const { return node_ ? Element(node_->parent) : Element(); }

bool Element::has_element_children() const {
  if (!node_) return false;
  for (const xmlNode* c = node_->children; c; c = c->next)
    if (is_element(c)) return true;
  return false;
}

void Element::visit(const Selector& selector, const std::function<bool(const Element&)>& fn) const {
  if (!node_ || !(is_element(node_) || is_doc_node(node_))) return;
  for (const xmlNode* n = node_->children; n; n = next_in(n, node_)) {
    if (is_element(n) && selector.matches(Element(n))) {
      if (!fn(Element(n))) return;
    }
  }
}

std::vector<Element> Element::select(const Selector& selector) const {
  std::vector<Element> out;
  visit(selector, [&](const Element& e) {
    out.push_back(e);
    return true;
  });
  return out;
}

Element Element::select_one(const Selector& selector) const {
  Element found;
  visit(selector, [&](const Element& e) {
    found = e;
    return false;
  });
  return found;
}

std::vector<Element> Element::select(std::string_view css) const { return select(Selector(css)); }
Element Element::select_one(std::string_view css) const { return select_one(Selector(css)); }

void Element::visit_descendants(const std::function<bool(const Element&)>& fn) const {
  if (!node_ || !(is_element(node_) || is_doc_node(node_))) return;
  for (const xmlNode* n = node_->children; n; n = next_in(n, node_)) {
    if (is_element(n) && !fn(Element(n))) return;
  }
}

// ---- Documents ------------------------------------------------------------------------

namespace {

void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT |
                              HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

xmlDoc* parse_libxml(std::string_view html) {
  if (html.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  init_libxml();
  return htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kParseOptions);
}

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
          xmlNewProp(made, reinterpret_cast<const xmlChar*>(an.c_str()),
                     reinterpret_cast<const xmlChar*>(a->value));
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
  init_libxml();
  std::unique_ptr<GumboOutput, GumboOutputDeleter> out(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!out || !out->document) return nullptr;
  return convert_gumbo(*out);
}

// Both parsers need valid UTF-8 (libxml2 would otherwise switch the rest of
// the page to Latin-1); a copy is made only when the page has bad bytes.
template <typename Parse>
std::optional<Document> parse_clean(std::string_view html, Parse parse) {
  if (html.empty()) return std::nullopt;
  if (!text::is_valid_utf8(html)) {
    std::string clean = text::sanitize_utf8(html);
    return parse(std::string_view(clean));
  }
  return parse(html);
}

}  // namespace

std::optional<Document> Document::parse(std::string_view html) {
  return parse_clean(html, [](std::string_view h) -> std::optional<Document> {
    if (xmlDoc* d = parse_libxml(h)) return Document(d);
    if (xmlDoc* d = parse_gumbo(h)) return Document(d);
    return std::nullopt;
  });
}

std::optional<Document> Document::parse_with_fallback(std::string_view html) {
  return parse_clean(html, [](std::string_view h) -> std::optional<Document> {
    if (xmlDoc* d = parse_gumbo(h)) return Document(d);
    return std::nullopt;
  });
}

Document::~Document() {
  if (doc_) xmlFreeDoc(doc_);
}

Document::Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = std::exchange(other.doc_, nullptr);
  }
  return *this;
}

Element Document::root() const { return Element(reinterpret_cast<const xmlNode*>(doc_)); }

}  // namespace sg::core::dom
