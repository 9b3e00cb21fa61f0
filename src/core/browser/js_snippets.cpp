#include "core/browser/js_snippets.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/page/product_parser.h"

namespace sg::core {

namespace {

// `value` as a JavaScript literal.
std::string js_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string whole_ms(double seconds) { return std::to_string(std::llround(std::max(0.0, seconds) * 1000)); }

// () => number
std::string count_cards_fn() {
  return "() => {\n"
         "  const selectors = " +
         js_literal(CARD_SELECTORS) +
         ";\n"
         R"JS(  let total = 0;
  for (const sel of selectors) {
    try { total += document.querySelectorAll(sel).length; } catch (e) { /* skip */ }
  }
  if (total === 0) {
    try { total = document.querySelectorAll("a[href*='/item/']").length; } catch (e) { total = 0; }
  }
  return total;
})JS";
}

// () => ({url, link}). The character class is PCRE's \s in Unicode mode,
// which the crawler's own pattern uses: JavaScript's \s differs slightly.
constexpr const char* kMarksFn = R"JS(() => {
  const RE = /(?:https?:)?\/\/[^"'<>\t\n\v\f\r \u0085\u00a0\u1680\u180e\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+?\/(?:item|product)\/[^"'<>\t\n\v\f\r \u0085\u00a0\u1680\u180e\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*/;
  let html = '';
  try { html = document.documentElement ? document.documentElement.outerHTML : ''; } catch (e) { html = ''; }
  const m = RE.exec(html);
  return { url: String(location.href), link: m ? m[0] : '' };
})JS";

// (probe, seconds) => Promise: settles with probe().value once probe().done,
// looking at once, then whenever the document changes (at most every 20 ms),
// and with the value as it stands after `seconds`.
constexpr const char* kSettleFn = R"JS((probe, ms) => new Promise((resolve) => {
  let result = probe();
  if (result.done) { resolve(result.value); return; }
  let over = false, pending = false, last = 0, observer = null, timer = null;
  const finish = (value) => {
    if (over) return;
    over = true;
    clearTimeout(timer);
    if (observer) observer.disconnect();
    resolve(value);
  };
  const look = () => {
    pending = false;
    last = performance.now();
    result = probe();
    if (result.done) finish(result.value);
  };
  try {
    observer = new MutationObserver(() => {
      if (pending || over) return;
      const wait = last + 20 - performance.now();
      if (wait <= 0) { look(); return; }
      pending = true;
      setTimeout(look, wait);
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  } catch (e) { observer = null; }
  timer = setTimeout(() => finish(probe().value), ms);
}))JS";

// The settle probe of the card waits: done once count() reaches `min_count`.
std::string cards_probe(int min_count) {
  return "() => { const n = count(); return { done: n >= " + std::to_string(min_count) + ", value: n }; }";
}

}  // namespace

const std::string COUNT_CARDS_JS = "(" + count_cards_fn() + ")()";

const std::string PAGE_MARKS_JS = "(" + std::string(kMarksFn) + ")()";

std::string wait_for_cards_js(int min_count, double seconds) {
  return "((count, settle) => settle(" + cards_probe(min_count) + ", " + whole_ms(seconds) + "))(" + count_cards_fn() +
         ", " + kSettleFn + ")";
}

std::string read_page_when_cards_js(int min_count, double seconds) {
  const std::string min = std::to_string(min_count);
  const std::string ms = whole_ms(seconds);
  // A document still being parsed already shows its first cards but not yet
  // the rest: the cards are looked for once the parse is over.
  return "((count, settle) => new Promise((resolve) => {"
         " const end = performance.now() + " +
         ms +
         "; const parsed = () => document.readyState !== 'loading';"
         " const cards = () => settle(" +
         cards_probe(min_count) +
         ", Math.max(0, end - performance.now())).then(resolve);"
         " if (parsed()) { cards(); return; }"
         " const changed = () => { if (!parsed()) return; clearTimeout(timer);"
         " document.removeEventListener('readystatechange', changed); cards(); };"
         " const timer = setTimeout(() => { document.removeEventListener('readystatechange', changed);"
         " resolve(count()); }, " +
         ms + "); document.addEventListener('readystatechange', changed); }))(" + count_cards_fn() + ", " + kSettleFn +
         ").then((n) => n >= " + min +
         " && document.readyState !== 'loading' ? String(location.href) + '\\n' + "
         "document.documentElement.outerHTML : n)";
}

std::string wait_for_new_marks_js(const std::string& url, const std::string& link, double seconds) {
  return "((marks, settle) => settle(() => { const m = marks(); return { done: m.url !== " + js_literal(url) +
         " || m.link !== " + js_literal(link) + ", value: m }; }, " + whole_ms(seconds) + "))(" + kMarksFn + ", " +
         kSettleFn + ")";
}

}  // namespace sg::core
