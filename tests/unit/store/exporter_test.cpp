#include "core/store/exporter.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "unit/store/store_test_util.h"

namespace sg::core {
namespace {

using test::TempDir;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader = "商品标题,分类,折扣价,原价,销量,运费,商品链接,商品主图\n";

Product product(int i, const std::string& title) {
  const std::string n = std::to_string(i);
  return Product{title,
                 "家居>灯具",
                 "$" + n + ".90",
                 "$" + n + "9.00",
                 n,
                 "不包邮",
                 "https://www.example.com/item/" + n + ".html",
                 "https://img.example.com/" + n + ".jpg"};
}

std::vector<std::filesystem::path> leftovers(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") out.push_back(e.path());
  }
  return out;
}

TEST(EscapeCsvCell, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain 文本", "plain 文本"},
      {"=1+2", "'=1+2"},
      {"+86 123", "'+86 123"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-5", "'-5"},
      {"  -$3.00", "'  -$3.00"},      // the apostrophe goes before the blanks
      {"\u3000\t=x", "'\u3000\t=x"},  // any Unicode white space
      {"=a,b", "\"'=a,b\""},          // the apostrophe inside the quotes
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\r\nb", "\"a\r\nb\""},
      {"1,2", "\"1,2\""},
      {"a-b=c", "a-b=c"},  // only a leading sign counts
      {"'=already", "'=already"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_csv_cell(in), out) << in;
  for (std::string_view h : CSV_HEADERS) EXPECT_EQ(escape_csv_cell(h), h);
}

TEST(ProductToRow, FieldOrder) {
  const Product p{"t", "c", "$1", "$2", "0", "包邮", "https://l", ""};
  EXPECT_EQ(product_to_row(p), (std::array<std::string, 8>{"t", "c", "$1", "$2", "0", "包邮", "https://l", ""}));
}

TEST(WriteCsv, EmptyRunGivesTheHeaderOnly) {
  TempDir dir;
  const auto out = dir / "new/sub/result.csv";
  EXPECT_EQ(write_csv({}, out), 0u);
  EXPECT_EQ(test::read_file(out), kBom + kHeader);
  EXPECT_TRUE(read_csv(out).empty());
}

TEST(WriteCsv, ExactBytesAndReadBackAsWritten) {
  TempDir dir;
  const auto out = dir / "result.csv";
  std::vector<Product> products = {
      product(1, "=cmd|' /C calc'!A0"),
      product(2, "Lamp, \"warm\" white\nsecond line"),
      product(3, " \t@handle"),
      product(4, "+1 gift"),
      product(5, "plain"),
  };
  products[4].originalPrice = "  -12.00";
  products[4].category = "a\r\nb";
  products[4].image = "";
  EXPECT_EQ(write_csv(products, out), 5u);

  const std::string bytes = test::read_file(out);
  ASSERT_TRUE(text::starts_with(bytes, kBom + kHeader));
  EXPECT_NE(bytes.find("\n\"Lamp, \"\"warm\"\" white\nsecond line\",家居>灯具,$2.90,"), std::string::npos);
  EXPECT_NE(bytes.find("\nplain,\"a\r\nb\",$5.90,'  -12.00,5,不包邮,"
                       "https://www.example.com/item/5.html,\n"),
            std::string::npos);
  EXPECT_EQ(bytes.back(), '\n');

  const auto rows = read_csv(out);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      std::string expected = products[r].field(i);
      // The formula guard's apostrophe stays.
      const std::string_view lead = text::lstrip(expected);
      if (!lead.empty() && std::string_view("=+-@").find(lead.front()) != std::string_view::npos) {
        expected = "'" + expected;
      }
      EXPECT_EQ(rows[r].at(std::string(CSV_HEADERS[i])), expected) << r << "/" << i;
    }
  }
  EXPECT_EQ(rows[0].at("商品标题"), "'=cmd|' /C calc'!A0");
  EXPECT_EQ(rows[2].at("商品标题"), "' \t@handle");
}

// A result file read while the run replaces it, over and over (the desktop's
// preview during a harvest): no replace finds the file held by the reader,
// and every read gets one whole version of the file, never an error.
TEST(WriteCsv, ReadersAndTheRunsReplacesNeverStandInEachOthersWay) {
  TempDir dir;
  const auto out = dir / "result.csv";
  auto version = [](int v) {
    std::vector<Product> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(product(i, "v" + std::to_string(v)));
    return rows;
  };
  write_csv(version(0), out);

  constexpr int kVersions = 30;
  std::atomic<bool> writing{true};
  std::string write_error;
  std::thread run([&] {
    try {
      for (int v = 1; v <= kVersions; ++v) write_csv(version(v), out);
    } catch (const std::exception& e) {
      write_error = e.what();
    }
    writing = false;
  });
  int reads = 0;
  while (writing || reads == 0) {
    try {
      const auto rows = read_csv(out);
      if (rows.size() != 200u || rows.front().at("商品标题") != rows.back().at("商品标题")) {
        ADD_FAILURE() << "read " << reads << " found a partial file: " << rows.size() << " rows";
        break;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "read " << reads << ": " << e.what();
      break;
    }
    ++reads;
    // The preview reads again when the file changes, not in a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.join();
  EXPECT_EQ(write_error, "");
  EXPECT_EQ(read_csv(out).front().at("商品标题"), "v" + std::to_string(kVersions));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// File modes and symbolic links are POSIX matters.
#ifndef _WIN32
TEST(WriteCsv, ReplacesTheWholeFileKeepingItsMode) {
  TempDir dir;
  const auto out = dir / "result.csv";
  std::vector<Product> many;
  for (int i = 0; i < 50; ++i) many.push_back(product(i, "old"));
  write_csv(many, out);
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);

  write_csv({product(7, "new")}, out);
  const auto rows = read_csv(out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("商品标题"), "new");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WriteCsv, AResultPathThatIsALinkStaysALinkAndItsTargetGetsTheContent) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "kept");
  write_csv({product(1, "old")}, dir / "kept" / "real.csv");
  fs::create_directories(dir / "data");
  // A relative link, and a link to that link.
  fs::create_symlink("../kept/real.csv", dir / "data" / "result.csv");
  fs::create_symlink("result.csv", dir / "data" / "latest.csv");

  for (const char* name : {"result.csv", "latest.csv"}) {
    write_csv({product(2, name)}, dir / "data" / name);
    EXPECT_TRUE(fs::is_symlink(dir / "data" / "result.csv"));
    EXPECT_EQ(fs::read_symlink(dir / "data" / "result.csv"), "../kept/real.csv");
    EXPECT_TRUE(fs::is_symlink(dir / "data" / "latest.csv"));
    const auto rows = read_csv(dir / "kept" / "real.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("商品标题"), name);
  }
  EXPECT_TRUE(leftovers(dir / "kept").empty());
  EXPECT_TRUE(leftovers(dir / "data").empty());

  // A link whose file is not there yet: the file is made where it points.
  fs::create_symlink(dir / "kept" / "new" / "later.csv", dir / "data" / "dangling.csv");
  write_csv({product(3, "later")}, dir / "data" / "dangling.csv");
  EXPECT_TRUE(fs::is_symlink(dir / "data" / "dangling.csv"));
  EXPECT_EQ(read_csv(dir / "kept" / "new" / "later.csv").size(), 1u);

  // A loop of links names no file at all.
  fs::create_symlink("loop_b.csv", dir / "data" / "loop_a.csv");
  fs::create_symlink("loop_a.csv", dir / "data" / "loop_b.csv");
  EXPECT_THROW(write_csv({}, dir / "data" / "loop_a.csv"), fs::filesystem_error);
  EXPECT_TRUE(fs::is_symlink(dir / "data" / "loop_a.csv"));
}

#endif  // _WIN32

TEST(WriteCsv, FailureReachesTheCallerAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto taken = dir / "result.csv";
  std::filesystem::create_directory(taken);  // a folder where the file should go
  EXPECT_THROW(write_csv({product(1, "x")}, taken), std::filesystem::filesystem_error);
  EXPECT_TRUE(leftovers(dir.path()).empty());

  test::write_file(dir / "file", "x");
  EXPECT_THROW(write_csv({}, dir / "file/sub/result.csv"), std::filesystem::filesystem_error);
}

TEST(ReadCsv, MissingFileBadBytesAndForeignFiles) {
  TempDir dir;
  EXPECT_TRUE(read_csv(dir / "absent.csv").empty());

  test::write_file(dir / "gbk.csv", "\xC9\xCC\xC6\xB7,x\n1,2\n");
  EXPECT_THROW(read_csv(dir / "gbk.csv"), text::DecodeError);

  // As a spreadsheet saves it: no BOM, CR LF, a blank line, a short row, a
  // long row, text after a closing quote.
  test::write_file(dir / "saved.csv",
                   "a,b,c\r\n"
                   "1,\"x\r\ny\",3\r\n"
                   "\r\n"
                   "4,5\r\n"
                   "6,7,8,9\r\n"
                   "\"q\"z,\"\"\"\",\r\n");
  const auto rows = read_csv(dir / "saved.csv");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (CsvRow{{"a", "1"}, {"b", "x\r\ny"}, {"c", "3"}}));
  EXPECT_EQ(rows[1], (CsvRow{{"a", "4"}, {"b", "5"}, {"c", ""}}));
  EXPECT_EQ(rows[2], (CsvRow{{"a", "6"}, {"b", "7"}, {"c", "8"}}));
  EXPECT_EQ(rows[3], (CsvRow{{"a", "qz"}, {"b", "\""}, {"c", ""}}));
}

TEST(CsvReader, RowsOneAtATimeWhateverTheReadSize) {
  // Every kind of boundary (inside a character, between the quotes of "",
  // between "\r" and "\n", inside the byte-order mark) falls at some chunk
  // edge for one of these read sizes.
  const std::string bytes = kBom +
                            "a,b\r\n"
                            "汽车,\"say \"\"hi\"\"\r\nnext\"\r\n"
                            "\r\n"
                            "\"q\"z,\"\"\"\"\r"
                            "only\n"
                            "1,2,3\n"
                            "\"open";
  const std::vector<CsvRow> want = {{{"a", "汽车"}, {"b", "say \"hi\"\r\nnext"}},
                                    {{"a", "qz"}, {"b", "\""}},
                                    {{"a", "only"}, {"b", ""}},
                                    {{"a", "1"}, {"b", "2"}},
                                    {{"a", "open"}, {"b", ""}}};
  for (std::size_t chunk = 1; chunk <= 9; ++chunk) {
    std::istringstream in(bytes);
    CsvReader reader(in, "text", chunk);
    EXPECT_EQ(reader.header(), (std::vector<std::string>{"a", "b"})) << chunk;
    std::vector<CsvRow> got;
    while (auto row = reader.next()) got.push_back(std::move(*row));
    EXPECT_EQ(got, want) << chunk;
  }

  TempDir dir;
  test::write_file(dir / "r.csv", bytes);
  EXPECT_EQ(read_csv(dir / "r.csv"), want);
  test::write_file(dir / "bom.csv", kBom);
  EXPECT_TRUE(CsvReader(dir / "bom.csv").header().empty());
  EXPECT_FALSE(CsvReader(dir / "absent.csv").next());
}

TEST(CsvReader, HeadReadsOnlyTheRowsAsked) {
  // Bad bytes far into the file: reading it all fails, with their position;
  // the first rows come without reaching them.
  TempDir dir;
  std::string bytes = kHeader;
  for (int i = 0; i < 5000; ++i)
    bytes += "t" + std::to_string(i) + ",c,$1,$2,0,包邮,https://l/" + std::to_string(i) + ",\n";
  const std::size_t bad_at = bytes.size() + 2;
  bytes += "t,\xC9\xCC,x\n";
  test::write_file(dir / "r.csv", bytes);

  const auto head = read_csv_head(dir / "r.csv", 3);
  ASSERT_EQ(head.size(), 3u);
  EXPECT_EQ(head[2].at("商品标题"), "t2");
  EXPECT_EQ(head[2].at("商品链接"), "https://l/2");
  EXPECT_EQ(read_csv_head(dir / "r.csv", 0).size(), 0u);
  try {
    read_csv(dir / "r.csv");
    ADD_FAILURE() << "bad bytes read";
  } catch (const text::DecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("byte 0xc9 in position " + std::to_string(bad_at)), std::string::npos)
        << e.what();
  }
}

// A process killed without warning (SIGKILL), made with fork.
#ifndef _WIN32
// Runs write_csv in a child process and kills it with SIGKILL after `delay`
// (never when the delay is negative). Returns true when it was killed.
bool write_in_child(const std::vector<Product>& products, const std::filesystem::path& out,
                    std::chrono::microseconds delay) {
  const pid_t child = fork();
  if (child == 0) {
    write_csv(products, out);
    _exit(0);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

TEST(WriteCsv, KilledMidWriteLeavesTheOldOrTheNewFileWhole) {
  TempDir dir;
  const auto out = dir / "result.csv";
  std::vector<Product> old_products;
  for (int i = 0; i < 100; ++i) old_products.push_back(product(i, "old"));
  std::vector<Product> new_products;
  for (int i = 0; i < 60000; ++i) {
    new_products.push_back(product(i, "new, \"quoted\" " + std::string(120, 'x')));
  }
  write_csv(old_products, dir / "old.csv");
  write_csv(new_products, dir / "new.csv");
  const std::string old_bytes = test::read_file(dir / "old.csv");
  const std::string new_bytes = test::read_file(dir / "new.csv");

  // How long a whole write takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(write_in_child(new_products, out, std::chrono::microseconds(-1)));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(test::read_file(out), new_bytes);

  int killed_mid_write = 0;
  const int trials = 12;
  for (int k = 0; k < trials; ++k) {
    test::write_file(out, old_bytes);
    const bool killed = write_in_child(new_products, out, full * (k + 1) / (trials + 1));
    const std::string now = test::read_file(out);
    ASSERT_TRUE(now == old_bytes || now == new_bytes) << "trial " << k << ": a file of " << now.size() << " bytes";
    auto temps = leftovers(dir.path());
    if (killed && !temps.empty()) ++killed_mid_write;
    for (const auto& t : temps) std::filesystem::remove(t);
  }
  // Some kills must have landed inside the write for the test to mean anything.
  EXPECT_GE(killed_mid_write, 1);
}

#endif  // _WIN32

}  // namespace
}  // namespace sg::core
