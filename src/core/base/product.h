// The product record that travels from the parser through the filters into the
// database and the CSV: eight text fields, in the order of PRODUCT_FIELDS.
#ifndef SG_CORE_BASE_PRODUCT_H_
#define SG_CORE_BASE_PRODUCT_H_

#include <array>
#include <string>
#include <string_view>

namespace sg::core {

inline constexpr std::array<std::string_view, 8> PRODUCT_FIELDS = {
    "title", "category", "discountPrice", "originalPrice", "sold", "shipping", "link", "image"};

inline constexpr std::array<std::string_view, 8> CSV_HEADERS = {"商品标题", "分类", "折扣价",   "原价",
                                                                "销量",     "运费", "商品链接", "商品主图"};

struct Product {
  std::string title;
  std::string category;
  std::string discountPrice;  // with its currency mark ("$12.90") or empty
  std::string originalPrice;
  std::string sold;      // plain decimal count or empty
  std::string shipping;  // "包邮" or "不包邮"
  std::string link;      // canonical link: the product's identity
  std::string image;     // absolute http(s) URL or empty

  // Field i in PRODUCT_FIELDS order.
  const std::string& field(std::size_t i) const {
    const std::string* fields[] = {&title, &category, &discountPrice, &originalPrice, &sold, &shipping, &link, &image};
    return *fields[i];
  }
  std::string& field(std::size_t i) { return const_cast<std::string&>(static_cast<const Product&>(*this).field(i)); }

  bool operator==(const Product&) const = default;
};

}  // namespace sg::core

#endif  // SG_CORE_BASE_PRODUCT_H_
