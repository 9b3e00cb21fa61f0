/*
 * Turns catalog items into the HTML of listing, home, check, login, index and not-found pages as
 * plain strings. A page function wraps head, header and footer around cards; render_card builds
 * each card from small block functions, each of which switches on one style field of the item.
 * render_listing_block is the part that paging replaces, so it holds the cards and the pager,
 * while the element around it carries the settings the paging script reads. Nothing is kept
 * between calls: the view, its load number included, decides the output. Text is escaped where it
 * is put into markup, so the helpers expect raw text.
 */
#include "sample_store/render.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/base/url.h"
#include "sample_store/card_texts.h"

namespace sg::test::sample {
namespace {

// A 1x1 transparent GIF: what lazy-loading listings show until a picture
// scrolls into view. Pictures here never scroll in: no script swaps data-src.
constexpr const char* kPlaceholder = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// The sheet has no rule for card--amounts and no line-through anywhere. Those two cues are written
// as inline styles by price_block, so a reader of the bare card markup can see them; moving them
// into this sheet would take them out of the card.
constexpr const char* kStyle = R"CSS(
*{box-sizing:border-box}body{margin:0;font-family:"Open Sans",Roboto,Arial,Helvetica,sans-serif;font-size:14px;color:#191919;background:#f5f5f5}
a{color:inherit;text-decoration:none}#root{max-width:1200px;margin:0 auto;padding:0 16px}
.shop-header{background:#fff;border-radius:0 0 12px 12px;padding:16px 24px;margin-bottom:16px}
.shop-header--top{display:flex;align-items:center;gap:16px}.shop-logo{width:56px;height:56px;border-radius:50%;background:#fd384f;color:#fff;font:700 20px/56px Arial;text-align:center}
.shop-name{font-size:20px;margin:0}.shop-score span{margin-right:16px;color:#666;font-size:12px}.shop-follow{margin-left:auto;border:1px solid #191919;border-radius:16px;background:#fff;padding:6px 18px}
.shop-nav{display:flex;align-items:center;gap:24px;margin-top:12px;font-weight:600}.shop-nav .is-active{color:#fd384f}.shop-search{margin-left:auto;display:flex}.shop-search input{border:1px solid #ccc;border-radius:16px 0 0 16px;padding:6px 12px}.shop-search button{border:0;background:#191919;color:#fff;border-radius:0 16px 16px 0;padding:6px 14px}
.all-items{background:#fff;border-radius:12px;padding:16px 24px}.all-items--head{display:flex;align-items:baseline;gap:12px}.all-items--count{color:#999}
.sort-bar{display:flex;gap:18px;padding:10px 0;border-bottom:1px solid #eee;margin-bottom:12px}
.list-grid{display:grid;grid-template-columns:repeat(5,1fr);gap:16px}
.card-out-wrapper,.search-card-out-wrapper,[exp_type]{background:#fff;border-radius:8px;overflow:hidden;position:relative}
.card--image{position:relative;aspect-ratio:1/1;background:#f2f2f2}.card--img{width:100%;height:100%;object-fit:cover}.card--img-hover{position:absolute;inset:0;opacity:0}.card--badge{position:absolute;left:6px;top:6px;width:44px;height:18px}
.card--info{padding:8px}.card--title,.card--title-2l{font-size:14px;font-weight:400;margin:0 0 6px;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden}
.card--price-row{display:flex;align-items:baseline;gap:6px}.card--price-sale{font-size:18px;font-weight:700}.card--price-del{color:#999;font-size:12px}
.card--ship,.card--trade,.ku_kn,.sold-content,.card--sold-count,.card--rating{font-size:12px;color:#666;margin-right:8px}.card--tag{background:#fde3e6;color:#fd384f;font-size:11px;border-radius:4px;padding:0 4px}
.card--category a{font-size:11px;color:#999}.empty-result{padding:80px 0;text-align:center;color:#999}
.next-pagination{display:flex;justify-content:center;align-items:center;gap:8px;margin:28px 0}.next-btn{min-width:32px;height:32px;border:1px solid #ddd;border-radius:4px;background:#fff;cursor:pointer}.next-current{border-color:#fd384f;color:#fd384f}.next-btn[disabled]{color:#ccc;cursor:not-allowed}
.site-footer{color:#999;font-size:12px;padding:24px 0 40px}.recent-list{list-style:none;padding:0;display:flex;gap:12px}
)CSS";

// The arrows carry no text and no page number. A click lands on the svg or its path, and the
// paging script climbs with closest() to the surrounding element that has data-step.
constexpr const char* kArrowLeft =
    R"(<svg viewBox="0 0 1024 1024" width="12" height="12" aria-hidden="true"><path d="M685 128 302 512l383 384 37-37-346-347 346-347z"/></svg>)";
constexpr const char* kArrowRight =
    R"(<svg viewBox="0 0 1024 1024" width="12" height="12" aria-hidden="true"><path d="M339 128l383 384-383 384-37-37 346-347-346-347z"/></svg>)";

// Moves the listing without leaving the page: the store pager fetches the
// wanted page's block and swaps it in, as the marketplace's store pages do;
// the component pager of page-numbered listings loads the page's address.
constexpr const char* kPagingScript = R"JS(
(function () {
  var block = document.getElementById('list-block');
  if (!block) return;
  function show(page) {
    if (block.getAttribute('data-paging') === 'url') {
      var u = new URL(location.href);
      u.searchParams.set('page', String(page));
      location.href = u.toString();
      return;
    }
    var q = 'page=' + page;
    var sort = block.getAttribute('data-sort');
    if (sort) q += '&shop_sortType=' + encodeURIComponent(sort);
    fetch('/store/' + block.getAttribute('data-store') + '/api/list.json?' + q, {cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d.redirect) { location.href = d.redirect; return; }
        block.innerHTML = d.html;
        window.scrollTo(0, 0);
      })
      .catch(function () {});
  }
  block.addEventListener('click', function (ev) {
    var el = ev.target.closest ? ev.target.closest('[data-page],[data-step],a') : null;
    if (!el || !block.contains(el)) return;
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') return;
    var box = block.querySelector('[currentpage]');
    var cur = box ? (parseInt(box.getAttribute('currentpage'), 10) || 1) : 1;
    var page = 0;
    if (el.hasAttribute('data-page')) page = parseInt(el.getAttribute('data-page'), 10);
    else if (el.hasAttribute('data-step')) page = cur + parseInt(el.getAttribute('data-step'), 10);
    else if (/^\d+$/.test(el.textContent.trim())) page = parseInt(el.textContent.trim(), 10);
    if (!page || page < 1 || page === cur) return;
    ev.preventDefault();
    show(page);
  });
})();
)JS";

// Takes long long so that item ids, which do not fit in 32 bits, and plain ints go through the
// same helper.
std::string str(long long n) { return std::to_string(n); }

// The path depends on the item alone, while the query also depends on the load. Two loads
// therefore give different addresses for one product, and a reader has to reduce them to the item
// path to see that they are the same.
std::string product_link(const Item& it, std::uint64_t load) {
  // Exposure cards get an absolute address and the other kinds a scheme-relative one starting with
  // "//", so both forms of link occur in the listings.
  const std::string scheme = it.kind == CardKind::kExposure ? "https:" : "";
  // The price value is percent-encoded here as a query value; render_card escapes the whole link
  // for HTML afterwards. The order matters, because the "&" between the parameters must reach the
  // query as it is and become "&amp;" only in the attribute.
  return scheme + "//www.aliexpress.com/item/" + str(it.item_id) +
         ".html?spm=a2g0o.store_pc_allItems_or_groupList.new_all_items_2007" +
         str(static_cast<long long>(it.item_id % 100000)) +
         "&pdp_npi=" + core::url::quote_plus(pdp_npi_value(it, load));
}

// The real address goes into data-src and src is always the placeholder, so a reader that takes
// src gets the same GIF for every picture. The class is inserted without escaping and must be a
// plain literal, as it is at each call here.
std::string img(std::string_view cls, std::string_view data_src, std::string_view alt, bool with_alt) {
  std::string out =
      "<img class=\"" + std::string(cls) + "\" src=\"" + kPlaceholder + "\" data-src=\"" + html_escape(data_src) + "\"";
  // A missing alt and an empty alt are different cases: with_alt false leaves the attribute out,
  // while true with empty text writes alt="".
  if (with_alt) out += " alt=\"" + html_escape(alt) + "\"";
  return out + ">";
}

// Chooses the markup around the amounts; the texts themselves come from price_texts. In each
// layout an empty original text leaves out the second element altogether instead of rendering an
// empty one.
std::string price_block(const Item& it) {
  const PriceTexts t = price_texts(it);
  std::string sale_spans;
  // The sale price is split over several adjacent spans with no blank between them, so the amount
  // is whole only once their texts are joined.
  for (const auto& part : t.sale_parts) sale_spans += "<span>" + html_escape(part) + "</span>";
  const std::string struck = "text-decoration: line-through;";
  switch (it.price_style) {
    // The same split spans as in the other layouts, but with the price text from price_texts also
    // given in an aria-label on their parent.
    case PriceStyle::kAria: {
      std::string out = "<div class=\"card--price-row\"><span class=\"card--price-sale\" aria-label=\"" +
                        html_escape(t.aria) + "\">" + sale_spans + "</span>";
      if (!t.original.empty())
        out += "<span class=\"card--price-del\" style=\"" + struck + "\">" + html_escape(t.original) + "</span>";
      return out + "</div>";
    }
    // Uses the unsplit sale text, and the original amount is not struck through, so nothing but
    // order and alignment tells the two amounts apart.
    case PriceStyle::kBaseline: {
      // A layout without any price class: only the flex container's
      // alignment gives the amounts away.
      std::string out =
          "<div class=\"card--amounts\" style=\"display: flex; align-items: baseline;\">"
          "<span class=\"card--amount-now\">" +
          html_escape(t.sale) + "</span>";
      if (!t.original.empty()) out += "<span class=\"card--amount-was\">" + html_escape(t.original) + "</span>";
      return out + "</div>";
    }
    // Here the line-through style sits on the classed element itself. The default case puts it on
    // a span inside a classed div, so a reader has to look for it both on the price element and on
    // its child.
    case PriceStyle::kMarkupEur: {
      std::string out = "<div class=\"card--price-row\"><div class=\"card--price-sale\">" + sale_spans + "</div>";
      if (!t.original.empty())
        out += "<span class=\"card--price-del\" style=\"" + struck + "\">" + html_escape(t.original) + "</span>";
      return out + "</div>";
    }
    // Shared by the US, GBP and CAD markup styles and by kPdpUsd; they differ in the texts
    // price_texts supplies, not in the elements.
    default: {
      std::string out = "<div class=\"card--price-row\"><div class=\"card--price-sale\">" + sale_spans + "</div>";
      if (!t.original.empty())
        out += "<div class=\"card--price-del\"><span style=\"" + struck + "\">" + html_escape(t.original) +
               "</span></div>";
      return out + "</div>";
    }
  }
}

// Renders the shipping line below the price. The two Choice styles yield nothing here because
// render_card shows them elsewhere: as a badge among the pictures or as a tag ahead of the title.
std::string shipping_block(const Item& it) {
  auto ship = [](const std::string& inner) { return "<div class=\"card--ship\">" + inner + "</div>"; };
  switch (it.ship) {
    case ShipStyle::kPaid: {
      // The fee runs from 99 to 699 in steps of 100, picked by the id: a remainder of 3 gives 99 +
      // 300 = 399. It is never zero, so a paid item cannot show a fee that reads as free.
      const long long fee = 99 + (it.item_id % 7) * 100;
      return ship("<span>+Shipping: US $" + plain_amount(fee) + "</span>");
    }
    // This text contains the two characters of the kBaoyou text, so a plain substring search for
    // those would take this item, which is not free, for a free one.
    case ShipStyle::kBuBaoyou:
      return ship("<span>不包邮</span>");
    case ShipStyle::kFreeText:
      return ship("<span class=\"card--ship-tag\">Free shipping</span>");
    // No blank stands between the two spans, so joining their raw text gives "Freeshipping"; a
    // reader has to put a separator between elements to get the phrase.
    case ShipStyle::kFreeSplit:
      return ship("<span>Free</span><span>shipping</span>");
    case ShipStyle::kFreeDelivery:
      return ship("<span>Free delivery</span>");
    case ShipStyle::kBaoyou:
      return ship("<span>包邮</span>");
    case ShipStyle::kNone:
    case ShipStyle::kChoiceBadge:
    case ShipStyle::kChoiceText:
      break;
  }
  return "";
}

// Picks the element and class that hold the order count; the wording comes from sold_text. Three
// styles have a class of their own, and those not listed share card--trade, so there the text
// alone has to show that it is a sold count.
std::string sold_block(const Item& it) {
  const std::string text = html_escape(sold_text(it));
  switch (it.sold_style) {
    case SoldStyle::kNone:
      return "";
    case SoldStyle::kK:
      return "<span class=\"ku_kn\">" + text + "</span>";
    case SoldStyle::kChinese:
      return "<span class=\"sold-content\">" + text + "</span>";
    case SoldStyle::kCountClass:
      return "<div class=\"card--sold-count\">" + text + "</div>";
    default:
      return "<span class=\"card--trade\">" + text + "</span>";
  }
}

std::string category_block(const Item& it) {
  // The id's last three digits are appended without padding, so an id ending in 017 gives category
  // 200017. The number only makes the links differ; the category a reader should take is the link
  // text.
  if (it.category_style == CategoryStyle::kLink)
    return "<div class=\"card--category\"><a href=\"//www.aliexpress.com/category/2000" + str(it.item_id % 1000) +
           "/listing.html\">" + html_escape(it.category_text) + "</a></div>";
  // A category link that leads to the site root and names no category. Odd ids say it in English
  // and even ids in Chinese, so both wordings occur.
  if (it.category_style == CategoryStyle::kHomeOnly)
    return std::string("<div class=\"card--category\"><a href=\"//www.aliexpress.com/\">") +
           (it.item_id % 2 ? "Home" : "首页") + "</a></div>";
  return "";
}

// Renders the visible title. kAlt shows it here and also in the main picture's alt, whereas
// kTitleAttr returns nothing because render_card puts the title on the link instead.
std::string title_block(const Item& it) {
  const std::string t = html_escape(it.title);
  switch (it.title_style) {
    case TitleStyle::kAlt:
      return "<h3 class=\"card--title\">" + t + "</h3>";
    case TitleStyle::kHeading: {
      // Rendered with a line break inside, as templated markup often is.
      std::string broken = t;
      // Only the first blank is replaced: "Bamboo Desk Organizer" breaks after "Bamboo". This runs
      // on escaped text, which is fine since the entities contain no blanks. A title without a
      // blank stays on one line, and a reader must collapse the white space to get the title back.
      if (const auto blank = broken.find(' '); blank != std::string::npos) broken.replace(blank, 1, "\n        ");
      return "<h3 class=\"card--title\">" + broken + "</h3>";
    }
    case TitleStyle::kTwoLineSpan:
      return "<span class=\"card--title-2l\" numberoflines=\"2\">" + t + "</span>";
    case TitleStyle::kTitleAttr:
      break;
  }
  return "";
}

// Opens the card with the markup that its kind's selector looks for. kSubstring opens two elements
// where the others open one, so any change here has to be matched in card_close.
std::string card_open(const Item& it) {
  const std::string id = " data-product-id=\"" + str(it.item_id) + "\"";
  switch (it.kind) {
    case CardKind::kToken:
      return "<div class=\"card-out-wrapper\"" + id + ">";
    // "card-out-wrapper" is here only a part of the longer class name search-card-out-wrapper, so
    // a match on whole class tokens misses this card and a substring match finds it.
    case CardKind::kSubstring:
      return "<div class=\"search-item-card-wrapper-gallery\"><div class=\"list--gallery--C2f2tvm "
             "search-card-out-wrapper\"" +
             id + ">";
    // Neither wrapper class appears on this card; the exp_type attribute is what marks it.
    case CardKind::kExposure:
      return "<div class=\"product-snippet_ProductSnippet__container__tusfnx\" exp_type=\"XRcmd-ItemExposure\" "
             "exp_page=\"store_all_items\"" +
             id + ">";
  }
  // Reached only for a value outside the enum. One plain div keeps the markup balanced, as
  // card_close then writes one closing tag.
  return "<div>";
}

std::string card_close(const Item& it) { return it.kind == CardKind::kSubstring ? "</div></div>" : "</div>"; }

// Builds the class-less pager that is paged in place. The links have neither an address nor a page
// attribute: the paging script reads the number from their text, and for the arrows it adds
// data-step to the currentpage attribute of the box.
std::string store_pager(const Store& store, int cur) {
  const int total = store.page_count();
  const bool last = cur >= total;
  std::string links;
  // The usual window is two pages either side, so page 3 of 10 links 1 to 5. A kSwitch pager links
  // only backwards, page 6 showing 2 to 6, so that no link gives away that a later page exists.
  const int first = store.paging == Paging::kSwitch ? std::max(1, cur - 4) : std::max(1, cur - 2);
  const int end = store.paging == Paging::kSwitch ? cur : std::min(total, cur + 2);
  for (int p = first; p <= end; ++p)
    links += std::string("<a style=\"padding:6px 10px;border-radius:4px;cursor:pointer") +
             (p == cur ? ";background:#191919;color:#fff\" aria-current=\"page\">" : "\">") + str(p) + "</a>";
  // Each branch of the conditional also closes the style attribute and the tag, so the two strings
  // must keep their quotes in step. aria-disabled is what the paging script checks on these divs,
  // which have no disabled property of their own.
  auto icon = [](int step, bool disabled, const char* svg) {
    return "<div data-step=\"" + str(step) +
           "\" style=\"padding:6px 10px;cursor:" + (disabled ? "default\" aria-disabled=\"true\">" : "pointer\">") +
           svg + "</div>";
  };
  const std::string box_style =
      " style=\"display:flex;align-items:center;justify-content:center;gap:8px;margin:28px 0\"";
  // There is no left arrow here, and totalpage is present but empty. The right arrow is still
  // disabled on the last page, which is the one sign of where the listing ends.
  if (store.paging == Paging::kSwitch)
    // This listing does not say how many pages it has.
    return "<div currentpage=\"" + str(cur) + "\" totalpage=\"\"" + box_style +
           "><div style=\"display:flex;gap:6px\">" + links + "</div>" + icon(1, last, kArrowRight) + "</div>";
  return "<div currentpage=\"" + str(cur) + "\" totalpage=\"" + str(total) + "\"" + box_style + ">" +
         icon(-1, cur <= 1, kArrowLeft) + "<div style=\"display:flex;gap:6px\">" + links + "</div>" +
         icon(1, last, kArrowRight) + "</div>";
}

// Builds the pager of listings that honour ?page=N. Every button carries its target in data-page,
// and the paging script turns that into a new address instead of swapping the block.
std::string component_pager(const Store& store, int cur) {
  const int total = store.page_count();
  const std::string btn = "next-btn next-medium next-btn-normal next-pagination-item";
  std::string out = "<div class=\"next-pagination next-medium next-normal\"><div class=\"next-pagination-pages\">";
  // The first page shows no previous button at all (rather than a disabled
  // one): a disabled item anywhere in this pager reads as "last page".
  if (cur > 1)
    out += "<button type=\"button\" class=\"" + btn + " next-prev\" data-page=\"" + str(std::min(cur, total + 1) - 1) +
           "\"><i class=\"next-icon next-icon-arrow-left next-xs next-btn-icon next-icon-first\"></i>"
           "<span class=\"next-btn-helper\">Previous</span></button>";
  out += "<div class=\"next-pagination-list\">";
  // Past the end the window stays at the last pages: page 9 of 5 shows 3 to 5, none of them marked
  // current because the mark compares with the real page. The previous button likewise leads to
  // page 5, from min(9, 6) - 1.
  const int shown = std::min(cur, total);
  for (int p = std::max(1, shown - 2); p <= std::min(total, shown + 2); ++p)
    out += "<button type=\"button\" class=\"" + btn + (p == cur ? " next-current\"" : "\"") + " data-page=\"" + str(p) +
           "\"><span class=\"next-btn-helper\">" + str(p) + "</span></button>";
  // The next button is rendered on every page and is disabled from the last page on, though its
  // data-page still names the following number.
  out += "</div><button type=\"button\" class=\"" + btn + " next-next\" data-page=\"" + str(cur + 1) + "\"" +
         (cur >= total ? " disabled" : "") +
         "><span class=\"next-btn-helper\">Next</span><i class=\"next-icon next-icon-arrow-right next-xs "
         "next-btn-icon next-icon-last\"></i></button></div>";
  out += "<span class=\"next-pagination-display\"><em>" + str(cur) + "</em>/" + str(total) + "</span></div>";
  return out;
}

// Keeps the order of the view, doubled cards included, and gives each card the same load number,
// so that within one response equal items have equal links.
std::string cards_html(const ListingView& view) {
  std::string out;
  for (const Item* it : view.cards) out += render_card(*it, view.load);
  return out;
}

// Adds up the page sizes, so a page left empty counts as nothing: sizes 20, 0 and 15 give 35.
int item_count(const Store& store) {
  int n = 0;
  for (int s : store.page_sizes) n += s;
  return n;
}

// Opens the document and closes the head; the caller continues with the body tag. page_type is
// written into the script unescaped and must be a plain word, as both callers pass.
std::string head(const Store& store, std::string_view sort, std::string_view page_type) {
  std::string title = html_escape(store.name) + " - Amazing products with exclusive discounts on AliExpress";
  // The LL suffix keeps the seller number in 64-bit arithmetic, as the base alone exceeds a 32-bit
  // int. Store 1001 gets 2200007007.
  return "<!DOCTYPE html>\n<html lang=\"en\" dir=\"ltr\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         title + "</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>" + kStyle +
         "</style>\n"
         "<script>window.runParams = {\"data\":{\"storeId\":" +
         str(store.id) + ",\"sellerAdminSeq\":" + str(2200000000LL + store.id * 7) + ",\"pageType\":\"" +
         std::string(page_type) + "\",\"sortType\":\"" + html_escape(sort) +
         "\",\"totalItems\":" + str(item_count(store)) + "}};</script>\n</head>\n";
}

std::string header(const Store& store) {
  const std::string path = store.path();
  std::string initials;
  // Takes the capital that starts a word, at most two: "Bright Home Store" gives "BH", and words
  // starting in lower case are skipped. The cast is needed because std::isupper is undefined for
  // negative char values, which bytes of non-ASCII names can be.
  for (std::size_t i = 0; i < store.name.size(); ++i)
    if ((i == 0 || store.name[i - 1] == ' ') && std::isupper(static_cast<unsigned char>(store.name[i])) &&
        initials.size() < 2)
      initials.push_back(store.name[i]);
  // The follower count is fixed per store: id 1001 leaves 31 modulo 97, and 1000 + 31 * 113 makes
  // 4503. The search form cancels its own submit, so using it never leaves the page.
  return "<header class=\"shop-header\"><div class=\"shop-header--top\"><div class=\"shop-logo\" "
         "aria-hidden=\"true\">" +
         initials + "</div><div class=\"shop-meta\"><h1 class=\"shop-name\">" + html_escape(store.name) +
         "</h1><div class=\"shop-score\"><span>96.4% Positive feedback</span><span>" + str(1000 + store.id % 97 * 113) +
         " Followers</span></div></div><button type=\"button\" class=\"shop-follow\">+ Follow</button></div>"
         "<nav class=\"shop-nav\"><a href=\"" +
         store.home_path() + "\">Store Home</a><a href=\"" + path + "\" class=\"is-active\">Products</a><a href=\"" +
         path + "?shop_sortType=price_asc\">Sale Items</a><a href=\"" + path +
         "?shop_sortType=orders_desc\">Top Selling</a><a href=\"" + store.home_path() +
         "#feedback\">Feedback</a><form class=\"shop-search\" action=\"" + path +
         "\" method=\"get\" onsubmit=\"return false\"><input type=\"search\" name=\"SearchText\" "
         "placeholder=\"Search in this store\"><button type=\"submit\">Search</button></form></nav></header>\n";
}

std::string footer() {
  // One stray product link outside any card, as real pages have: it keeps a
  // page without cards from looking like a page without any product link.
  return "<footer class=\"site-footer\"><div class=\"recent-viewed\"><h4>Recently viewed</h4>"
         "<ul class=\"recent-list\"><li class=\"recent-entry\"><a href=\"//www.aliexpress.com/item/"
         "1005001000000017.html\" target=\"_blank\">Bamboo Desk Organizer</a></li></ul></div>"
         "<div class=\"site-footer--legal\">Intellectual Property Protection - Privacy Policy - Sitemap - "
         "Terms of Use<br>&copy; 2010-2026 AliExpress.com. All rights reserved.</div></footer>\n";
}

// A double-quoted script string; "<" escaped so that no "</script>" can end
// the script early.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      // Without this a backslash in the text would join with the character after it and change the
      // string, or escape the closing quote.
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out.push_back(c);
    }
  }
  return out + "\"";
}

// Asks the server whether the check is over (`state_query` names it) and
// then reloads the page or goes back to `return_url`.
std::string poll_script(std::string_view state_query, std::string_view return_url) {
  // Without a return address the page reloads itself. With one, location.replace puts the target
  // in place of the check page in the browser history, so going back does not lead to the check
  // again.
  const std::string back =
      return_url.empty() ? std::string("location.reload();") : "location.replace(" + js_string(return_url) + ");";
  // state_query goes unescaped into a single-quoted script string, so callers must pass plain
  // query text such as "id=7". The first poll comes after 500 ms and repeats at that pace until
  // the answer is "solved"; a failed request waits 1000 ms and tries again, so the page outlasts a
  // short outage.
  return "<script>\n(function () {\n  function tick() {\n    fetch('/__sg/check-state?" + std::string(state_query) +
         "', {cache: 'no-store'})\n      .then(function (r) { return r.text(); })\n"
         "      .then(function (t) { if (t.trim() === 'solved') { " +
         back +
         " } else { setTimeout(tick, 500); } })\n      .catch(function () { setTimeout(tick, 1000); });\n  }\n"
         "  setTimeout(tick, 500);\n})();\n</script>\n";
}

}  // namespace

// Works through the text once, so the "&" of an entity it has just written is not escaped again;
// calling it twice on the same text would do that. Single quotes are left alone, which means that
// values must go into double-quoted attributes, as they do here.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Builds the link's price parameter: the prices, "@", a trace, then an SKU part. Item and load
// alone determine it, so a repeated render of the same load is identical while the next load
// changes the trace.
std::string pdp_npi_value(const Item& it, std::uint64_t load) {
  // The trace always holds a letter, so no reader takes it for a price; the
  // SKU id is far above any price.
  const std::uint64_t mix = (load + 1) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(it.item_id);
  // The longest trace is 4 + 8 + 1 + 20 = 33 characters plus the terminator, so 48 bytes are
  // enough for any load number.
  char trace[48];
  std::snprintf(trace, sizeof trace, "2101%08llxe%llu", static_cast<unsigned long long>(mix >> 32),
                static_cast<unsigned long long>(load));
  // The remainder is appended without padding: id 1005001000000017 leaves 1000000017 and gives
  // "!12001000000017!sh".
  return price_texts(it).pdp_prices + "@" + trace + "!1200" + str(it.item_id % 1000000000000LL) + "!sh";
}

// Assembles one card in document order: the link with its pictures, then the info box with tag,
// title, price, shipping, sold count, rating and category. The style fields decide which of these
// appear, and what is shown has to stay in step with the item's expected record.
std::string render_card(const Item& it, std::uint64_t load) {
  const ImageUrls images = image_urls(it);
  std::string out = card_open(it);
  out += "<a class=\"card--link\" href=\"" + html_escape(product_link(it, load)) + "\" target=\"_blank\"";
  if (it.title_style == TitleStyle::kTitleAttr) out += " title=\"" + html_escape(it.title) + "\"";
  out += "><div class=\"card--image\">";
  // Only kAlt puts the title into the picture's alt. The heading and two-line styles write an
  // empty alt, and kTitleAttr writes none, so a reader has to go on to the next source of the
  // title.
  const bool alt = it.title_style == TitleStyle::kAlt;
  // An item without a main picture gets no img element for it, not one with an empty data-src.
  if (!images.main.empty())
    out += img("card--img", images.main, alt ? it.title : "", it.title_style != TitleStyle::kTitleAttr);
  if (!images.hover.empty()) out += img("card--img card--img-hover", images.hover, "", true);
  // The badge sits in the same box as the product pictures and has the same lazy markup, so a
  // reader must tell it apart by its address or class.
  if (shows_choice_badge(it)) out += img("card--badge", kChoiceBadgeUrl, "", true);
  out += "</div></a><div class=\"card--info\">";
  if (it.ship == ShipStyle::kChoiceText) out += "<span class=\"card--tag\"> Choice </span>";
  out += title_block(it) + price_block(it) + shipping_block(it) + sold_block(it);
  // A rating from 4.5 to 4.9 chosen by the id, so one ending in 7 shows 4.7. It puts a decimal
  // number right after the sold count that is neither a price nor a count.
  out += "<span class=\"card--rating\">4." + str(5 + it.item_id % 5) + "</span>";
  out += category_block(it) + "</div>" + card_close(it);
  return out;
}

// Returns only what goes inside list-block. An empty page still gets its pager, so a visitor can
// move on from a page that was left empty in the middle of a store.
std::string render_listing_block(const ListingView& view) {
  const Store& store = *view.store;
  std::string out = view.cards.empty() ? "<div class=\"empty-result\"><p>No items found in this store.</p></div>"
                                       : "<div class=\"list-grid\">" + cards_html(view) + "</div>";
  out += store.paging == Paging::kUrl ? component_pager(store, view.page) : store_pager(store, view.page);
  return out;
}

// view.store must not be null, as it is dereferenced at once. Cards, page, sort and load have to
// belong to that store, since the view is rendered as given and nothing here selects or sorts.
std::string render_listing_page(const ListingView& view) {
  const Store& store = *view.store;
  std::string out = head(store, view.sort, "allItems");
  out += "<body class=\"store-body\" data-spm=\"store_pc_allItems\">\n<div id=\"root\">\n" + header(store);
  const std::string path = store.path();
  // The sort links carry shop_sortType and no page, so a change of order starts again at the
  // beginning. "bestmatch_sort" is not among the orders that Catalog::page_cards names, and any
  // such name means the store's own order.
  out +=
      "<main class=\"all-items\"><div class=\"all-items--head\"><h2>All Items</h2><span class=\"all-items--count\">" +
      str(item_count(store)) + " items</span></div><div class=\"sort-bar\"><span>Sort by:</span><a href=\"" + path +
      "?shop_sortType=bestmatch_sort\">Best Match</a><a href=\"" + path +
      "?shop_sortType=orders_desc\">Orders</a><a href=\"" + path +
      "?shop_sortType=price_asc\">Price &#8593;</a><a href=\"" + path +
      "?shop_sortType=price_desc\">Price &#8595;</a></div>\n";
  // The data attributes and the click listener belong to this outer element and so survive when
  // the block inside is replaced. kClick and kSwitch both page as "click". The script comes after
  // the block because it looks up list-block as soon as it runs.
  out += "<div id=\"list-block\" data-store=\"" + str(store.id) + "\" data-sort=\"" + html_escape(view.sort) +
         "\" data-paging=\"" + (store.paging == Paging::kUrl ? "url" : "click") + "\">" + render_listing_block(view) +
         "</div>\n</main>\n" + footer() + "</div>\n<script>" + kPagingScript + "</script>\n</body>\n</html>\n";
  return out;
}

// Has neither a pager nor list-block nor the paging script, so the cards in the view are all that
// this page offers; the link below them leads to the full listing.
std::string render_home_page(const ListingView& view) {
  const Store& store = *view.store;
  std::string out = head(store, view.sort, "storeHome");
  out += "<body class=\"store-body\" data-spm=\"store_pc_home\">\n<div id=\"root\">\n" + header(store);
  out +=
      "<main class=\"all-items\"><div class=\"all-items--head\"><h2>Top Selling</h2></div><div class=\"list-grid\">" +
      cards_html(view) + "</div><p><a href=\"" + store.path() + "\">View all items</a></p></main>\n" + footer() +
      "</div>\n</body>\n</html>\n";
  return out;
}

// The slider is only drawn: no script here reacts to dragging. The page moves on when the server
// reports the check with this id as solved, and the same id appears in the error reference at the
// bottom, which ties a page to its check.
std::string render_slider_page(int check_id, std::string_view return_url) {
  // The std::string around the literal is needed because two character pointers cannot be added;
  // the same holds for the login page.
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Captcha "
             "Interception</title>\n"
             "<link rel=\"icon\" href=\"data:,\">\n<style>\n"
             "body{margin:0;font-family:Arial,Helvetica,sans-serif;background:#f7f8fa;color:#333}\n"
             ".bx-wrapper{max-width:560px;margin:80px auto;background:#fff;border-radius:8px;box-shadow:0 2px 12px "
             "rgba(0,0,0,.08);padding:32px 40px}\n"
             ".bx-logo{font:700 22px Arial;color:#fd384f}.bx-title{font-size:18px;margin:24px 0 "
             "8px}.bx-desc{color:#666;font-size:14px}\n"
             ".nc_wrapper{position:relative;height:34px;line-height:34px;background:#e8e8e8;border-radius:2px;margin:"
             "24px 0;user-select:none}\n"
             ".nc_scale{text-align:center;font-size:12px;color:#888}.btn_slide{position:absolute;left:0;top:0;width:"
             "40px;height:34px;"
             "background:#fff;border:1px solid #ccc;cursor:move;text-align:center}\n"
             ".bx-help{font-size:12px;color:#999;line-height:1.6}.bx-footer{margin-top:24px;font-size:11px;color:#bbb}"
             "\n"
             "</style>\n</head>\n<body>\n<div class=\"bx-wrapper\">\n<div class=\"bx-header\"><span "
             "class=\"bx-logo\">AliExpress</span></div>\n"
             "<div class=\"bx-main\">\n<h1 class=\"bx-title\">Sorry, we have detected unusual traffic from your "
             "network.</h1>\n"
             "<p class=\"bx-desc\">Please slide to verify that you are not a robot.</p>\n"
             "<div id=\"nc_1_wrapper\" class=\"nc_wrapper\"><div id=\"nc_1__scale_text\" class=\"nc_scale\">"
             "<span class=\"nc-lang-cnt\">Please slide to verify</span></div>"
             "<div id=\"nc_1_n1z\" class=\"nc_iconfont btn_slide\">&gt;&gt;</div></div>\n"
             "<p class=\"bx-help\">Why am I seeing this? Our systems noticed requests that look automated. To keep "
             "buyers and sellers safe, a short check is needed before you can continue browsing. Drag the slider to "
             "the right end. If the slider keeps failing, refresh the page, make sure cookies and JavaScript are "
             "enabled, and try again in a few minutes. Using a VPN or a shared network can also cause this check to "
             "appear more often.</p>\n</div>\n"
             "<div class=\"bx-footer\">Error reference: bx-") +
         std::to_string(check_id) + "-wait &middot; &copy; AliExpress.com</div>\n</div>\n" +
         poll_script("id=" + str(check_id), return_url) + "</body>\n</html>\n";
}

// Polls for the one login state, "kind=login", rather than for a numbered check. The return
// address is used in two places with different escaping: as HTML in the hidden field and as a
// script string in the poll.
std::string render_login_page(std::string_view return_url) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Sign in | Seller "
             "Center</title>\n"
             "<link rel=\"icon\" href=\"data:,\">\n<style>\n"
             "body{margin:0;font-family:Arial,Helvetica,sans-serif;background:#f2f3f7;color:#333}\n"
             ".login-box{width:380px;margin:90px auto;background:#fff;border-radius:10px;padding:36px 40px;"
             "box-shadow:0 4px 16px rgba(0,0,0,.06)}\n.login-box h1{font-size:22px;margin:0 0 6px}\n"
             ".login-box p{color:#777;font-size:13px}\n.login-box "
             "label{display:block;font-size:12px;color:#555;margin:16px 0 6px}\n"
             ".login-box input{width:100%;padding:10px 12px;border:1px solid "
             "#d9d9d9;border-radius:6px;font-size:14px}\n"
             ".login-box button{width:100%;margin-top:22px;padding:11px;border:0;border-radius:6px;background:#fd384f;"
             "color:#fff;font-size:15px;cursor:pointer}\n.login-links{display:flex;justify-content:space-between;"
             "font-size:12px;margin-top:14px}\n.login-links a{color:#1677ff;text-decoration:none}\n"
             ".login-note{font-size:11px;color:#aaa;margin-top:26px;line-height:1.6}\n</style>\n</head>\n<body>\n"
             "<div class=\"login-box\">\n<h1>Sign in to Seller Center</h1>\n"
             "<p>Use your seller account to manage your store, orders and listings.</p>\n"
             "<form action=\"/user/seller/login/submit\" method=\"get\">\n"
             "<input type=\"hidden\" name=\"return_url\" value=\"") +
         html_escape(return_url) +
         "\">\n<label for=\"fm-login-id\">Email or member ID</label>\n"
         "<input id=\"fm-login-id\" name=\"loginId\" type=\"text\" autocomplete=\"username\" placeholder=\"Email or "
         "member ID\">\n"
         "<label for=\"fm-login-password\">Password</label>\n"
         "<input id=\"fm-login-password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" "
         "placeholder=\"Password\">\n<button type=\"submit\" class=\"fm-button\">Sign in</button>\n</form>\n"
         "<div class=\"login-links\"><a href=\"#\">Forgot password?</a><a href=\"#\">Register as a seller</a></div>\n"
         "<p class=\"login-note\">For your account's security, sign in again after a long time away or on a new "
         "device. Your session keeps you signed in on this browser until you sign out. Never share your password "
         "with anyone, including people who claim to be staff.</p>\n</div>\n" +
         (return_url.empty() ? std::string() : poll_script("kind=login", return_url)) + "</body>\n</html>\n";
}

// Lists each store of the catalog, extra ones included, in catalog order. Key and path go into the
// table as they are, so they must stay free of markup characters; the purpose is free text and is
// escaped.
std::string render_index_page(const Catalog& catalog) {
  std::string rows;
  for (const auto& s : catalog.stores())
    rows += "<tr><td>" + s.key + "</td><td><a href=\"" + s.path() + "\">" + s.path() + "</a></td><td>" +
            std::string(paging_name(s.paging)) + "</td><td>" + str(s.page_count()) + "</td><td>" +
            html_escape(s.purpose) + "</td></tr>\n";
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sample stores</title>"
         "<link rel=\"icon\" href=\"data:,\"></head><body><h1>Sample stores</h1><table border=\"1\" cellpadding=\"4\">"
         "<tr><th>key</th><th>listing</th><th>paging</th><th>pages</th><th>what it is</th></tr>\n" +
         rows + "</table></body></html>\n";
}

// The path is shown back to the reader, so it is escaped: a "<" in it appears as text and does not
// open a tag.
std::string render_not_found_page(std::string_view path) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page not found</title>"
         "<link rel=\"icon\" href=\"data:,\"></head><body><h1>404</h1><p>Nothing at " +
         html_escape(path) + "</p></body></html>\n";
}

}  // namespace sg::test::sample
