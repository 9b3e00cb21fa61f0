// The table of settings: its defaults are HarvestConfig's, its file keys are
// config.yaml's in the template's order, and each entry reads and writes its
// own field.
#include "core/base/settings.h"

#include <gtest/gtest.h>

#include "core/base/config_loader.h"
#include "core/base/yaml_io.h"

namespace sg::core {
namespace {

TEST(Settings, DefaultsAndOrderAreThoseOfTheFieldsAndTheTemplate) {
  // repr() keeps the key order: sections and keys as the template has them.
  EXPECT_EQ(parse_yaml(TEMPLATE_TEXT).repr(), default_config().repr());
  int options = 0;
  for (const Setting& s : settings_table()) {
    SCOPED_TRACE(std::string(s.name));
    EXPECT_EQ(find_setting(s.name), &s);
    options += s.has_option();
    // Written back, the default changes nothing.
    HarvestConfig c;
    EXPECT_TRUE(s.set(c, s.default_value));
    EXPECT_EQ(s.get(c), s.default_value);
  }
  EXPECT_EQ(harvest_fields().size(), 30u);
  EXPECT_EQ(options, 24);  // with --login, --check and -v, the console's 27
  EXPECT_EQ(find_setting("stop_flag"), nullptr);
}

TEST(Settings, EachEntryWritesItsOwnFieldAndRefusesOtherKinds) {
  HarvestConfig c;
  EXPECT_TRUE(find_setting("max_pages")->set(c, 50));
  EXPECT_TRUE(find_setting("nav_mode")->set(c, "click"));
  EXPECT_TRUE(find_setting("on_block")->set(c, "wait"));
  EXPECT_TRUE(find_setting("delay")->set(c, ConfigValue::list({1.0, 4.0})));
  EXPECT_TRUE(find_setting("category_blacklist")->set(c, ConfigValue::list({"a>b", 3})));
  EXPECT_EQ(c.max_pages, 50);
  EXPECT_EQ(c.nav_mode, NavMode::kClick);
  EXPECT_EQ(c.on_block, BlockPolicy::kWait);
  EXPECT_EQ(c.delay, (std::pair<double, double>{1, 4}));
  EXPECT_EQ(c.category_blacklist, std::vector<std::string>{"a>b"});
  EXPECT_EQ(find_setting("on_block")->get(c), ConfigValue("wait"));

  struct Refused {
    const char* name;
    ConfigValue value;
  };
  const Refused refused[] = {
      {"max_pages", 30.5},
      {"max_pages", "30"},
      {"max_pages", 1e12},
      {"headless", 1},
      {"nav_mode", "Click"},
      {"on_block", true},
      {"delay", ConfigValue::list({1.0})},
      {"stores_file", 5},
  };
  for (const Refused& r : refused) {
    HarvestConfig before;
    HarvestConfig after;
    EXPECT_FALSE(find_setting(r.name)->set(after, r.value)) << r.name << " " << r.value.repr();
    EXPECT_EQ(find_setting(r.name)->get(after), find_setting(r.name)->get(before)) << r.name;
  }

  // No value clears the browser path: the usual places are searched.
  c.chrome_path = "/c";
  EXPECT_TRUE(find_setting("chrome_path")->set(c, ConfigValue()));
  EXPECT_FALSE(c.chrome_path.has_value());
}

TEST(Settings, DelayTextSplitsAtTheFirstSeparatorFound) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V parts;
  };
  const Case cases[] = {
      {"2-5", {"2", "5"}}, {" 2~5 ", {"2", "5"}},   {"2，5", {"2", "5"}}, {"2 5", {"2", "5"}},   {"3", {"3"}},
      {"-3", {"3"}},       {"1-2~3", {"1", "2~3"}}, {"", {""}},           {"1, 2", {"1", " 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_delay_text(c.text), c.parts) << c.text;
}

}  // namespace
}  // namespace sg::core
