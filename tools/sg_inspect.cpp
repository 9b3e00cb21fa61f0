// sg-inspect FILE [URL]: what the page analysis makes of a saved page.
//
// Prints one JSON object: "records" (the product records of the listing
// parser, eight keys each), "pagination" (the pager state, unknown numbers as
// null) and "block" (null, or the evidence of the block detection). A
// maintainer's tool for checking the parser when the marketplace changes its
// markup; not one of the console's options.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/page/anti_bot.h"
#include "core/page/dom.h"
#include "core/page/page_nav.h"
#include "core/base/product.h"
#include "core/page/product_parser.h"

namespace {

using Json = nlohmann::ordered_json;

Json optional_number(const std::optional<long long>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: sg-inspect FILE [URL]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "sg-inspect: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string html = buffer.str();
  const std::string page_url = argc > 2 ? argv[2] : "";

  // One parse for the listing parser and the pager detection, as the crawler does.
  const std::optional<sg::core::dom::Document> doc = sg::core::dom::Document::parse(html);
  Json records = Json::array();
  for (const sg::core::Product& p :
       doc ? sg::core::parse_list_page(*doc, page_url) : std::vector<sg::core::Product>{}) {
    Json record = Json::object();
    for (std::size_t i = 0; i < sg::core::PRODUCT_FIELDS.size(); ++i)
      record[std::string(sg::core::PRODUCT_FIELDS[i])] = p.field(i);
    records.push_back(std::move(record));
  }

  const sg::core::PaginationInfo info = doc ? sg::core::detect_pagination(*doc, page_url) : sg::core::PaginationInfo{};
  Json pagination = {{"has_pager", info.has_pager},
                     {"next_disabled", info.next_disabled},
                     {"current_page", optional_number(info.current_page)},
                     {"total_page", optional_number(info.total_page)}};

  Json block = nullptr;
  if (auto hit = sg::core::detect_block_detail(html, page_url)) {
    block = {{"reason", hit->reason}, {"pattern", hit->pattern}, {"snippet", hit->snippet}, {"source", hit->source}};
  }

  Json out = {{"records", std::move(records)}, {"pagination", std::move(pagination)}, {"block", std::move(block)}};
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}
