// The two text tables, the lookup with its fallbacks and placeholders, its
// installation behind the controllers and the configuration service, and the
// widgets that look their texts up again when the language changes.

#include <glibmm/regex.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/i18n/translation_library.h"
#include "core/main/start_up_fakes.h"
#include "core/platform/refresh_regions.h"
#include "core/platform/task.h"
#include "core/service/config_service.h"
#include "core/utils/hi_cache/hi_cache.h"

namespace quelt {
namespace {

class TextTables : public testing::Test {
 protected:
  void SetUp() override { I18n::install(); }
  void TearDown() override { I18n::instance().resetForTesting(); }
};

TEST_F(TextTables, BothTablesHoldTheSameKeys) {
  const auto& lib = TranslationLibrary::instance();
  std::set<std::string> en, zh;
  for (const auto& [k, v] : lib.enUs()) en.insert(k);
  for (const auto& [k, v] : lib.zhCn()) zh.insert(k);
  EXPECT_EQ(en, zh);
  EXPECT_GE(en.size(), 280u);
  EXPECT_EQ(lib.orderOf("en").size(), en.size());  // no key twice in a file
  for (const char* id : {"upgrade_status_upgrading", "upgrade_status_success", "upgrade_status_failed", "orvane",
                         "antminer", "restore_tray", "quit_tray"})
    EXPECT_TRUE(en.count(id)) << id;
  for (const auto& [k, v] : lib.enUs()) EXPECT_FALSE(v.empty()) << k;
}

TEST_F(TextTables, ATableWithARepeatedKeyOrAValueThatIsNoTextIsRefused) {
  EXPECT_THROW(TranslationLibrary::parseTable(R"({"主页": "Home", "主页": "Main"})"), std::runtime_error);
  EXPECT_THROW(TranslationLibrary::parseTable(R"({"主页": 1})"), std::runtime_error);
  EXPECT_THROW(TranslationLibrary::parseTable(R"(["主页"])"), std::runtime_error);
  auto entries = TranslationLibrary::parseTable(R"({"b": "1", "a": "2"})");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "b");  // file order
}

struct LookupCase {
  std::optional<std::string> language;
  std::string key;
  TextParams params;
  std::string expected;
};

TEST_F(TextTables, LookupFallsBackToEnglishThenToTheKeyAndFillsPlaceholders) {
  const LookupCase cases[] = {
      {"zh", "类型", {}, "型号"},
      {"zh", "主页", {}, "主页"},
      {"en", "类型", {}, "Model"},
      {"en", "主页", {}, "Home"},
      {"de", "类型", {}, "Model"},  // a device language of its own: English
      {"de", "restore_tray", {}, "Restore"},
      {"zh", "restore_tray", {}, "恢复"},
      {"en", "编辑", {}, "编辑"},  // in neither table: the key
      {"zh", "编辑", {}, "编辑"},
      {std::nullopt, "类型", {}, "类型"},  // no language yet: the key
      {"en", "分钟", {{"minutes", "5"}}, "5 mins"},
      {"zh", "分钟", {{"minutes", "5"}}, "5 分钟"},
      {"en", "IP段与总计", {{"ipSegment", "127.0.0.1-9"}, {"count", "9"}}, "IP segment: [ 127.0.0.1-9 ] , count[ 9 ]"},
      {"zh", "IP段与总计", {{"ipSegment", "127.0.0.1-9"}, {"count", "9"}}, "IP段: [ 127.0.0.1-9 ] , 总计[ 9 ]"},
      {"en", "已扫描进度", {{"done", "3"}}, "Scanned 3 / @total"},  // a placeholder without a value stays
      {"en", "删除场地后,对应的扫描网段也将会被删除", {}, "The IP segments associated with \nthe farm will also be deleted"},
  };
  for (const auto& c : cases) {
    if (c.language)
      I18n::instance().setLanguage(*c.language);
    else
      I18n::instance().resetForTesting();
    EXPECT_EQ(lookupText(c.key, c.params), c.expected) << c.language.value_or("(none)") << " " << c.key;
  }
}

TEST_F(TextTables, TheConfigurationServiceSwitchesTheTablesAndOneChangeIsOneSignal) {
  blockOn(HiCache::preInit());
  HiCache::getInstance().setString(HiCache::kI18nKey, "zh");
  int signals = 0;
  sigc::connection conn = I18n::instance().signalLanguageChanged().connect([&] { ++signals; });
  ConfigService config;
  blockOn(config.init());
  EXPECT_EQ(lookupText("类型"), "型号");
  EXPECT_EQ(signals, 1);

  config.onLocaleUpdate("zh");  // the same language: nothing to redo
  EXPECT_EQ(signals, 1);
  config.onLocaleUpdate("en");
  EXPECT_EQ(signals, 2);
  EXPECT_EQ(lookupText("类型"), "Model");
  EXPECT_EQ(HiCache::getInstance().get<std::string>(HiCache::kI18nKey), "en");
  conn.disconnect();
  HiCache::getInstance().remove(HiCache::kI18nKey);
}

TEST_F(TextTables, ALanguageChangeRepaintsEveryBoundRegion) {
  I18n::instance().setLanguage("en");
  RefreshRegions a, b;
  int repaintsA = 0, repaintsB = 0;
  a.bind("data_table", [&] { ++repaintsA; });
  b.bind("basic_setting", [&] { ++repaintsB; });
  I18n::instance().setLanguage("zh");
  a.flush();
  b.flush();
  EXPECT_EQ(repaintsA, 1);
  EXPECT_EQ(repaintsB, 1);
}

TEST_F(TextTables, BoundWidgetsLookThemselvesUpAgainAndTheLatestBindingWins) {
  test::ensureGtk();
  I18n::instance().setLanguage("en");
  Gtk::Label label;
  Gtk::Button button;
  Gtk::Entry entry;
  bindLabel(label, "分钟", {{"minutes", "5"}});
  bindButtonLabel(button, "主页");
  bindTooltip(button, "设置");
  bindPlaceholder(entry, "搜索IP");
  bindAccessibleName(entry, "搜索");
  EXPECT_EQ(label.get_text(), "5 mins");
  EXPECT_EQ(button.get_label(), "Home");
  EXPECT_EQ(button.get_tooltip_text(), "Settings");
  EXPECT_EQ(entry.get_placeholder_text(), "Fuzzy IP or Multi-IP");
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(entry.gobj()))), "Search");

  I18n::instance().setLanguage("zh");
  EXPECT_EQ(label.get_text(), "5 分钟");
  EXPECT_EQ(button.get_label(), "主页");
  EXPECT_EQ(button.get_tooltip_text(), "设置");
  EXPECT_EQ(entry.get_placeholder_text(), "搜索IP");

  bindButtonLabel(button, "报告");
  I18n::instance().setLanguage("en");
  EXPECT_EQ(button.get_label(), "Report");

  {
    Gtk::Label gone;
    bindLabel(gone, "主页");
  }
  I18n::instance().setLanguage("zh");  // a destroyed widget's binding is gone with it
  EXPECT_EQ(button.get_label(), "报告");
}

// The keys the screens use that neither table holds (they show as the key),
// and the language choice "中文", a label shown as it stands.
const std::set<std::string> kKeysShownAsThemselves = {"更改", "编辑", "编辑扫描网段", "无IP Segment数据", "中文", "指令为空"};

TEST_F(TextTables, EveryKeyTheSourcesLookUpIsInTheTables) try {
  // Literal keys handed to a lookup: the lookup calls themselves, the
  // widget bindings, the controllers' alert and toast helpers, and tables of
  // field-to-title pairs.
  auto lookups = Glib::Regex::create(
      R"re(\b(?:lookupText|tr|_toast|bindLabel|bindButtonLabel|bindTooltip|bindPlaceholder|bindAccessibleName|_alert)\()re"
      R"re((?:[^,()"]+,\s*)?"([^"]*)"(?:\s*,\s*"([^"]*)")?)re");
  auto titlePairs = Glib::Regex::create(R"re(\{"[A-Za-z_]+",\s*"([^"]*\p{Han}[^"]*)"\})re");
  const auto& table = TranslationLibrary::instance().enUs();
  std::set<std::string> missing;
  int found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(QUELT_SOURCE_DIR) / "src")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The matcher reads UTF-8; a stray byte elsewhere in a file must not hide its keys.
    gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    // The match keeps reading this text while it steps on: it must outlive the match.
    const Glib::ustring text = valid;
    g_free(valid);
    for (const auto& regex : {lookups, titlePairs}) {
      Glib::MatchInfo m;
      regex->match(text, m);
      while (m.matches()) {
        for (int g = 1; g < m.get_match_count(); ++g) {
          const std::string key = m.fetch(g);
          if (key.empty()) continue;
          ++found;
          if (!table.count(key) && !kKeysShownAsThemselves.count(key))
            missing.insert(key + " (" + entry.path().filename().string() + ")");
        }
        m.next();
      }
    }
  }
  EXPECT_GT(found, 10) << "the scan found the lookups";
  EXPECT_TRUE(missing.empty()) << [&] {
    std::string s;
    for (const auto& k : missing) s += k + "\n";
    return s;
  }();
} catch (const Glib::Error& e) {
  FAIL() << e.what();
}

}  // namespace
}  // namespace quelt
