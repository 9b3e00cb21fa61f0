// HTML of the sample store: listing pages that look like rendered marketplace
// pages (store header, sort bar, product cards, pager, footer, scripts), the
// in-place listing block the store pager fetches, and the interstitials
// (slider check, seller login) the marketplace puts in front of a page.
//
// Nothing here makes a browser leave 127.0.0.1: images sit in data-src
// attributes behind an inline placeholder, the icon is a data: URL, and there
// are no external scripts, styles or fonts.
#ifndef SG_TEST_SAMPLE_STORE_RENDER_H_
#define SG_TEST_SAMPLE_STORE_RENDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sample_store/catalog.h"

namespace sg::test::sample {

struct ListingView {
  const Store* store = nullptr;
  int page = 1;                    // the page shown
  std::string sort;                // shop_sortType as requested, may be empty
  std::vector<const Item*> cards;  // in document order
  std::uint64_t load = 0;          // distinguishes every answer (pdp_npi trace)
};

// A whole all-items page.
std::string render_listing_page(const ListingView& view);
// The listing block alone (cards and pager): what the store pager swaps in.
std::string render_listing_block(const ListingView& view);
// The shop's home page: a few best sellers, no pager.
std::string render_home_page(const ListingView& view);
// One product card.
std::string render_card(const Item& it, std::uint64_t load);

// The slider check. It asks the server every half second whether check
// `check_id` is solved and then reloads itself (`return_url` empty) or goes
// back to `return_url`.
std::string render_slider_page(int check_id, std::string_view return_url);
// The seller login page. With a `return_url` it goes back there once no login
// is asked for any more; sending its form signs in.
std::string render_login_page(std::string_view return_url);

std::string render_index_page(const Catalog& catalog);
std::string render_not_found_page(std::string_view path);

// The pdp_npi value of a card for one answer: the listing's prices followed by
// a trace that differs on every load.
std::string pdp_npi_value(const Item& it, std::uint64_t load);

std::string html_escape(std::string_view text);

}  // namespace sg::test::sample

#endif  // SG_TEST_SAMPLE_STORE_RENDER_H_
