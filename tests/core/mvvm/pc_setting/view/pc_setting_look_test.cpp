// The settings page's looks: the General tab's theme and language choices
// reach the theme facility and the text tables of the running program, and
// each sheet opens with the keyboard in its first field. (The pictures of
// every tab and sheet come from bench_ui_settings --screenshots.)

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/controller/schedule_form_model.h"
#include "core/mvvm/pc_setting/view/setting_page_env.h"
#include "core/mvvm/pc_setting/widgets/basic_setting.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/login_credentials_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/place_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/pool_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/scan_ip_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/schedule_sheet_page.h"
#include "core/service/config_service.h"
#include "core/style/app_theme.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using test::SettingPageEnv;
using test::settle;

// Combos are set by position while the tests know the stored values, so this matches the first
// half of each value and label pair. A value that is not offered gives -1, which GTK combo boxes
// take as no selection.
int indexOf(const ChoiceCombo& combo, const std::string& value) {
  const auto& items = combo.items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].first == value) return static_cast<int>(i);
  return -1;
}

// The row's first text is its title. A row without texts gives an empty string, so the comparison
// fails in the test instead of front() being called on an empty vector.
std::string categoryText(PcSettingPage& page, int index) {
  std::vector<std::string> texts;
  SettingPageEnv::texts(page.categoryRow(index), texts);
  return texts.empty() ? std::string() : texts.front();
}

class SettingLook : public testing::Test, protected test::GtkUp {
 protected:
  void SetUp() override {
    // As the program's start installs them, before the services start.
    ThemeController::installConfigHooks();
    // The theme controller is one instance for the whole process, so what an earlier test left is
    // dropped before it starts in light mode; the first theme check relies on that.
    ThemeController::instance().resetForTesting();
    ThemeController::instance().start(ThemeMode::light);
  }
  void TearDown() override {
    // The reader is global and would outlive the test that put its own lambda there.
    ConfigService::setDeviceLanguageReader(nullptr);
    ThemeController::instance().resetForTesting();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the theme is reset while
  // the page environment still exists.
  SettingPageEnv env;
};

TEST_F(SettingLook, TheThemeAndLanguageChoicesReachTheRunningProgram) {
  auto& page = env.build();
  auto& general = *dynamic_cast<BasicSetting*>(page.tab(0));
  ASSERT_FALSE(ThemeController::instance().isDark());

  general.themeCombo().set_active(indexOf(general.themeCombo(), "Dark"));
  settle();
  EXPECT_TRUE(ThemeController::instance().isDark()) << "the window turns dark at once";
  // The running look and the saved mode are separate values, and either could change without the
  // other.
  EXPECT_EQ(ThemeController::savedMode(), ThemeMode::dark) << "and starts dark next time";
  EXPECT_EQ(general.themeCombo().value(), "Dark");
  general.themeCombo().set_active(indexOf(general.themeCombo(), "Light"));
  settle();
  EXPECT_FALSE(ThemeController::instance().isDark());

  general.languageCombo().set_active(indexOf(general.languageCombo(), "zh"));
  settle();
  EXPECT_EQ(categoryText(page, 0), "基础设置") << "the category list follows at once";
  EXPECT_EQ(HiCache::getInstance().get<std::string>(HiCache::kI18nKey), "zh");
  EXPECT_EQ(general.languageCombo().value(), "zh");

  // "System" follows the device's locale and forgets the stored choice.
  ConfigService::setDeviceLanguageReader([] { return std::string("en_GB.UTF-8"); });
  // The reader is replaced before this choice, so the result does not depend on the locale of the
  // machine running the test: en_GB.UTF-8 has to lead from Chinese back to "General".
  general.languageCombo().set_active(indexOf(general.languageCombo(), "system"));
  settle();
  EXPECT_EQ(categoryText(page, 0), "General");
  // The key is gone rather than set to "system"; the combo still has to show "system" when nothing
  // is stored.
  EXPECT_FALSE(HiCache::getInstance().get<std::string>(HiCache::kI18nKey));
  EXPECT_EQ(general.languageCombo().value(), "system");
  test::awaitFrames();
  settle();
  EXPECT_NE(std::find(env.fleet->calls.begin(), env.fleet->calls.end(), "bumpGridForLocale"),
            env.fleet->calls.end())
      << "the grid's column titles are rebuilt after the next frame";
}

TEST_F(SettingLook, EachSheetOpensWithTheKeyboardInItsFirstFieldAndEscapeClosesIt) {
  env.addPlace("North", true);
  PoolModel preset;
  preset.id = "p";
  preset.name = "Main";
  env.service().addPool(preset);
  env.build();
  auto& c = env.controller();
  test::activate(env.window.window());
  auto focused = [&] { return env.window.window().get_focus(); };
  // Both steps are functions because the sheet's widgets do not exist until open has run; first is
  // called after that.
  struct Case {
    const char* sheet;
    std::function<void()> open;
    std::function<Gtk::Widget*()> first;
  };
  // A new preset starts in field 0, an edited one in field 1, so the two ways of opening the pool
  // sheet are separate cases.
  const Case cases[] = {
      {"place", [&] { c.places.openPlaceSheet(); },
       [&] { return &env.topLayer<PlaceSettingsSheetPage>()->nameField().input(); }},
      {"new preset", [&] { c.pools.openPoolSheet(); },
       [&] { return &env.topLayer<PoolSettingsSheetPage>()->field(0).input(); }},
      {"edited preset", [&] { c.pools.openPoolSheet(preset); },
       [&] { return &env.topLayer<PoolSettingsSheetPage>()->field(1).input(); }},
      {"login", [&] { c.logins.openLoginCredentialsSheet(); },
       [&] { return &env.topLayer<LoginCredentialsSettingsSheetPage>()->usernameField().input(); }},
      {"segment", [&] { c.segments.openAddSegmentSheet(); },
       [&] { return &env.topLayer<ScanIpSettingsSheetPage>()->segmentField().input(); }},
      {"schedule",
       [&] {
         // The form model is put in place before the sheet opens. Opening it directly passes by
         // the conditions that the tab's own button checks, such as the automatic scan being on.
         c.schedules.scheduleForm = std::make_unique<ScheduleFormModel>(c.shownPlace(), c.segments.shownSegments());
         c._openSheet(SettingSheet::schedule);
       },
       [&] { return &env.topLayer<ScheduleSheetPage>()->countField().input(); }},
  };
  for (const auto& k : cases) {
    k.open();
    settle();
    Gtk::Widget* first = k.first();
    // The segment field takes it 300 ms after the sheet's first frame.
    EXPECT_TRUE(test::waitUntil([&] { return focused() == first; }, 3s)) << k.sheet;
    // A second pass catches anything that takes the focus away after it first arrived.
    settle();
    EXPECT_EQ(focused(), first) << k.sheet << ": and keeps it";
    // Escape does what the close button does.
    test::pressKey(*first, GDK_KEY_Escape);
    // The stack has to be empty before the next case opens its sheet, or topLayer would be
    // searching among leftovers.
    EXPECT_TRUE(test::waitUntil([&] { return env.window.stack.openLayers().empty(); })) << k.sheet;
    settle();
  }

  // As the segment sheet's close button: what was typed is gone half a second later.
  c.segments.openAddSegmentSheet();
  settle();
  auto* sheet = env.topLayer<ScanIpSettingsSheetPage>();
  ASSERT_NE(sheet, nullptr);
  sheet->segmentField().entry()->set_text("127.0.0.1");
  test::pressKey(sheet->segmentField().input(), GDK_KEY_Escape);
  // The text is read from the controller, which outlives the sheet, since the entry may be gone
  // with it by now.
  EXPECT_TRUE(test::waitUntil([&] { return c.segments.segmentController.text().empty(); }, 3s));
}

}  // namespace
}  // namespace quelt
