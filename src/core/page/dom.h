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
// Cost: a document is indexed once when parsed (every element in document
// order, with what the selectors ask first). A query passes once over the
// queried subtree in that index, carrying for every descendant chain how much
// of it the path above has matched: ancestors are never re-walked per
// candidate, and no walk recurses per nesting level, so a page nested 100,000
// levels deep is read in time linear in its size and on a small stack.
//
// Element and Document are cheap handles; an Element is valid only while the
// Document it came from is alive. A Document keeps an index of its tree and
// fills a small cache while it is queried, so one Document (with its elements)
// is used by one thread at a time. Nothing here throws for bad content.
#ifndef SG_CORE_PAGE_DOM_H_
#define SG_CORE_PAGE_DOM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
class Region;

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
  friend class Region;
  std::string source_;
  std::unique_ptr<Impl> impl_;
};

// An element, or the document node itself (the root of document queries).
class Element {
 public:
  Element() = default;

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

  // The position in document order (the document node is 0), and one past the
  // position of the last descendant: the subtree is [order(), end_order()).
  std::size_t order() const;
  std::size_t end_order() const;
  // True when `other` lies strictly below this element.
  bool contains(const Element& other) const;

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
  friend class Document;
  friend class Region;
  explicit Element(const _xmlNode* node) : node_(node) {}
  const _xmlNode* node_ = nullptr;
};

// The text of a region and of every element in it, read in one walk: an
// element's text is a slice of the region's, so reading the texts of nested
// elements costs no walk of their subtrees.
class Texts {
 public:
  // Region::text().
  const std::string& all() const { return text_; }
  // The element's text within the region (as Region(element, cut).text()):
  // its byte range in all(). Empty for an element outside the region or in a
  // script, style or template body.
  std::pair<std::size_t, std::size_t> span(const Element& element) const;
  std::string_view of(const Element& element) const;

 private:
  friend class Region;
  struct Span {
    std::uint32_t position;  // in document order
    std::uint32_t begin, end;
  };
  std::string text_;
  std::vector<Span> spans_;  // the region's elements in document order
};

// An element's subtree with the subtrees of some of its descendants left out
// ("cut"): queries, text and markup of the region never see what lies inside a
// cut element, nor the cut element itself. Ancestor parts of selector chains
// still match anywhere above a result, as for an element's own queries.
class Region {
 public:
  // The whole subtree of `root`.
  Region(Element root);  // NOLINT(google-explicit-constructor): an element is its own region
  // `cut` holds descendants of `root`, in any order; nested ones are allowed.
  Region(Element root, std::vector<Element> cut);

  const Element& root() const { return root_; }

  void visit(const Selector& selector, const std::function<bool(const Element&)>& visit) const;
  std::vector<Element> select(const Selector& selector) const;
  Element select_one(const Selector& selector) const;
  void visit_descendants(const std::function<bool(const Element&)>& visit) const;
  // As Element::text() and Element::outer_html(), without the cut subtrees.
  std::string text() const;
  std::string outer_html() const;
  // The texts of the region and of all its elements.
  Texts texts() const;

 private:
  Element root_;
  std::vector<std::size_t> cut_;  // document-order positions, ascending
};

// A parsed HTML document (owns the tree).
class Document {
 public:
  // Empty HTML gives nullopt; otherwise libxml2's document, else Gumbo's,
  // else nullopt. Bytes that are not valid UTF-8, and NUL bytes, are read as
  // U+FFFD.
  static std::optional<Document> parse(std::string_view html);
  // Parses with Gumbo only (the fallback path, also used by tests); nullopt
  // always in a build without Gumbo (has_fallback_parser() false).
  static std::optional<Document> parse_with_fallback(std::string_view html);
  static constexpr bool has_fallback_parser() {
#ifdef SG_HAVE_GUMBO
    return true;
#else
    return false;
#endif
  }

  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node: the root of whole-document queries.
  Element root() const;

  struct Index;

 private:
  Document(_xmlDoc* doc, std::size_t expected_elements);
  _xmlDoc* doc_ = nullptr;
  std::unique_ptr<Index> index_;
};

}  // namespace sg::core::dom

#endif  // SG_CORE_PAGE_DOM_H_
