// The document model of the page analysis: an HTML document parsed once, and a
// small CSS selector engine that queries it.
//
// Parsing uses libxml2's HTML parser (recovering, no network, no error output,
// input always read as UTF-8 whatever the page's meta charset says). When
// libxml2 yields no document, Gumbo parses the page instead and its tree is
// converted into the same libxml2 tree, so every user sees one model.
//
// Supported selectors: selector lists ("a, b"), type ("div", "*"), ".class",
// "#id", "[attr]", "[attr='v']", "[attr*='v']", "[attr^='v']", "[attr$='v']",
// "[attr~='v']", each value test with an optional "i" flag (ASCII case
// folding), and the descendant combinator. Anything else (child or sibling
// combinators, pseudo-classes, escapes) is rejected with SelectorError when the
// selector is compiled, never matched in some approximate way.
//
// Query semantics: a query on an element returns only its descendants, never
// the element itself, in document order, each element once. As in any CSS
// engine (querySelectorAll), the ancestor parts of a descendant chain may match
// anywhere above the returned element, the queried element and its own
// ancestors included: on a card inside <div class="category">, "[class*='cate'] a"
// returns every link of the card.
//
// Element and Document are cheap handles; an Element is valid only while the
// Document it came from is alive. Nothing here throws for bad content.
#ifndef SG_CORE_PAGE_DOM_H_
#define SG_CORE_PAGE_DOM_H_

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace sg::core::dom {

// A selector the engine does not support (or cannot read).
class SelectorError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Element;

// A compiled selector list. Immutable and safe to share between threads, so
// constant selectors are best compiled once (function-local statics).
class Selector {
 public:
  // Throws SelectorError.
  explicit Selector(std::string_view css);
  ~Selector();
  Selector(Selector&&) noexcept;
  Selector& operator=(Selector&&) noexcept;
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  const std::string& source() const { return source_; }

  // True when `element` matches some selector of the list (ancestor parts of
  // a descendant chain matched anywhere above it).
  bool matches(const Element& element) const;

  struct Impl;

 private:
  std::string source_;
  std::unique_ptr<Impl> impl_;
};

// An element, or the document node itself (the root of document queries).
class Element {
 public:
  Element() = default;
  explicit Element(const _xmlNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool is_document() const;
  const _xmlNode* raw() const { return node_; }

  // Lower-case tag name; empty for the document node.
  std::string_view name() const;
  // The attribute's value ("" for a bare attribute such as `disabled`), or
  // nullopt without it. Names are matched ignoring ASCII case.
  std::optional<std::string_view> attr(std::string_view name) const;
  bool has_attr(std::string_view name) const { return attr(name).has_value(); }
  // The value, or the empty text when the attribute is absent.
  std::string_view attr_or_empty(std::string_view name) const { return attr(name).value_or(""); }
  // The class attribute as its tokens joined by single blanks.
  std::string class_text() const;

  // All text beneath the element, concatenated with nothing in between.
  // Script and style bodies are code, not text, and are left out, as is the
  // content of a template (inert markup the page does not show).
  std::string text() const;
  // The element's own start tag, content and end tag as markup: attribute
  // values in double quotes with "&" written "&amp;" and '"' as "&quot;",
  // text with "&", "<", ">" escaped, script and style bodies as they are.
  std::string outer_html() const;

  // The parent element, the document node above the top element, null above it.
  Element parent() const;
  bool has_element_children() const;

  // Matching descendants in document order. `visit` returns false to stop.
  void visit(const Selector& selector, const std::function<bool(const Element&)>& visit) const;
  std::vector<Element> select(const Selector& selector) const;
  Element select_one(const Selector& selector) const;  // null when none
  // Compiles `css` first (throws SelectorError).
  std::vector<Element> select(std::string_view css) const;
  Element select_one(std::string_view css) const;

  // Every descendant element in document order (`visit` returns false to stop).
  void visit_descendants(const std::function<bool(const Element&)>& visit) const;

  friend bool operator==(const Element& a, const Element& b) { return a.node_ == b.node_; }

 private:
  const _xmlNode* node_ = nullptr;
};

// A parsed HTML document (owns the tree).
class Document {
 public:
  // Empty HTML gives nullopt; otherwise libxml2's document, else Gumbo's,
  // else nullopt. Bytes that are not valid UTF-8 are read as U+FFFD.
  static std::optional<Document> parse(std::string_view html);
  // Parses with Gumbo only (the fallback path, also used by tests).
  static std::optional<Document> parse_with_fallback(std::string_view html);

  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node: the root of whole-document queries.
  Element root() const;

 private:
  explicit Document(_xmlDoc* doc) : doc_(doc) {}
  _xmlDoc* doc_ = nullptr;
};

}  // namespace sg::core::dom

#endif  // SG_CORE_PAGE_DOM_H_
