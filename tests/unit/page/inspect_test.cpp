// sg-inspect, the maintainer's tool, run as a program on saved pages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/product.h"
#include "support/files.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string kTool = SG_BINARY_DIR "/bin/sg-inspect";

// The command goes through a shell, so the caller must quote arguments itself. Standard error is
// merged into the returned text. If popen fails, *status is left as the caller set it; a child
// that did not exit normally, for example one killed by a signal, gives -1.
std::string run(const std::string& args, int* status) {
  std::string out;
  FILE* pipe = popen((kTool + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int rc = pclose(pipe);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

using sg::test::read_file;

TEST(SgInspect, PrintsTheRecordsPagerAndBlockOfASavedPage) {
  const fs::path dir = fs::path(SG_FIXTURES_DIR) / "pages";
  int status = -1;
  // The URL is in single quotes because the shell would otherwise read its question mark as a file
  // name pattern.
  std::string out = run((dir / "store_listing.html").string() +
                            " 'https://www.aliexpress.com/store/1101/pages/all-items.html?shop_sortType=orders_desc'",
                        &status);
  ASSERT_EQ(status, 0) << out;
  Json got = Json::parse(out);
  EXPECT_EQ(got, Json::parse(read_file(dir / "store_listing.expected.json")));
  // Keys in their fixed order.
  std::string keys;
  for (const auto& [key, value] : got.items()) keys += key + " ";
  EXPECT_EQ(keys, "records pagination block ");
  ASSERT_FALSE(got["records"].empty());
  std::size_t i = 0;
  for (const auto& [key, value] : got["records"][0].items()) EXPECT_EQ(key, sg::core::PRODUCT_FIELDS[i++]);
}

TEST(SgInspect, BlockedPageAndUnknownNumbers) {
  fs::path file = fs::temp_directory_path() / "sg_inspect_blocked.html";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it. The 3000 letters make the page long, and it must still count as
  // blocked.
  std::ofstream(file) << "<html><body><p>请完成验证 " << std::string(3000, 'x') << "</p></body></html>";
  int status = -1;
  // Since run() mixes in standard error, a stray warning from the tool would make this parse
  // throw.
  Json got = Json::parse(run(file.string(), &status));
  fs::remove(file);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got["records"], Json::array());
  // Unknown page numbers must appear as null, neither left out nor written as 0.
  EXPECT_EQ(got["pagination"].dump(),
            R"({"has_pager":false,"next_disabled":false,"current_page":null,"total_page":null})");
  EXPECT_EQ(got["block"]["reason"], "中文验证页");
  EXPECT_EQ(got["block"]["source"], "正文强信号");
  EXPECT_EQ(got["block"]["pattern"], "请输入验证码|请完成验证|滑动验证|安全验证|拼图验证");
}

TEST(SgInspect, UsageAndUnreadableFile) {
  int status = -1;
  EXPECT_NE(run("", &status).find("usage: sg-inspect FILE [URL]"), std::string::npos);
  EXPECT_EQ(status, 2);
  run("/nonexistent/page.html", &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
