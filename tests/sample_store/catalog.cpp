/*
 * Builds the sample stores and their products from a seed, and answers which cards a page shows
 * and which records should come out of it. A store definition and a generator seeded for that
 * store go into build_store, which draws page sizes and items, bends the items to the store's mix,
 * and only then settles sold style and expected record. Page queries sort and slice pointers into
 * the store's items, then turn the cards into records. add_item changes a store after it is built
 * and moves its items, so pointers taken earlier must not be used after it.
 */
#include "sample_store/catalog.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "core/base/filters.h"
#include "core/base/utils.h"
#include "sample_store/card_texts.h"

namespace sg::test::sample {
namespace {

// splitmix64: tiny, fast and the same on every platform (the standard
// distributions are not), which keeps a seed's catalog identical everywhere.
class Rng {
 public:
  // The same seed gives the same numbers, and a value depends on how many draws came before it.
  // Adding, removing or moving a draw therefore changes what follows in that store.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo must not exceed hi: with hi one below lo the modulus would be zero.
  long long between(long long lo, long long hi) {  // inclusive
    return lo + static_cast<long long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // The top 53 bits, as many as a double holds exactly, are scaled to a value from 0 up to but not
  // including 1, so chance(0) is false and chance(1) true whatever is drawn.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    // v must not be empty, as its size is the modulus. An entry listed several times is drawn that
    // much more often, which the shipping lists use as weights.
    return v[static_cast<std::size_t>(next() % v.size())];
  }

 private:
  std::uint64_t state_;
};

// Entries of these word lists are drawn by position, so adding, removing or reordering one changes
// the titles a seed gives.
const std::vector<std::string> kAdjectives = {"Durable",    "Universal", "Premium",    "Compact",     "Heavy Duty",
                                              "Waterproof", "Portable",  "Adjustable", "Replacement", "Ultra Thin",
                                              "Foldable",   "Magnetic",  "Vintage",    "Ergonomic"};

const std::vector<std::string> kAutoNouns = {"Car Key Fob Cover",     "Remote Key Shell",  "Door Lock Actuator",
                                             "Trim Removal Tool Set", "Seat Gap Filler",   "Steering Wheel Cover",
                                             "Tire Pressure Gauge",   "Dash Camera Mount", "Wiper Blade Pair",
                                             "Cargo Net Organizer"};
const std::vector<std::string> kPhoneNouns = {
    "Phone Case",           "Tempered Glass Screen Protector", "USB-C Cable 2m", "Car Phone Holder",
    "Wireless Charger 15W", "Camera Lens Protector",           "Phone Lanyard",  "Power Bank 10000mAh"};
const std::vector<std::string> kHomeNouns = {"Silicone Spatula Set",  "Knife Sharpener",     "Spice Rack Organizer",
                                             "Manual Coffee Grinder", "Vacuum Storage Bags", "Bamboo Cutting Board",
                                             "Oil Sprayer Bottle",    "Dish Drying Rack"};
const std::vector<std::string> kGadgetNouns = {"Bluetooth Earphones", "Mini Projector",      "LED Strip Lights 5m",
                                               "Smart Watch Band",    "Mechanical Keyboard", "USB Hub 7 Ports",
                                               "Desk Lamp",           "Action Camera Mount"};
const std::vector<std::string> kGardenNouns = {"Pruning Shears", "Drip Irrigation Kit",  "Seed Starter Tray",
                                               "Garden Kneeler", "Plant Labels 100 Pcs", "Hose Nozzle",
                                               "Grow Light Bulb"};
const std::vector<std::string> kCraftNouns = {"Embroidery Hoop Set",  "Acrylic Paint Markers", "Resin Mold Kit",
                                              "Crochet Hooks 12 Pcs", "Washi Tape Collection", "Gel Pen Refills",
                                              "Sketchbook A5"};
// Three of the twelve entries are empty, so about a quarter of the titles get no suffix. Others
// bring an ampersand or non-ASCII characters into the title.
const std::vector<std::string> kSuffixes = {
    "",        "",    "",       "for Toyota & Lexus", "2 Pcs", "with LED", "Stainless Steel",
    "– Black", "12V", "家用款", "Set of 4",           "Ø 30mm"};

// Category links on cards. The blacklisted ones hit the default rules in every
// written form (spaces, full-width separators, a trailing ideographic space,
// sub-categories); the allowed ones include near misses (a sibling whose name
// merely begins like a rule, a parent of a rule).
const std::vector<std::string> kAllowedCategories = {"家居用品>厨房工具",
                                                     "手机和通讯>手机配件>手机壳",
                                                     "Consumer Electronics > Earphones & Headphones",
                                                     "汽车及零配件>汽车门锁系统配件",
                                                     "汽车及零配件>汽保工具",
                                                     "汽车及零配件>汽车电子>汽车电子附件"};
// force_drop may rely on the category alone to make an item fail, so an entry that the default
// rules did not hit would leave such an item passing.
const std::vector<std::string> kBlacklistedCategories = {"汽车及零配件>汽车门锁系统",
                                                         "汽车及零配件>汽车门锁系统>汽车钥匙",
                                                         "汽车及零配件 > 车内部件 > 座椅及其配件钥匙配件",
                                                         "汽车及零配件 ＞ 汽车电子 ＞ 汽车电子附件 ＞ 车载遥控器",
                                                         "汽车及零配件>汽保工具>汽车拆卸工具>手持拆卸工具>撬棒",
                                                         "汽车及零配件>汽车门锁系统>汽车钥匙>遥控钥匙\u3000"};

// What a store's products are like.
enum class Mix { kNormal, kAuto, kPrefilter, kCheap, kZeroSold };

// Filled by position in store_defs() and in the Catalog constructor, so a new or moved field has
// to be matched in both. The pointers own nothing; what they point to must live until build_store
// returns.
struct StoreDef {
  const char* key;
  // Must be unique: it goes into the seed of the store's generator and sets the range of its item
  // ids.
  int id;
  const char* name;
  Paging paging;
  Mix mix;
  const std::vector<std::string>* nouns;
  // Counts the empty pages too.
  int pages;
  int empty_from;  // first page left empty (0: none)
  // When set, a page after the first opens with the last card of the page before it.
  bool repeat;
  // Pages that show their first card once more at the end.
  std::vector<int> doubled;
  const char* purpose;
};

// The order here becomes the order of the catalog's stores, ahead of the extra ones.
const std::vector<StoreDef>& store_defs() {
  static const std::vector<StoreDef> defs = {
      {"click",
       1001,
       "Northwind Auto Parts Store",
       Paging::kClick,
       Mix::kAuto,
       &kAutoNouns,
       6,
       0,
       false,
       {2},
       "all-items, paged in place by its store pager (6 pages, total shown)"},
      {"url",
       1002,
       "Bluepeak Phone Accessories Store",
       Paging::kUrl,
       Mix::kNormal,
       &kPhoneNouns,
       5,
       0,
       true,
       {},
       "honours ?page=N, component pager, next disabled on the last page"},
      {"switch",
       1003,
       "Lumen Home & Kitchen Store",
       Paging::kSwitch,
       Mix::kNormal,
       &kHomeNouns,
       4,
       0,
       false,
       {},
       "all-items ignoring ?page=, pager without a total (auto: URL, then click)"},
      {"prefilter",
       1004,
       "Rivet Hardware Outlet Store",
       Paging::kUrl,
       Mix::kPrefilter,
       &kAutoNouns,
       14,
       0,
       false,
       {},
       "14 pages, two products pass the rules: the prefilter gives up"},
      {"zerosold",
       1005,
       "Orbit Gadget Lab Store",
       Paging::kUrl,
       Mix::kZeroSold,
       &kGadgetNouns,
       8,
       0,
       false,
       {},
       "8 pages; by orders, pages 5 to 8 have no sale"},
      {"empty",
       1006,
       "Fennel Garden Supplies Store",
       Paging::kUrl,
       Mix::kNormal,
       &kGardenNouns,
       6,
       3,
       false,
       {},
       "6 pages, pages 3 to 6 empty"},
      {"long",
       1007,
       "Harbor Electronics Megastore",
       Paging::kClick,
       Mix::kNormal,
       &kGadgetNouns,
       24,
       0,
       false,
       {},
       "all-items, 24 pages (max_pages, benchmarks)"},
      {"cheap",
       1008,
       "Penny Bazaar Store",
       Paging::kClick,
       Mix::kCheap,
       &kHomeNouns,
       12,
       0,
       false,
       {},
       "all-items, 12 pages of cheap free-shipping goods only"},
      {"tiny", 1009, "Solo Craft Studio Store", Paging::kUrl, Mix::kNormal, &kCraftNouns, 1, 0, false, {}, "one page"},
      {"small",
       1010,
       "Quill Stationery Store",
       Paging::kClick,
       Mix::kNormal,
       &kCraftNouns,
       3,
       0,
       false,
       {},
       "all-items, 3 pages"},
      {"four",
       1011,
       "Maple Pet Supplies Store",
       Paging::kClick,
       Mix::kNormal,
       &kHomeNouns,
       4,
       0,
       false,
       {},
       "all-items, 4 pages paged in place (a check met on a click goes back to page 1 once passed)"},
  };
  return defs;
}

std::string make_title(Rng& rng, const std::vector<std::string>& nouns) {
  std::string title = rng.pick(kAdjectives) + " " + rng.pick(nouns);
  const std::string& suffix = rng.pick(kSuffixes);
  if (!suffix.empty()) title += " " + suffix;
  return title;
}

// The result has 34 characters: an S, 32 hex digits and a capital letter.
std::string make_hash(Rng& rng) {
  static const char* hex = "0123456789abcdef";
  std::string h = "S";
  for (int i = 0; i < 32; ++i) h.push_back(hex[rng.next() % 16]);
  h.push_back(static_cast<char>('A' + rng.next() % 26));
  return h;
}

// About 40% sell below 100, 30% below 1000, 20% below 10000 and 10% up to 60000. Zero is not drawn
// here; build_store sets unsold items afterwards, which lets it control how many there are.
long long orders_for(Rng& rng) {
  const long long r = rng.between(0, 99);
  if (r < 40) return rng.between(1, 99);
  if (r < 70) return rng.between(100, 999);
  if (r < 90) return rng.between(1000, 9999);
  return rng.between(10000, 60000);
}

// The size of the count limits the styles, since rounding ones would spoil small numbers: 400
// orders as kPlus would be shown as "0+ sold". They start at 1000, and kKPlus at 10000.
SoldStyle sold_style_for(Rng& rng, long long orders) {
  if (orders <= 0) return rng.chance(0.5) ? SoldStyle::kZeroText : SoldStyle::kNone;
  const long long r = rng.between(0, 99);
  if (orders < 1000) return r < 60 ? SoldStyle::kPlain : r < 80 ? SoldStyle::kChinese : SoldStyle::kCountClass;
  if (orders < 10000) return r < 40 ? SoldStyle::kThousands : r < 70 ? SoldStyle::kPlus : SoldStyle::kK;
  return r < 70 ? SoldStyle::kKPlus : SoldStyle::kK;
}

// Out of 100 draws, about 60 take the link price, 10, 8, 5 and 4 the US, euro, pound and Canadian
// markup, 7 the aria text and 6 the baseline.
PriceStyle price_style_for(Rng& rng) {
  const long long r = rng.between(0, 99);
  if (r < 60) return PriceStyle::kPdpUsd;
  if (r < 70) return PriceStyle::kMarkupUs;
  if (r < 78) return PriceStyle::kMarkupEur;
  if (r < 83) return PriceStyle::kMarkupGbp;
  if (r < 87) return PriceStyle::kMarkupCad;
  if (r < 94) return PriceStyle::kAria;
  return PriceStyle::kBaseline;
}

// Relies on the order of the enum: styles from kFreeText on count as free, so a new style has to
// be placed on the right side of it.
bool is_free(ShipStyle s) { return s >= ShipStyle::kFreeText; }

// Repeats are weights: kFreeText comes up in three of nine draws and kChoiceBadge in two, the
// others in one.
ShipStyle free_ship(Rng& rng) {
  static const std::vector<ShipStyle> styles = {
      ShipStyle::kFreeText,    ShipStyle::kFreeText,     ShipStyle::kFreeText,
      ShipStyle::kFreeSplit,   ShipStyle::kFreeDelivery, ShipStyle::kBaoyou,
      ShipStyle::kChoiceBadge, ShipStyle::kChoiceBadge,  ShipStyle::kChoiceText};
  return rng.pick(styles);
}

ShipStyle paid_ship(Rng& rng) {
  static const std::vector<ShipStyle> styles = {ShipStyle::kNone, ShipStyle::kNone, ShipStyle::kPaid, ShipStyle::kPaid,
                                                ShipStyle::kBuBaoyou};
  return rng.pick(styles);
}

// The fixed 999 puts about one price in seven just one cent under the default minimum of 1000.
long long cheap_price(Rng& rng) { return rng.chance(0.15) ? 999 : rng.between(99, 999); }
// The draw gives 8% at the limit, 3% from 1000.00 to 2500.00, which need a thousands separator,
// and the rest from 10.00 to 199.99.
long long fair_price(Rng& rng) {
  const long long r = rng.between(0, 99);
  if (r < 8) return 1000;                          // exactly the default minimum: passes
  if (r < 11) return rng.between(100000, 250000);  // four-digit prices
  return rng.between(1000, 19999);
}

// The record the parser must make of an item's card.
core::Product expected_record(const Item& it, const std::string& store_name) {
  core::Product p;
  p.title = core::normalize_ws(it.title);
  // Only a category link names a category. Under the other styles, kHomeOnly included, the store's
  // name is expected instead.
  p.category = it.category_style == CategoryStyle::kLink ? core::normalize_ws(it.category_text) : store_name;
  const auto [discount, original] = expected_prices(it);
  p.discountPrice = discount;
  p.originalPrice = original;
  p.sold = expected_sold(it);
  p.shipping = is_free(it.ship) ? "包邮" : "不包邮";
  // The link is what records_in_parser_order tells products apart by, so item ids must differ.
  p.link = "https://www.aliexpress.com/item/" + std::to_string(it.item_id) + ".html";
  p.image = expected_image(it);
  return p;
}

Item make_item(Rng& rng, const StoreDef& def, int index) {
  Item it;
  // A store has 100000 ids to itself. Item 0 of store 1001 gets 1005006100100003 and item 1 ends
  // in 10. Ids above 90000 within the range belong to add_item, so a store must stay below 12858
  // generated items.
  it.item_id = 1005006000000000LL + def.id * 100000LL + index * 7 + 3;
  it.title = make_title(rng, *def.nouns);
  it.image_hash = make_hash(rng);

  const long long r = rng.between(0, 99);
  it.image_style = r < 70   ? ImageStyle::kSized
                   : r < 82 ? ImageStyle::kTwoSizes
                   : r < 90 ? ImageStyle::kMediaHost
                   : r < 97 ? ImageStyle::kUnsized
                            : ImageStyle::kNone;
  const long long t = rng.between(0, 99);
  it.title_style = t < 80   ? TitleStyle::kAlt
                   : t < 90 ? TitleStyle::kHeading
                   : t < 95 ? TitleStyle::kTitleAttr
                            : TitleStyle::kTwoLineSpan;
  // An item without a picture takes its title from a heading, whatever style was drawn above. The
  // draw has been made all the same, so later values do not shift.
  if (it.image_style == ImageStyle::kNone) it.title_style = TitleStyle::kHeading;
  const long long k = rng.between(0, 99);
  it.kind = k < 80 ? CardKind::kToken : k < 90 ? CardKind::kSubstring : CardKind::kExposure;

  // The share is in thousandths of c. For the auto mix, 0 to 139 is blacklisted, 140 to 289
  // allowed, 290 to 319 kHomeOnly, and the rest keep the Item's default style.
  const double blacklisted = def.mix == Mix::kAuto ? 0.14 : 0.02;
  const long long c = rng.between(0, 999);
  if (c < blacklisted * 1000) {
    it.category_style = CategoryStyle::kLink;
    it.category_text = rng.pick(kBlacklistedCategories);
  } else if (c < blacklisted * 1000 + 150) {
    it.category_style = CategoryStyle::kLink;
    it.category_text = rng.pick(kAllowedCategories);
  } else if (c < blacklisted * 1000 + 180) {
    it.category_style = CategoryStyle::kHomeOnly;
  }

  it.price_cents = rng.chance(0.22) ? cheap_price(rng) : fair_price(rng);
  // 120% to 250% of the price in whole cents, rounded down: 1999 at 150% gives 2998. Even the
  // lowest price, 99 at 120%, gives 118, so the original starts out above the price.
  if (rng.chance(0.6)) it.original_cents = it.price_cents * rng.between(120, 250) / 100;
  it.price_style = price_style_for(rng);
  it.ship = rng.chance(0.28) ? free_ship(rng) : paid_ship(rng);
  // The sold style is not chosen here, because build_store may still change the orders and the
  // style depends on them.
  it.orders = orders_for(rng);
  return it;
}

// Makes an item pass the default rules.
void force_keep(Rng& rng, Item& it) {
  // Dropping the link makes the store's name the expected category. Allowed categories stay as
  // they are.
  if (it.category_style == CategoryStyle::kLink &&
      std::find(kBlacklistedCategories.begin(), kBlacklistedCategories.end(), it.category_text) !=
          kBlacklistedCategories.end())
    it.category_style = CategoryStyle::kNone;
  if (it.price_cents < 1000) it.price_cents = fair_price(rng);
  // Has to follow the price change: a cheap item raised to a fair price may now cost more than its
  // old original.
  if (it.original_cents && it.original_cents <= it.price_cents) it.original_cents = 0;
  if (is_free(it.ship)) it.ship = paid_ship(rng);
  if (it.orders <= 0) it.orders = orders_for(rng);
}

// Makes an item fail the default rules (price, shipping or category).
void force_drop(Rng& rng, Item& it) {
  // One failing property is enough: about 55% get a cheap price, 37% free shipping and 8% a
  // blacklisted category. The rest of the item stays as drawn.
  const long long r = rng.between(0, 99);
  if (r < 55) {
    // The new price can exceed the old original; the last loop of build_store clears such an
    // original.
    it.price_cents = cheap_price(rng);
  } else if (r < 92) {
    it.ship = free_ship(rng);
  } else {
    it.category_style = CategoryStyle::kLink;
    it.category_text = rng.pick(kBlacklistedCategories);
  }
}

// Picks `count` distinct indices below n.
std::set<int> pick_indices(Rng& rng, int n, int count) {
  // Repeated draws are absorbed by the set, so the number of draws varies. Capping count at n
  // keeps the loop from running forever, and n of zero gives an empty set without drawing.
  std::set<int> out;
  while (static_cast<int>(out.size()) < std::min(count, n)) out.insert(static_cast<int>(rng.between(0, n - 1)));
  return out;
}

Store build_store(const StoreDef& def, std::uint64_t seed) {
  // Mixing in the id gives a store its own sequence, so its products do not depend on the other
  // stores or on how many extra ones are built.
  Rng rng(seed * 1000003ull + static_cast<std::uint64_t>(def.id));
  Store s;
  s.key = def.key;
  s.id = def.id;
  s.name = def.name;
  s.paging = def.paging;
  s.purpose = def.purpose;
  s.repeat_across_pages = def.repeat;
  s.doubled_pages = def.doubled;
  for (int p = 1; p <= def.pages; ++p) {
    const bool empty = def.empty_from > 0 && p >= def.empty_from;
    // An empty page draws nothing. The others hold at least 40 cards, which the limit on unsold
    // items below counts on.
    s.page_sizes.push_back(empty ? 0 : static_cast<int>(rng.between(40, 60)));
  }
  // Fixed sizes replace the drawn ones so that the first four pages and the last four hold 200
  // items each. There are eight entries, as many as the definition's page count.
  if (def.mix == Mix::kZeroSold) s.page_sizes = {50, 48, 52, 50, 50, 48, 52, 50};

  int total = 0;
  for (int n : s.page_sizes) total += n;
  for (int i = 0; i < total; ++i) s.items.push_back(make_item(rng, def, i));

  // A few products never sold, so few that sorting by orders cannot fill a
  // whole page with them (that is the zero-sold store's job).
  if (def.mix == Mix::kZeroSold) {
    // The first four pages have 200 places, so 200 of the 400 items are set to zero. As orders_for
    // gives at least 1, exactly 200 sold items remain, and sorting by orders puts the unsold ones
    // on pages 5 to 8.
    const int sold_slots = s.page_sizes[0] + s.page_sizes[1] + s.page_sizes[2] + s.page_sizes[3];
    for (int i : pick_indices(rng, total, total - sold_slots)) s.items[static_cast<std::size_t>(i)].orders = 0;
  } else {
    // 3% of the items, at least 1 and at most 15: 150 items give 4, while 1200 would give 36 and
    // are held to 15.
    for (int i : pick_indices(rng, total, std::clamp(total * 3 / 100, 1, 15)))
      s.items[static_cast<std::size_t>(i)].orders = 0;
  }

  if (def.mix == Mix::kCheap) {
    for (auto& it : s.items) {
      // Price and shipping both fail the default rules here. The original is rebuilt from the new
      // price, as the old one no longer fits it.
      it.price_cents = cheap_price(rng);
      if (it.original_cents) it.original_cents = it.price_cents * 2;
      it.ship = free_ship(rng);
      // Unsold items get 1 to 51 orders, and category links are removed below, so neither sales
      // nor category is a reason for dropping goods in this store.
      if (it.orders == 0) it.orders = 1 + rng.between(0, 50);
      if (it.category_style == CategoryStyle::kLink) it.category_style = CategoryStyle::kNone;
    }
  }
  if (def.mix == Mix::kPrefilter) {
    const std::set<int> keepers = pick_indices(rng, total, 2);
    // Above the 60000 that orders_for can reach, so the two keepers sort ahead of the others. They
    // get 90000 and 90001, the later one in the list being the higher.
    long long top = 90000;
    for (int i = 0; i < total; ++i) {
      Item& it = s.items[static_cast<std::size_t>(i)];
      if (keepers.count(i)) {
        force_keep(rng, it);
        it.orders = top++;  // the best sellers: page 1 when sorted by orders
      } else if (it.orders > 0) {
        force_drop(rng, it);
      }
    }
  }

  // Runs after the mixes because it depends on their final prices and orders. The expected record
  // comes last, since it reads the sold style set just before it; an item changed later needs a
  // new record, as in add_item.
  for (auto& it : s.items) {
    if (it.original_cents && it.original_cents <= it.price_cents) it.original_cents = 0;
    it.sold_style = sold_style_for(rng, it.orders);
    it.expected = expected_record(it, s.name);
  }
  return s;
}

// Lower ranks come first in records_in_parser_order, whatever the order of the cards on the page.
int kind_rank(CardKind k) {
  switch (k) {
    case CardKind::kToken:
      return 0;
    case CardKind::kSubstring:
      return 1;
    case CardKind::kExposure:
      return 2;
  }
  return 0;
}

}  // namespace

std::string Store::path() const { return "/store/" + std::to_string(id) + "/pages/all-items.html"; }
std::string Store::home_path() const { return "/store/" + std::to_string(id); }

std::string_view paging_name(Paging p) {
  switch (p) {
    case Paging::kClick:
      return "click";
    case Paging::kUrl:
      return "url";
    case Paging::kSwitch:
      return "switch";
  }
  return "?";
}

// With extra_stores of zero or less only the defined stores are built.
Catalog::Catalog(std::uint64_t seed, int extra_stores) : seed_(seed) {
  for (const auto& def : store_defs()) stores_.push_back(build_store(def, seed));
  // Alike stores for long runs: each its own products (the id is in every link).
  for (int n = 1; n <= extra_stores; ++n) {
    // The definition keeps a bare pointer into this string, so the string has to outlive the
    // build_store call below.
    const std::string key = "extra" + std::to_string(n);
    const StoreDef def{key.c_str(),
                       kFirstExtraStoreId + n - 1,
                       "Harbor Electronics Outlet Store",
                       Paging::kClick,
                       Mix::kNormal,
                       &kGadgetNouns,
                       kExtraStorePages,
                       0,
                       false,
                       {},
                       "one of the alike stores of a long run"};
    stores_.push_back(build_store(def, seed));
  }
}

// "small" and "1010" find the same store. The result points into the catalog and is null when
// nothing matches; at() throws instead.
const Store* Catalog::find(std::string_view key_or_id) const {
  for (const auto& s : stores_)
    if (s.key == key_or_id || std::to_string(s.id) == key_or_id) return &s;
  return nullptr;
}

const Store* Catalog::find(int id) const {
  for (const auto& s : stores_)
    if (s.id == id) return &s;
  return nullptr;
}

const Store& Catalog::at(std::string_view key_or_id) const {
  if (const Store* s = find(key_or_id)) return *s;
  throw std::out_of_range("no sample store " + std::string(key_or_id));
}

namespace {

// An unknown sort, the empty one included, keeps the catalog's order. The sorts are stable, so
// equal items keep that order too and a page's content is fully determined.
std::vector<const Item*> sorted_items(const Store& store, std::string_view sort) {
  std::vector<const Item*> items;
  for (const auto& it : store.items) items.push_back(&it);
  if (sort == "orders_desc") {
    std::stable_sort(items.begin(), items.end(), [](const Item* a, const Item* b) { return a->orders > b->orders; });
  } else if (sort == "price_asc") {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item* a, const Item* b) { return a->price_cents < b->price_cents; });
  } else if (sort == "price_desc") {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item* a, const Item* b) { return a->price_cents > b->price_cents; });
  }
  return items;
}

// Pages count from 1, and one out of range is empty. With sizes 50, 48 and 52, page 3 starts at
// index 98 and takes 52 items. The sizes must add up to no more than the number of items, or the
// range would run past the end.
std::vector<const Item*> slice(const Store& store, const std::vector<const Item*>& items, int page) {
  if (page < 1 || page > store.page_count()) return {};
  std::size_t begin = 0;
  for (int p = 1; p < page; ++p) begin += static_cast<std::size_t>(store.page_sizes[static_cast<std::size_t>(p - 1)]);
  const auto n = static_cast<std::size_t>(store.page_sizes[static_cast<std::size_t>(page - 1)]);
  return {items.begin() + static_cast<long>(begin), items.begin() + static_cast<long>(begin + n)};
}

}  // namespace

std::vector<const Item*> Catalog::page_cards(const Store& store, int page, std::string_view sort) const {
  const auto items = sorted_items(store, sort);
  std::vector<const Item*> cards = slice(store, items, page);
  // An empty page stays empty: returning here keeps the repeated card off it and avoids calling
  // front() on nothing below.
  if (cards.empty()) return cards;
  if (store.repeat_across_pages && page > 1) {
    // The repeated card comes on top of the page's own, so a page of 50 shows 51. It is the
    // previous page's last card under the same sort.
    const auto previous = slice(store, items, page - 1);
    if (!previous.empty()) cards.insert(cards.begin(), previous.back());
  }
  if (std::find(store.doubled_pages.begin(), store.doubled_pages.end(), page) != store.doubled_pages.end())
    cards.push_back(cards.front());
  return cards;
}

std::vector<const Item*> Catalog::home_cards(const Store& store) const {
  auto items = sorted_items(store, "orders_desc");
  if (items.size() > 12) items.resize(12);
  return items;
}

// Cards are grouped by kind_rank, keeping page order within a kind, and a link met again is
// dropped. An exposure card A followed by token B, substring C and B again gives B, C, A. Only
// repeats within the given cards are removed, so a product shown on two pages is expected on both.
std::vector<core::Product> records_in_parser_order(const std::vector<const Item*>& cards) {
  std::vector<const Item*> ordered = cards;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Item* a, const Item* b) { return kind_rank(a->kind) < kind_rank(b->kind); });
  std::vector<core::Product> out;
  std::set<std::string> seen;
  for (const Item* it : ordered)
    if (seen.insert(it->expected.link).second) out.push_back(it->expected);
  return out;
}

std::vector<core::Product> Catalog::expected_page(const Store& store, int page, std::string_view sort) const {
  return records_in_parser_order(page_cards(store, page, sort));
}

std::vector<core::Product> Catalog::expected_home(const Store& store) const {
  return records_in_parser_order(home_cards(store));
}

// Throws std::out_of_range for an unknown store as well as for one without items. The returned
// reference holds only until the next item is added to the same store.
const Item& Catalog::add_item(std::string_view key_or_id) {
  const Store* found = &at(key_or_id);
  // at() gives a const pointer into stores_; its distance from the start is the index that reaches
  // the same store for writing.
  Store& store = stores_[static_cast<std::size_t>(found - stores_.data())];
  if (store.items.empty() || store.page_sizes.empty()) throw std::out_of_range("the store has no product to copy");
  // Copying an item that passes the filter makes the new one likely to be harvested too; without
  // such an item the first is copied. On a later call this may be the previous addition, whose
  // title then carries both prefixes.
  auto kept = std::find_if(store.items.begin(), store.items.end(),
                           [](const Item& it) { return core::should_keep(it.expected); });
  Item added = kept != store.items.end() ? *kept : store.items.front();
  // The counter starts above the generated ids: the first addition to store 1010 gets
  // 1005006101090001.
  added.item_id = 1005006000000000LL + store.id * 100000LL + 90000 + ++store.added;
  added.title = "新上架 " + std::to_string(store.added) + " " + added.title;
  // The copied record still holds the old link and title, so it is built anew once both have
  // changed.
  added.expected = expected_record(added, store.name);
  // At the front it becomes the first card of page 1 in the default order.
  store.items.insert(store.items.begin(), std::move(added));
  // Page 1 grows with the list, so in the default order the later pages keep the same items and
  // the sizes still add up to the item count.
  ++store.page_sizes.front();
  return store.items.front();
}

// One record for each item in catalog order, with no filter applied, so products that the rules
// would drop are included.
std::vector<core::Product> Catalog::expected_products(const Store& store) const {
  std::vector<core::Product> out;
  for (const auto& it : store.items) out.push_back(it.expected);
  return out;
}

}  // namespace sg::test::sample
