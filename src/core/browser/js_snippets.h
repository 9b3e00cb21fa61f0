// Scripts that the crawler evaluates inside the current listing page. Each is
// one self-contained JavaScript expression: it defines what it needs, reads no
// global of the page, never throws, and returns a JSON value (the waits: a
// promise of one, which the browser awaits).
#ifndef SG_CORE_BROWSER_JS_SNIPPETS_H_
#define SG_CORE_BROWSER_JS_SNIPPETS_H_

#include <string>
#include <string_view>

namespace sg::core {

// The number of product cards rendered so far: the matches of each card
// selector (CARD_SELECTORS of the parser) added up, an element matched by two
// selectors counting twice, or, when there are none, the number of "/item/"
// links.
extern const std::string COUNT_CARDS_JS;

// Resolves with the card count (as COUNT_CARDS_JS) as soon as it reaches
// `min_count`, looking again whenever the page's document changes, or with the
// count as it stands after `seconds`.
std::string wait_for_cards_js(int min_count, double seconds);

// Waits as wait_for_cards_js, once the document is no longer being parsed,
// then reads the page in the same look: once the count reaches `min_count` in
// a parsed document, resolves with one text, the page's address, a line feed
// and its complete HTML (what html() reads; an address holds no line feed);
// otherwise with the count (a number) after `seconds`. Saves the two further
// round trips of reading address and HTML apart, and never reads a page that
// has shown its first cards but not yet the rest.
std::string read_page_when_cards_js(int min_count, double seconds);

// {url, link}: the page's location and the first product link ("/item/" or
// "/product/") in its HTML as written, the raw text of the page's fingerprint
// (the crawler canonicalises it); "" when there is none. The pattern is the
// crawler's first_product_link in JavaScript spelling, run on the same
// serialised HTML that html() reads.
extern const std::string PAGE_MARKS_JS;

// Resolves with the page's marks (as PAGE_MARKS_JS) as soon as the URL or the
// link differs from `url` and `link`, looking again whenever the document
// changes, or with the marks as they stand after `seconds`.
std::string wait_for_new_marks_js(const std::string& url, const std::string& link, double seconds);

// Finds the page's real next-page control and clicks it. Returns
// {ok, method, reason, url, curPage, totalPage}: `ok` when a control was
// clicked ("click" in `method`); `reason` starts with "已点击「下一页」| ",
// "已是最后一页（下一页按钮禁用）| " or "未找到下一页 | ", followed by the
// diagnostics joined by " ; "; `url` is the location before the click;
// `curPage`/`totalPage` describe the store pager (null without one).
//
// Strategies, first hit wins: 0 the store pager recognised only by its page
// attributes (a listing that ignores page numbers in its URL can only be paged
// this way), 1 the component-library pager, 2 known next-page selectors, 3 any
// container with at least three page-number children, 4 go-to-page pagers,
// 5 load-more buttons. Disabled marks are looked for on the element and five
// ancestors, invisibility on the element and seven ancestors, so that disabled
// wrappers and hidden duplicate pagers (other screen sizes) are passed over.
inline constexpr std::string_view NEXT_PAGE_JS = R"JS((() => {
  const diag = [];
  let nextDisabled = false;
  const startUrl = String(location.href);
  const DISABLED_CLASS = /disabled|is-disabled|btn-disabled|next-disabled|prev-disabled|disabled-next|next-btn-disabled/i;
  const DISABLED_LABEL = /disabled|不可用/i;
  const ONLY_DIGITS = /^\d+$/;
  const CUR_ATTRS = ['currentpage', 'data-currentpage', 'current-page', 'data-current-page'];
  const TOTAL_ATTRS = ['totalpage', 'data-totalpage', 'total-page', 'data-total-page'];

  const all = (root, sel) => { try { return Array.from(root.querySelectorAll(sel)); } catch (e) { return []; } };
  const first = (root, sel) => { try { return root.querySelector(sel); } catch (e) { return null; } };
  const attr = (el, name) => (el && el.getAttribute ? (el.getAttribute(name) || '') : '');
  const cls = (el) => attr(el, 'class');
  const text = (el) => String((el && el.textContent) || '').trim();
  const style = (el) => { try { return getComputedStyle(el); } catch (e) { return null; } };

  const isDisabled = (el) => {
    if (!el) return true;
    let node = el;
    for (let i = 0; i < 6 && node; i++, node = node.parentElement) {
      if (node.disabled === true) return true;
      if (attr(node, 'aria-disabled').toLowerCase() === 'true') return true;
      if (DISABLED_CLASS.test(cls(node))) return true;
      if (DISABLED_LABEL.test(attr(node, 'aria-label') + ' ' + attr(node, 'title'))) return true;
    }
    return false;
  };
  const isVisible = (el) => {
    if (!el) return false;
    let node = el;
    for (let i = 0; i < 8 && node; i++, node = node.parentElement) {
      const st = style(node);
      if (!st) return true;
      if (st.display === 'none' || st.visibility === 'hidden') return false;
      if (st.opacity !== '' && st.opacity != null && Number(st.opacity) === 0) return false;
    }
    return true;
  };
  const usable = (el) => isVisible(el) && !isDisabled(el);
  const clickTarget = (el) => {
    if (!el || isDisabled(el)) return null;
    if (el.tagName === 'A' || el.tagName === 'BUTTON') return el;
    const inner = first(el, 'a, button');
    if (inner) return isDisabled(inner) ? null : inner;
    return el;
  };
  const pageNumber = (value) => {
    const digits = String(value == null ? '' : value).replace(/\D/g, '');
    return digits ? parseInt(digits, 10) : null;
  };
  const firstAttr = (el, names) => {
    for (const n of names) { const v = attr(el, n); if (v !== '') return v; }
    return '';
  };

  const box = first(document, '[totalpage], [data-totalpage], [total-page]');
  let curPage = null;
  let totalPage = null;
  if (box) {
    const cur = pageNumber(firstAttr(box, CUR_ATTRS));
    curPage = cur === null ? 1 : cur;
    totalPage = pageNumber(firstAttr(box, TOTAL_ATTRS));
  }

  const storePager = () => {
    if (!box) return null;
    if (totalPage !== null && curPage >= totalPage) {
      nextDisabled = true;
      diag.push('storepager last page ' + curPage + '/' + totalPage);
      return null;
    }
    const want = String(curPage + 1);
    for (const a of all(box, 'a')) {
      if (text(a) === want && usable(a)) { diag.push('hit=storepager-numlink ' + want); return a; }
    }
    const kids = Array.from(box.children);
    for (let i = kids.length - 1; i >= 0; i--) {
      const kid = kids[i];
      if (kid.tagName !== 'DIV' || first(kid, 'a') || !usable(kid)) continue;
      const st = style(kid);
      if (!st || st.cursor !== 'pointer') continue;
      diag.push('hit=storepager-nexticon');
      return kid;
    }
    return null;
  };

  const libraryPager = () => {
    const pager = first(document, '.next-pagination') || first(document, '.product-pagination-wrap');
    if (!pager) return null;
    const probe = first(pager, ".next-next, [class*='next-next' i], .next-pagination-icon-next, [aria-label*='next' i]");
    if (probe && isDisabled(probe)) nextDisabled = true;
    const cands = all(pager, ".next-next, [class*='next-next' i]").concat(all(pager, '.next-pagination-item'));
    if (!cands.length) return null;
    for (const c of cands) {
      if (!cls(c).includes('next-next') || !usable(c)) continue;
      const t = clickTarget(c);
      if (t) { diag.push('hit=next-next'); return t; }
    }
    const ICON_NEXT = ".next-pagination-icon-next, .next-icon-arrow-right, [class*='pagination-icon-next' i], [class*='arrow-right' i]";
    const withIcon = cands.find((c) => !cls(c).includes('next-current') && usable(c) && first(c, ICON_NEXT));
    if (withIcon) {
      const t = clickTarget(withIcon);
      if (t) { diag.push('hit=icon'); return t; }
    }
    const ICON_PREV = "[class*='pagination-icon-prev' i], [class*='arrow-left' i], [class*='icon-prev' i]";
    for (let i = cands.length - 1; i >= 0; i--) {
      const c = cands[i];
      if (cls(c).includes('next-current') || !usable(c) || ONLY_DIGITS.test(text(c)) || first(c, ICON_PREV)) continue;
      const t = clickTarget(c);
      if (t) { diag.push('hit=last'); return t; }
    }
    return null;
  };

  const KNOWN = ["a[rel='next']", "a.pagination__next", "button[class*='pagination-next' i]",
    "a[class*='pagination-next' i]", "button.comet-pagination-next", "a.comet-pagination-next",
    "li[class*='next' i] a", "li[class*='next' i] button", "button[aria-label*='next' i]",
    "a[aria-label*='next' i]", "button[aria-label*='下一页']", "a[aria-label*='下一页']",
    "a[title*='next' i]", "a[title*='下一页']", "button[title*='next' i]"];
  const knownSelectors = () => {
    for (const sel of KNOWN) {
      let found;
      try { found = document.querySelectorAll(sel); } catch (e) { continue; }
      for (const el of found) {
        if (usable(el)) { diag.push('hit=known ' + sel); return el; }
      }
    }
    return null;
  };

  const NEXT_TEXTS = new Set(['next', '下一页', '后一页', 'next page', '›', '»', '>']);
  const genericPager = () => {
    for (const container of all(document, 'div, ul, nav, section, ol')) {
      let numbers = 0;
      for (const e of all(container, 'a, button, li')) {
        if (ONLY_DIGITS.test(text(e)) && ++numbers >= 3) break;
      }
      if (numbers < 3 || !isVisible(container)) continue;
      for (const e of all(container, 'a, button, li, span')) {
        if (!NEXT_TEXTS.has(text(e).toLowerCase()) || !usable(e)) continue;
        const t = clickTarget(e);
        if (t) { diag.push('hit=generic-text'); return t; }
      }
      for (const e of all(container, 'a, button, li, span, div')) {
        const c = cls(e).toLowerCase();
        if (!c.includes('next') || c.includes('prev') || c.includes('current') || c.includes('first')) continue;
        if (!usable(e)) continue;
        const t = clickTarget(e);
        if (t) { diag.push('hit=generic-class'); return t; }
      }
    }
    return null;
  };

  const GOTO = /go\s*to\s*page/i;
  const goToPagePager = () => {
    // A text match inside any element is also one in the whole document's
    // text, so most pages are ruled out without visiting every element.
    const inText = GOTO.test(String(document.documentElement ? document.documentElement.textContent : ''));
    const marked = all(document, 'a, button, span, label, div, input')
      .some((e) => (inText && GOTO.test(text(e))) || GOTO.test(attr(e, 'aria-label')));
    if (!marked) return null;
    let cur = 1;
    const params = new URLSearchParams(location.search);
    const fromQuery = parseInt(params.get('page') || params.get('pageNo') || params.get('pageno') || '', 10);
    if (Number.isFinite(fromQuery)) cur = fromQuery;
    const curEl = first(document, '[currentpage], [data-currentpage], [current-page], [data-current-page]');
    const totalEl = first(document, '[totalpage], [data-totalpage], [total-page], [data-total-page]');
    const attrCur = curEl ? pageNumber(firstAttr(curEl, CUR_ATTRS)) : null;
    const attrTotal = totalEl ? pageNumber(firstAttr(totalEl, TOTAL_ATTRS)) : null;
    if (cur === 1 && attrCur !== null) cur = attrCur;
    const numbered = all(document, 'a, button').filter((e) => ONLY_DIGITS.test(text(e)));
    for (const e of numbered) {
      const current = attr(e, 'aria-current').toLowerCase();
      if (/current|active|selected|cur/.test(cls(e).toLowerCase()) || current === 'page' || current === 'true') {
        cur = parseInt(text(e), 10);
      }
    }
    const want = cur + 1;
    if (attrTotal !== null && want > attrTotal) { nextDisabled = true; return null; }
    for (const e of numbered) {
      if (parseInt(text(e), 10) === want && usable(e)) { diag.push('hit=gotopage-numlink'); return e; }
    }
    return null;
  };

  const MORE_TEXTS = new Set(['加载更多', 'load more', 'show more', 'view more', 'next page', '下一页',
    '后一页', 'more products', '查看更多']);
  const loadMore = () => {
    for (const e of all(document, 'button, a')) {
      if (MORE_TEXTS.has(text(e).toLowerCase()) && usable(e)) { diag.push('hit=loadmore'); return e; }
    }
    return null;
  };

  let target = null;
  const strategies = [storePager, libraryPager, knownSelectors, genericPager, goToPagePager, loadMore];
  for (let i = 0; i < strategies.length && !target; i++) {
    try { target = strategies[i](); } catch (e) { diag.push('strategy' + i + '-error=' + (e && e.message ? e.message : String(e))); }
  }

  const result = { ok: false, method: '', reason: '', url: startUrl, curPage: curPage, totalPage: totalPage };
  if (target) {
    try {
      target.click();
      result.ok = true;
      result.method = 'click';
      result.reason = '已点击「下一页」| ' + diag.join(' ; ');
      return result;
    } catch (e) {
      diag.push('click-error=' + (e && e.message ? e.message : String(e)));
    }
  }
  result.reason = (nextDisabled ? '已是最后一页（下一页按钮禁用）| ' : '未找到下一页 | ') + diag.join(' ; ');
  return result;
})())JS";

}  // namespace sg::core

#endif  // SG_CORE_BROWSER_JS_SNIPPETS_H_
