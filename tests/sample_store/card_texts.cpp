/*
 * Turns a sample item's numbers and style fields into the texts its card shows, and works out
 * separately what should be read back from them. Prices stay whole cents and sales whole orders
 * until a style lays them out, with currency token and separators taken from a small layout table.
 * Shown texts and expected values switch on the same style fields, so a new style has to be
 * handled on both sides. The functions keep no state between calls.
 */
#include "sample_store/card_texts.h"

#include <cstdio>

namespace sg::test::sample {
namespace {

// A separator goes in where the digits still to come are a multiple of three: 1234567 has seven
// digits, so it lands before positions 1 and 4, giving 1,234,567. A zero sep leaves the digits
// ungrouped. n must not be negative, since the minus sign would count as a digit.
std::string group_int(long long n, char sep) {
  std::string digits = std::to_string(n);
  std::string out;
  const int len = static_cast<int>(digits.size());
  for (int i = 0; i < len; ++i) {
    if (i > 0 && (len - i) % 3 == 0 && sep) out.push_back(sep);
    out.push_back(digits[static_cast<std::size_t>(i)]);
  }
  return out;
}

// The padding matters for small remainders: 1905 cents gives 05, not 5.
std::string two_digits(long long cents) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld", cents % 100);
  return buf;
}

// Currency layouts of the markup prices: token in front, separators.
struct Layout {
  const char* iso;
  const char* token;  // as shown, including any blank before the number
  char thousands;
  char decimal;
  const char* parsed_token;  // the token as the price normaliser keeps it
};

// kPdpUsd and kMarkupUs share the layout after the switch. The shown token can hold a blank that
// parsed_token lacks, as with the euro.
Layout layout_of(PriceStyle s) {
  switch (s) {
    case PriceStyle::kMarkupEur:
      return {"EUR", "€ ", '.', ',', "€"};
    case PriceStyle::kMarkupGbp:
      return {"GBP", "£", ',', '.', "£"};
    case PriceStyle::kMarkupCad:
      return {"CAD", "C$ ", ',', '.', "C$"};
    case PriceStyle::kAria:
    case PriceStyle::kBaseline:
      return {"USD", "$", ',', '.', "$"};
    case PriceStyle::kPdpUsd:
    case PriceStyle::kMarkupUs:
      break;
  }
  return {"USD", "US $", ',', '.', "US $"};
}

}  // namespace

std::string grouped_amount(long long cents, char thousands, char decimal) {
  return group_int(cents / 100, thousands) + decimal + two_digits(cents);
}

std::string plain_amount(long long cents) { return std::to_string(cents / 100) + "." + two_digits(cents); }

PriceTexts price_texts(const Item& it) {
  const Layout l = layout_of(it.price_style);
  PriceTexts t;
  const long long p = it.price_cents;
  const long long o = it.original_cents;
  // 123456 cents in the euro style splits into "€ ", "1.234" and ",56". The last part carries the
  // decimal mark, so plain joining gives the full price.
  t.sale_parts = {l.token, group_int(p / 100, l.thousands), std::string(1, l.decimal) + two_digits(p)};
  t.sale = t.sale_parts[0] + t.sale_parts[1] + t.sale_parts[2];
  if (o) t.original = l.token + grouped_amount(o, l.thousands, l.decimal);
  if (it.price_style == PriceStyle::kAria) t.aria = t.sale;

  switch (it.price_style) {
    case PriceStyle::kPdpUsd: {
      // The original price comes before the sale price, and without an original both are the sale
      // price: 1999 and 2999 give 4@dis!USD!29.99!19.99!!!29.99!19.99!.
      const std::string hi = plain_amount(o ? o : p);
      const std::string lo = plain_amount(p);
      t.pdp_prices = "4@dis!USD!" + hi + "!" + lo + "!!!" + hi + "!" + lo + "!";
      break;
    }
    case PriceStyle::kMarkupEur:
    case PriceStyle::kMarkupGbp:
    case PriceStyle::kMarkupCad:
      // Prices in the shop's currency carry their symbol, which the link
      // reader does not take: the card's markup has to give them.
      t.pdp_prices = std::string("4@dis!") + l.iso + "!" + (o ? t.original : t.sale) + "!" + t.sale + "!!!!!";
      break;
    default:
      t.pdp_prices = "4@dis!USD!!!!!!";
      break;
  }
  return t;
}

std::pair<std::string, std::string> expected_prices(const Item& it) {
  const long long p = it.price_cents;
  const long long o = it.original_cents;
  switch (it.price_style) {
    case PriceStyle::kPdpUsd:
      return {"$" + plain_amount(p), o > p ? "$" + plain_amount(o) : ""};
    case PriceStyle::kAria:
      // The discount keeps the commas of the aria text while the original is plain: $1,234.56
      // beside $2000.00.
      return {price_texts(it).aria, o ? "$" + plain_amount(o) : ""};
    case PriceStyle::kBaseline:
      // Taken from the container's text as written, thousands commas included.
      return {"$" + grouped_amount(p, ',', '.'), o > p ? "$" + grouped_amount(o, ',', '.') : ""};
    default: {
      // Grouping and the blank after the token are gone here: a shown "€ 1.234,56" is expected as
      // €1234.56.
      const Layout l = layout_of(it.price_style);
      return {l.parsed_token + plain_amount(p), o ? l.parsed_token + plain_amount(o) : ""};
    }
  }
}

std::string sold_text(const Item& it) {
  const long long n = it.orders;
  switch (it.sold_style) {
    case SoldStyle::kNone:
      return "";
    case SoldStyle::kZeroText:
      return "0 sold";
    case SoldStyle::kPlain:
    case SoldStyle::kCountClass:
      return std::to_string(n) + " sold";
    case SoldStyle::kChinese:
      return "已售 " + std::to_string(n);
    case SoldStyle::kThousands:
      return group_int(n, ',') + " sold";
    case SoldStyle::kPlus:
      return group_int(n / 1000 * 1000, ',') + "+ sold";
    case SoldStyle::kK: {
      // Tenths of a thousand, cut rather than rounded: 2345 gives 23, shown as 2.3K, while 2045
      // gives 20 and is shown as 2K.
      const long long tenths = n / 100;
      std::string num = std::to_string(tenths / 10);
      if (tenths % 10) num += "." + std::to_string(tenths % 10);
      return num + "K sold";
    }
    case SoldStyle::kKPlus:
      return std::to_string(n / 1000) + "K+ sold";
  }
  return "";
}

// Shortened texts lose digits for good, so the expected count is what the text still states: 2345
// orders read as 2000 from "2,000+ sold" and as 2300 from "2.3K sold".
std::string expected_sold(const Item& it) {
  const long long n = it.orders;
  switch (it.sold_style) {
    case SoldStyle::kNone:
      return "";
    case SoldStyle::kZeroText:
      return "0";
    case SoldStyle::kPlus:
    case SoldStyle::kKPlus:
      return std::to_string(n / 1000 * 1000);
    case SoldStyle::kK:
      return std::to_string(n / 100 * 100);
    default:
      return std::to_string(n);
  }
}

ImageUrls image_urls(const Item& it) {
  const std::string base = "//ae01.alicdn.com/kf/" + it.image_hash;
  switch (it.image_style) {
    case ImageStyle::kSized:
      return {base + ".jpg_480x480q75.jpg_.avif", ""};
    case ImageStyle::kTwoSizes:
      return {base + ".jpg_220x220.jpg", base + ".jpg_350x350.jpg"};
    case ImageStyle::kUnsized:
      return {base + ".png", ""};
    case ImageStyle::kMediaHost:
      return {"https://ae-pic-a1.aliexpress-media.com/kf/" + it.image_hash + ".jpg_640x640.jpg_.webp", ""};
    case ImageStyle::kNone:
      break;
  }
  return {"", ""};
}

// Addresses gain their https: and lose a trailing _.avif or _.webp. Of two sizes the larger one is
// expected, 350x350 from the hover picture, although main holds 220x220.
std::string expected_image(const Item& it) {
  const std::string base = "https://ae01.alicdn.com/kf/" + it.image_hash;
  switch (it.image_style) {
    case ImageStyle::kSized:
      return base + ".jpg_480x480q75.jpg";
    case ImageStyle::kTwoSizes:
      return base + ".jpg_350x350.jpg";
    case ImageStyle::kUnsized:
      return base + ".png";
    case ImageStyle::kMediaHost:
      return "https://ae-pic-a1.aliexpress-media.com/kf/" + it.image_hash + ".jpg_640x640.jpg";
    case ImageStyle::kNone:
      break;
  }
  // With no picture of its own, a card's only image is its badge.
  return shows_choice_badge(it) ? std::string("https:") + kChoiceBadgeUrl : "";
}

bool shows_choice_badge(const Item& it) { return it.ship == ShipStyle::kChoiceBadge; }

}  // namespace sg::test::sample
