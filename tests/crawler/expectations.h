// What a harvest of the sample store must keep: the catalog's records of the
// pages a crawl read, through the real filter rules, each product once, in the
// order the crawl met them.
#ifndef SG_TESTS_CRAWLER_EXPECTATIONS_H_
#define SG_TESTS_CRAWLER_EXPECTATIONS_H_

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/filters.h"
#include "core/base/product.h"
#include "core/base/utils.h"
#include "sample_store/sample_store.h"

namespace sg::test {

// Accumulates the kept products of page visits, first occurrence wins.
class ExpectedHarvest {
 public:
  explicit ExpectedHarvest(const sample::Catalog& catalog, std::string sort = "orders_desc")
      : catalog_(catalog), sort_(std::move(sort)) {}

  ExpectedHarvest& add_pages(std::string_view key, const std::vector<int>& pages) {
    const sample::Store& store = catalog_.at(key);
    for (int page : pages) {
      for (core::Product p : core::apply_filters(catalog_.expected_page(store, page, sort_)).kept) {
        p.link = core::canonical_link(p.link);
        if (seen_.insert(p.link).second) products_.push_back(std::move(p));
      }
    }
    return *this;
  }

  const std::vector<core::Product>& products() const { return products_; }

 private:
  const sample::Catalog& catalog_;
  std::string sort_;
  std::unordered_set<std::string> seen_;
  std::vector<core::Product> products_;
};

inline std::vector<int> page_range(int first, int last) {
  std::vector<int> pages;
  for (int p = first; p <= last; ++p) pages.push_back(p);
  return pages;
}

}  // namespace sg::test

#endif  // SG_TESTS_CRAWLER_EXPECTATIONS_H_
