// The sample store's catalog: a handful of marketplace-like seller stores,
// generated deterministically from a seed, and for every page the product
// records the card parser must make of it.
//
// Every product is described twice: once by the knobs that decide how its card
// is rendered (price layout, shipping mark, sold wording, ...) and once as the
// record those knobs imply. Tests hold the parser to the second against the
// HTML made from the first.
#ifndef SG_TEST_SAMPLE_STORE_CATALOG_H_
#define SG_TEST_SAMPLE_STORE_CATALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/product.h"

namespace sg::test::sample {

inline constexpr std::uint64_t kDefaultSeed = 20240607;

// How a store's listing moves from page to page.
enum class Paging {
  // All-items listing: ignores ?page=, pages in place when its class-less
  // store pager (currentpage/totalpage attributes) is clicked.
  kClick,
  // Honours ?page=N; the marketplace's component pager links the pages.
  kUrl,
  // Like kClick, but the pager does not tell how many pages there are, so a
  // crawler on "auto" only learns that ?page= is ignored when page 2 repeats
  // page 1. Only a next icon leads on.
  kSwitch,
};

// Which of the parser's card selectors finds a card.
enum class CardKind { kToken, kSubstring, kExposure };
enum class TitleStyle { kAlt, kHeading, kTitleAttr, kTwoLineSpan };
enum class ImageStyle { kSized, kTwoSizes, kUnsized, kMediaHost, kNone };
enum class PriceStyle { kPdpUsd, kMarkupUs, kMarkupEur, kMarkupGbp, kMarkupCad, kAria, kBaseline };
enum class ShipStyle {
  kNone,
  kPaid,
  kBuBaoyou,  // not free
  kFreeText,
  kFreeSplit,
  kFreeDelivery,
  kBaoyou,
  kChoiceBadge,
  kChoiceText  // free
};
enum class SoldStyle { kNone, kZeroText, kPlain, kChinese, kCountClass, kThousands, kPlus, kK, kKPlus };
enum class CategoryStyle { kNone, kLink, kHomeOnly };

struct Item {
  long long item_id = 0;
  std::string title;
  CategoryStyle category_style = CategoryStyle::kNone;
  std::string category_text;     // the card's category link text (kLink)
  long long price_cents = 0;     // the discount price, in the price's own currency
  long long original_cents = 0;  // 0: no original price shown
  PriceStyle price_style = PriceStyle::kPdpUsd;
  ShipStyle ship = ShipStyle::kNone;
  long long orders = 0;  // the true order count; the sort key of "orders_desc"
  SoldStyle sold_style = SoldStyle::kNone;
  std::string image_hash;
  ImageStyle image_style = ImageStyle::kSized;
  TitleStyle title_style = TitleStyle::kAlt;
  CardKind kind = CardKind::kToken;
  core::Product expected;  // what the parser must make of the card
};

struct Store {
  std::string key;   // short name used by tests and admin requests ("click")
  int id = 0;        // the number in /store/<id>/...
  std::string name;  // the shop name, also the page category of its cards
  Paging paging = Paging::kClick;
  std::string purpose;          // one line for --help
  std::vector<int> page_sizes;  // cards per page; 0 for a page left empty
  std::vector<Item> items;      // "best match" order
  // Pages (2 and later) that begin by repeating the previous page's last card,
  // as listings do when they shift between loads.
  bool repeat_across_pages = false;
  // Pages that show one card twice (an advertised slot).
  std::vector<int> doubled_pages;
  // Products listed since the catalog was generated (Catalog::add_item).
  int added = 0;

  int page_count() const { return static_cast<int>(page_sizes.size()); }
  std::string path() const;       // "/store/<id>/pages/all-items.html"
  std::string home_path() const;  // "/store/<id>"
};

// Stores "extra1", "extra2", ... (ids from 2001): alike all-items listings
// of ten pages, each with products of its own.
inline constexpr int kFirstExtraStoreId = 2001;
inline constexpr int kExtraStorePages = 10;

class Catalog {
 public:
  // The stores above, then `extra_stores` extra ones for long runs.
  explicit Catalog(std::uint64_t seed = kDefaultSeed, int extra_stores = 0);

  std::uint64_t seed() const { return seed_; }
  const std::vector<Store>& stores() const { return stores_; }
  // By key ("click") or by id as text ("1001"); null when unknown.
  const Store* find(std::string_view key_or_id) const;
  const Store* find(int id) const;
  const Store& at(std::string_view key_or_id) const;  // throws when unknown

  // The cards of one page as served for a sort order ("orders_desc",
  // "price_asc", "price_desc"; anything else is the store's own order), in
  // document order. Pages past the end are empty.
  std::vector<const Item*> page_cards(const Store& store, int page, std::string_view sort) const;
  // The few cards of the store's home page (its best sellers).
  std::vector<const Item*> home_cards(const Store& store) const;

  // The records the parser must make of that page: card order as the parser
  // collects it (all cards of the first selector, then the new ones of the
  // second, then of the third), one record per canonical link.
  std::vector<core::Product> expected_page(const Store& store, int page, std::string_view sort) const;
  std::vector<core::Product> expected_home(const Store& store) const;
  // Every product of the store once, in the store's own order.
  std::vector<core::Product> expected_products(const Store& store) const;

  // Lists a new product in the store, as a seller adds one between two
  // harvests: a copy of the store's first product that the default filter
  // rules keep, under a new id and title, shown first on page 1 (which grows
  // by one card, so no other product moves to another page). Returns it.
  // Not safe while pages are served from another thread (SampleStore locks).
  const Item& add_item(std::string_view key_or_id);

 private:
  std::uint64_t seed_;
  std::vector<Store> stores_;
};

// Orders the cards of a page the way the parser collects them and drops
// repeated links; exposed for the renderer's own checks.
std::vector<core::Product> records_in_parser_order(const std::vector<const Item*>& cards);

std::string_view paging_name(Paging p);

}  // namespace sg::test::sample

#endif  // SG_TEST_SAMPLE_STORE_CATALOG_H_
