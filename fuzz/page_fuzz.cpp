// Fuzzes the page analysis with arbitrary bytes as HTML: the listing parser,
// the pager detection and the block detection must never crash, leak or hang.
// The first line of the input (up to 200 bytes) is used as the page URL, so
// the URL-driven paths (category from the path, page number, URL rules) are
// reached too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/page/anti_bot.h"
#include "core/page/dom.h"
#include "core/page/page_nav.h"
#include "core/page/product_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view url;
  std::size_t eol = input.find('\n');
  if (eol != std::string_view::npos && eol <= 200) {
    url = input.substr(0, eol);
    input.remove_prefix(eol + 1);
  }
  auto records = sg::core::parse_list_page(input, url);
  auto info = sg::core::detect_pagination(input, url);
  auto hit = sg::core::detect_block_detail(input, url);
  if (hit) (void)hit->describe();
  (void)info.describe();
  (void)sg::core::build_page_url(url, 2);
  // The fallback parser's tree must hold up to the same queries.
  if (auto doc = sg::core::dom::Document::parse_with_fallback(input)) {
    (void)sg::core::parse_list_page(*doc, url);
    (void)sg::core::detect_pagination(*doc, url);
  }
  return static_cast<int>(records.size() * 0);
}
