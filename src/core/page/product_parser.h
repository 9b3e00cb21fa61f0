// The product list parser: turns the HTML of one listing or store page into
// product records (cards found, a page-level category worked out, the eight
// fields read from each card's markup). Pure: no browser, no business rule (the
// filters decide what stays), no state between calls, safe on any thread.
//
// Nothing here throws for content: unparseable HTML gives an empty list, a
// card without a product link gives no record, an unreadable field is empty
// (shipping falls back to "不包邮").
//
// The marketplace's main-site origin (to absolutise "/item/..." links) and its
// image hosts come from the settings (config.h, market()).
#ifndef SG_CORE_PAGE_PRODUCT_PARSER_H_
#define SG_CORE_PAGE_PRODUCT_PARSER_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/page/dom.h"
#include "core/base/product.h"

namespace sg::core {

// The product-card selectors, in the order cards are collected. The in-page
// card counter uses the same three.
inline constexpr std::array<std::string_view, 3> CARD_SELECTORS = {
    "div.card-out-wrapper", "div[class*='card-out-wrapper']", "div[exp_type='XRcmd-ItemExposure']"};

// The product records of a page, in card order, the first card of each
// canonical link winning. `page_url` feeds the page category.
std::vector<Product> parse_list_page(std::string_view html, std::string_view page_url = "");
// The same on a document already parsed (one parse shared by several analyses).
std::vector<Product> parse_list_page(const dom::Document& doc, std::string_view page_url = "");

// The page-level category: breadcrumb, else the URL path (category slug or
// wholesale keyword), else a search parameter, else the page title without
// the marketplace's name (a store's own pages give the store name). Empty
// when none of them gives anything.
std::string detect_page_category(const dom::Document& doc, std::string_view page_url = "");

// The sold count of a text as plain decimal digits ("1.2K sold" -> "1200"),
// or the empty text when it cannot be read.
std::string parse_sold_text(std::string_view text);

// A usable absolute http(s) image URL, or the empty text: doubled schemes
// collapsed, junk before the scheme dropped, "//" made https, relative,
// data:, blob: and other schemes rejected, "_.avif"/"_.webp" wrappers removed.
std::string clean_image_url(std::string_view url);

// The inner steps of the card parser, public for tests and tools.
namespace product_parser_detail {

// Width times height written before the URL's final extension, 0 without.
long long image_area(std::string_view url);
// A badge or icon: a known size, or an area below 120x120. False without a size.
bool is_tiny_icon(std::string_view url);
// Appends clean_image_url(raw) when usable, on an image host and new.
void push_image_candidate(std::vector<std::string>& candidates, std::string_view raw);
// (main image URL or empty, first non-empty alt text or empty).
std::pair<std::string, std::string> extract_image(const dom::Region& card);

// Currency token as written, the number with its decimal mark settled,
// trailing "元"/"RMB"; the rest dropped. No number: the normalised text.
std::string normalize_price(std::string_view text);
// The first price that carries a currency token, normalised; else empty.
std::string grab_price(std::string_view text);
// The number of a price text (digits and "." kept), -1 when unreadable.
double price_num(std::string_view text);
// The lowest (or highest) candidate above 0, with "$" in front; else empty.
std::string pick_price(const std::vector<std::string>& candidates, bool want_max);
// (discount, original) from the link's "pdp_npi" parameter, as "$12.90".
std::pair<std::string, std::string> extract_prices_from_pdp_npi(std::string_view link);
// (discount, original) of a card, `link` being the raw product link.
std::pair<std::string, std::string> extract_prices(const dom::Region& card, std::string_view link);

// The cards of a document: the card selectors, else product links climbed
// up to a card-like container.
std::vector<dom::Element> find_cards(const dom::Element& root);

}  // namespace product_parser_detail

}  // namespace sg::core

#endif  // SG_CORE_PAGE_PRODUCT_PARSER_H_
