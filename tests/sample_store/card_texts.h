// The texts a product card shows (prices, sold count, image addresses) and,
// beside each, what the card parser must read from them. Kept in one place so
// that the page renderer and the expected records cannot drift apart.
#ifndef SG_TEST_SAMPLE_STORE_CARD_TEXTS_H_
#define SG_TEST_SAMPLE_STORE_CARD_TEXTS_H_

#include <string>
#include <utility>
#include <vector>

#include "sample_store/catalog.h"

namespace sg::test::sample {

// The Choice badge image: a known badge size and file id.
inline constexpr const char* kChoiceBadgeUrl = "//ae01.alicdn.com/kf/S1887a285b60743859ac7bdbfca5e0896Z/154x64.png";

struct PriceTexts {
  // The price part of the link's pdp_npi parameter (decoded); the renderer
  // appends the per-load trace after it.
  std::string pdp_prices;
  std::vector<std::string> sale_parts;  // the sale price as split spans
  std::string sale;                     // the same, joined
  std::string original;                 // struck-through price, or empty
  std::string aria;                     // aria-label price (PriceStyle::kAria)
};

PriceTexts price_texts(const Item& it);
// (discount, original) as the parser must read them.
std::pair<std::string, std::string> expected_prices(const Item& it);

// The visible sold text; empty when the card shows none.
std::string sold_text(const Item& it);
std::string expected_sold(const Item& it);

struct ImageUrls {
  std::string main;   // data-src of the product picture, or empty
  std::string hover;  // data-src of a second picture, or empty
};
ImageUrls image_urls(const Item& it);
std::string expected_image(const Item& it);

bool shows_choice_badge(const Item& it);

// "1,234.56" style: `thousands` between groups of three, `decimal` before the cents.
std::string grouped_amount(long long cents, char thousands, char decimal);
// "1234.56"
std::string plain_amount(long long cents);

}  // namespace sg::test::sample

#endif  // SG_TEST_SAMPLE_STORE_CARD_TEXTS_H_
