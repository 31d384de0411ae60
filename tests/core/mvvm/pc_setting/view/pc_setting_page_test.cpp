// The settings page under Xvfb, over the real controller and services: the
// category list and the tab it shows, repaints that write nothing, the
// interval drop-down while the automatic scan runs, messages under the
// fields, password masks, a cancelled delete, and the outside-tap rules of
// the sheets.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/db/scan_ip_dao.h"
#include "core/i18n/i18n.h"
#include "core/mvvm/pc_setting/view/setting_page_env.h"
#include "core/mvvm/pc_setting/widgets/basic_setting.h"
#include "core/mvvm/pc_setting/widgets/login_credentials_setting.h"
#include "core/mvvm/pc_setting/widgets/pool_setting.h"
#include "core/mvvm/pc_setting/controller/schedule_form_model.h"
#include "core/mvvm/pc_setting/widgets/scan_ip_setting.h"
#include "core/mvvm/pc_setting/widgets/schedule_setting.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/schedule_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/time_picker.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/trigger_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/warning_setting.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/login_credentials_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/pool_settings_sheet_page.h"
#include "core/mvvm/pc_setting/widgets/sheet_page/scan_ip_settings_sheet_page.h"
#include "core/platform/operator_notices.h"
#include "core/shell/operator_notice_alerts.h"
#include "core/utils/parse_ip_utils.h"
#include "support/log_capture.h"

namespace quelt {
namespace {

using test::SettingPageEnv;
using test::settle;

// The highlight is a style class on the row, so the test can read it without looking at pixels.
bool highlighted(PcSettingPage& page, int index) {
  return page.categoryRow(index)->get_style_context()->has_class("quelt-selected");
}

// Returns the collected texts as a value for use inside expressions. Callers rely on their order:
// a dialog's title comes first and its message second.
std::vector<std::string> textsOf(Gtk::Widget* w) {
  std::vector<std::string> out;
  SettingPageEnv::texts(w, out);
  return out;
}

// Base classes are constructed before members, so GtkUp has done its work before env is built, and
// a new env is made for each test.
class SettingPage : public testing::Test, protected test::GtkUp {
 protected:
  SettingPageEnv env;
};

TEST_F(SettingPage, TheHighlightAndTheTabFollowTheCategoryAndTabsAreBuiltWhenFirstShown) {
  auto& page = env.build();
  EXPECT_TRUE(highlighted(page, 0));
  EXPECT_NE(page.tab(0), nullptr);
  // The loop starts at 1 because tab 0 is the one shown on opening and therefore already exists.
  for (int i = 1; i < PcSettingPage::kTabCount; ++i)
    EXPECT_EQ(page.tab(i), nullptr) << "tab " << i << " not shown yet";

  // A press on an entry.
  env.showTab<PoolSetting>(3);
  EXPECT_EQ(env.controller().selectedCategoryIndex, 3);
  EXPECT_EQ(page.tabView().get_visible_child_name(), "tab3");
  // Checking all the rows, not just row 3, also proves that the old highlight on row 0 was taken
  // away.
  for (int i = 0; i < PcSettingPage::kTabCount; ++i) EXPECT_EQ(highlighted(page, i), i == 3) << i;
  EXPECT_EQ(page.tab(1), nullptr) << "passing by builds nothing";

  // Enter on an entry the keyboard reached.
  test::activate(env.window.window());
  page.categoryRow(5)->grab_focus();
  test::pressKey(*page.categoryRow(5), GDK_KEY_Return);
  // The wait's result is not looked at; if it times out, the highlight checks below fail.
  test::waitUntil([&] { return env.controller().selectedCategoryIndex == 5; });
  settle();
  EXPECT_TRUE(highlighted(page, 5));
  EXPECT_FALSE(highlighted(page, 3));
  EXPECT_EQ(page.tabView().get_visible_child_name(), "tab5");

  // The controller moves on its own (the fleet page asking for the presets).
  spawn(env.controller().onCategoryTap(3));
  settle();
  EXPECT_TRUE(highlighted(page, 3));
  EXPECT_EQ(page.tabView().get_visible_child_name(), "tab3");
}

TEST_F(SettingPage, AControllerThatChoseATabBeforeThePageWasBuiltIsShownAtThatTabAndStays) {
  // As the fleet controller does when it finds no pool preset.
  auto early = std::make_shared<PcSettingController>();
  // Registered before the page is built, so that the page finds this controller.
  Registry::instance().putIfAbsent(early);
  // Initialisation has to be over before a category is chosen. The small coroutine awaits the
  // completion so that blockOn has a Task to run.
  blockOn([](Completion<void> c) -> Task<void> { co_await c; }(early->initDone()));
  blockOn(early->onCategoryTap(3));
  {
    auto& page = env.build();
    EXPECT_EQ(&page.controller(), early.get()) << "the registered controller is used";
    EXPECT_TRUE(highlighted(page, 3));
    EXPECT_EQ(page.tabView().get_visible_child_name(), "tab3");
    EXPECT_NE(page.tab(3), nullptr);
    // Taking the page off the stack and clearing the environment's own pointer ends the page's use
    // here, so the registry can be checked after it.
    env.window.stack.setBasePage(nullptr);
    env.page = nullptr;
    settle();
  }
  EXPECT_EQ(Registry::instance().tryFind<PcSettingController>(), early)
      << "a page removes only what it registered";
}

TEST_F(SettingPage, ARepaintShowsTheValuesButWritesNothing) {
  auto& page = env.build();
  auto& general = *dynamic_cast<BasicSetting*>(page.tab(0));
  auto& c = env.controller();
  auto& cache = HiCache::getInstance();
  // The stored values are remembered instead of written out as literals, so the later comparison
  // holds whatever the defaults are.
  const auto storedClose = cache.get<std::int64_t>(HiCache::kCloseActionKey);
  const auto storedUnit = cache.get<std::int64_t>(HiCache::kTempUnitKey);
  const auto storedTypes = cache.getStringList(HiCache::kScanMachineTypeKey);
  const auto storedInterval = cache.get<std::int64_t>("autoScanIntervalKey");

  // Values that differ from what is stored, as another part of the program
  // may hold them for a moment; the repaint must show them, not store them.
  c.basic.closeAction = 1;
  c.basic.tempUnit = 2;
  c.basic.themeModeName = "Dark";
  c.basic.scanMachineTypes = {"antminer"};
  env.service().autoScanSelectedValue = 30;
  env.service().threadCountSelectedValue = 100;
  env.service().scanConnectTimeoutSelectedValue = 3000;
  env.service().enableScanLoop.set(true);
  // Capturing starts after the values are set, so that what is logged from here on belongs to the
  // repaint.
  test::LogCapture log;
  c.regions.update({settingRegion::basic});
  settle();

  EXPECT_EQ(general.closeActionCombo().value(), "1");
  EXPECT_EQ(general.tempUnitCombo().value(), "2");
  EXPECT_EQ(general.themeCombo().value(), "Dark");
  EXPECT_EQ(general.intervalCombo().get_active_text(), "30");
  EXPECT_EQ(general.threadCombo().get_active_text(), "100");
  // The timeout is held in milliseconds and shown in seconds: 3000 reads as "3s".
  EXPECT_EQ(general.timeoutCombo().get_active_text(), "3s");
  EXPECT_TRUE(general.autoScanSwitch().get_active());
  // The list holds just "antminer", the type of chip 1, so chip 0 has to go off and chip 1 has to
  // be on.
  EXPECT_FALSE(general.scanChip(0).get_active());
  EXPECT_TRUE(general.scanChip(1).get_active());

  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kCloseActionKey), storedClose);
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kTempUnitKey), storedUnit);
  EXPECT_EQ(cache.getStringList(HiCache::kScanMachineTypeKey), storedTypes);
  EXPECT_EQ(cache.get<std::int64_t>("autoScanIntervalKey"), storedInterval);
  // The repaint turned the automatic scan switch on; had its handler run as for a click,
  // "startScanTimer" would be recorded here. front() is evaluated only when the check fails, and
  // then the list is not empty.
  EXPECT_TRUE(env.fleet->calls.empty()) << env.fleet->calls.front();
  // A handler that ran but stored the same value would leave the cache as it was, so the log is
  // checked as well.
  EXPECT_TRUE(log.startingWith("自动扫描配置").empty());
  EXPECT_TRUE(log.startingWith("默认扫描").empty());

  // A drop-down opened and closed without a choice calls nothing either.
  test::activate(env.window.window());
  general.closeActionCombo().popup();
  settle();
  general.closeActionCombo().popdown();
  settle();
  // The popup was opened and closed while the shown value 1 came from the controller, so a handler
  // running on close would have changed the cache or confirmed a choice nobody made.
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kCloseActionKey), storedClose);

  // The switches of a table's rows: a repaint that turns one off writes nothing.
  const Place site = env.addPlace("North", true);
  env.service().addNetworkSegment(site, "127.0.0.1-9", std::string("row"));
  auto& segments = env.showTab<ScanIPSetting>(2);
  ASSERT_EQ(segments.table().rowCount(), 1);
  EXPECT_TRUE(segments.enableSwitch(0).get_active());
  // The segment is switched off through the service, so the row's switch still shows the old state
  // until the repaint below.
  env.service().enableSegment("127.0.0.1-9", false, std::string());
  // Lines logged while the tab was opened and the segment changed are dropped, leaving those of
  // the repaint.
  log.clear();
  c.regions.update({settingRegion::scanIp});
  settle();
  EXPECT_FALSE(segments.enableSwitch(0).get_active());
  EXPECT_TRUE(log.startingWith("点击了IP是否启用的开关").empty());

  // While the operator's own choice does write.
  general.closeActionCombo().set_active(0);
  // The combo showed 1, so entry 0 is a real change. Without this check the ones above would also
  // pass if the handlers were never connected.
  EXPECT_EQ(cache.get<std::int64_t>(HiCache::kCloseActionKey), 0);
}

TEST_F(SettingPage, TheIntervalCannotBeChosenWhileTheAutomaticScanIsOn) {
  auto& page = env.build();
  auto& general = *dynamic_cast<BasicSetting*>(page.tab(0));
  ASSERT_FALSE(general.autoScanSwitch().get_active());
  EXPECT_TRUE(general.intervalCombo().get_sensitive());

  // The switch turns at the end of its short animation.
  test::clickCentre(general.autoScanSwitch());
  // The wait is on the service's flag, since the click itself returns before the switch has
  // turned.
  test::waitUntil([&] { return env.service().enableScanLoop.get(); });
  settle();
  EXPECT_TRUE(env.service().enableScanLoop.get());
  // The whole list is compared, so a timer started twice by one click would fail too.
  EXPECT_EQ(env.fleet->calls, std::vector<std::string>{"startScanTimer"});
  EXPECT_FALSE(general.intervalCombo().get_sensitive());
  EXPECT_EQ(general.intervalCombo().get_active_text(), "5") << "still shows the interval";
  // The tooltip names the present state, not what a click would do: "Enable" while on, "Disable"
  // while off.
  EXPECT_EQ(general.autoScanSwitch().get_tooltip_text(), "Enable");

  test::clickCentre(general.autoScanSwitch());
  test::waitUntil([&] { return !env.service().enableScanLoop.get(); });
  settle();
  EXPECT_TRUE(general.intervalCombo().get_sensitive());
  EXPECT_EQ(general.autoScanSwitch().get_tooltip_text(), "Disable");
  EXPECT_EQ(env.fleet->calls.back(), "stopScanTimer");
}

TEST_F(SettingPage, TheGeneralTabReadsTimeOutsInSecondsAndShowsTheMonitorRowOnlyWhileALogRuns) {
  auto& page = env.build();
  auto& general = *dynamic_cast<BasicSetting*>(page.tab(0));
  std::vector<std::string> timeouts;
  // The items are pairs of stored value and shown label; only the label is compared here.
  for (const auto& [value, label] : general.timeoutCombo().items()) timeouts.push_back(label);
  EXPECT_EQ(timeouts, (std::vector<std::string>{"1.5s", "2s", "3s", "5s"}));

  EXPECT_FALSE(general.stopLogButton().get_visible());
  env.fleet->active = true;
  env.fleet->progress = 0.456;
  // Setting the fields repaints nothing by itself; updating this region makes the tab read them
  // again.
  env.fleet->regions.update({"monitor_progress_indicator"});
  settle();
  EXPECT_TRUE(general.stopLogButton().get_visible());
  // The percentage is cut, not rounded: 0.456 is 45.6 percent and shows as "45%".
  EXPECT_EQ(general.monitorProgressLabel().get_text(), "45%");
  test::clickCentre(general.stopLogButton());
  settle();
  EXPECT_EQ(env.fleet->calls.back(), "stopMonitorLog");
  // The test clears the flag itself, so the row's disappearance is tested apart from the recorded
  // stop call.
  env.fleet->active = false;
  env.fleet->regions.update({"monitor_progress_indicator"});
  settle();
  EXPECT_FALSE(general.stopLogButton().get_visible());

  // Both chips may be off.
  for (int i : {0, 1})
    if (general.scanChip(i).get_active()) test::clickCentre(general.scanChip(i));
  settle();
  EXPECT_FALSE(general.scanChip(0).get_active());
  EXPECT_FALSE(general.scanChip(1).get_active());
  // With both chips off an empty list is stored, and it is read back as empty instead of falling
  // back to a default set of types.
  EXPECT_EQ(HiCache::getInstance().getStringList(HiCache::kScanMachineTypeKey), std::vector<std::string>{});
}

TEST_F(SettingPage, TheFirstFailingRuleShowsItsMessageUnderTheField) {
  env.addPlace("North", true);
  auto& page = env.build();
  auto& tab = env.showTab<ScanIPSetting>(2);
  (void)page;
  test::clickCentre(*SettingPageEnv::buttonNamed(&tab, "Add New"));
  settle();
  auto* sheet = env.topLayer<ScanIpSettingsSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->placeLine().get_text(), "Please enter IP segment (Farm: North)");
  auto& entry = *sheet->segmentField().entry();
  EXPECT_EQ(sheet->segmentField().message().get_text(), "") << "no message before the operator types";

  struct Case {
    const char* typed;
    const char* message;
  };
  // The order of the rules shows in the empty text, which gets the required message. A leading
  // space is not trimmed but refused, and 10.10.1 has three parts where four are needed. A range
  // may stand in the last part, as in 0-255, while 9-1 in the third part runs downwards and is
  // refused.
  const Case cases[] = {
      {"10.10.1", "IP segment format is incorrect, please check"},
      {"", "This field is required"},  // not the syntax error
      {" 10.10.1.5", "IP segment format is incorrect, please check"},
      {"10.10.1.0-255", ""},
      {"10.10.9-1.5", "IP segment format is incorrect, please check"},
  };
  for (const auto& c : cases) {
    entry.set_text(c.typed);
    settle();
    EXPECT_EQ(sheet->segmentField().message().get_text(), c.message) << "'" << c.typed << "'";
  }

  // Saving an empty field keeps the sheet open with the message.
  entry.set_text("");
  test::clickCentre(sheet->saveButton());
  settle();
  // The same pointer proves that the sheet stayed open, not that it closed and another one opened.
  EXPECT_EQ(env.topLayer<ScanIpSettingsSheetPage>(), sheet);
  EXPECT_EQ(sheet->segmentField().message().get_text(), "This field is required");
  EXPECT_TRUE(env.service().segmentList().empty());

  // In Chinese too.
  I18n::instance().setLanguage("zh");
  // The text changes from empty to 10.10.1, so the rules run again and the message is made in the
  // new language.
  entry.set_text("10.10.1");
  settle();
  EXPECT_EQ(sheet->segmentField().message().get_text(), "网段不合法, 请检查格式");
}

TEST_F(SettingPage, PasswordsAreMaskedAlikeInCardsAndTablesAndHiddenInForms) {
  const Place site = env.addPlace("North", true);
  // One password has 21 characters and the other has one, so a mask that followed the length would
  // differ between the cards. Deduction turns the literals into const char*, which gives both
  // pairs the same type, as the braced list needs.
  for (const auto& [name, password] : {std::pair{"Main", "hunter2-long-password"}, std::pair{"Spare", "x"}}) {
    PoolModel p;
    p.id = std::string("id-") + name;
    p.name = name;
    p.worker = "w";
    p.pool1 = p.pool2 = p.pool3 = "stratum+tcp://127.0.0.1:3333";
    p.password = password;
    env.service().addPool(p);
  }
  LoginCredentialsModel login;
  login.placeId = site.id;
  login.machineType = "1";
  login.username = "admin";
  login.password = "hunter2-long-password";
  blockOn(DbService::to().loginCredentialsDao->saveLoginCredentials(login));

  auto& page = env.build();
  auto& pools = env.showTab<PoolSetting>(3);
  ASSERT_EQ(pools.cardCount(), 2);
  std::vector<std::string> masks;
  for (int i = 0; i < 2; ++i)
    for (const auto& t : textsOf(pools.card(i)))
      if (t.rfind("Password: ", 0) == 0) masks.push_back(t);
  // One masked line per card is expected; without this check the indexing below could run past the
  // end.
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks[0], masks[1]) << "a long and a short password look the same";

  auto& logins = env.showTab<LoginCredentialsSetting>(6);
  // The rows may arrive after the tab is shown, so the count is waited for before a cell is read.
  test::waitUntil([&] { return logins.table().rowCount() == 1; });
  ASSERT_EQ(logins.table().rowCount(), 1);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(logins.table().cell(0, 2))->get_text(), kPasswordMask);
  for (auto* tab : {static_cast<Gtk::Widget*>(&pools), static_cast<Gtk::Widget*>(&logins)})
    for (const auto& t : textsOf(tab)) {
      // Searching for a part of the long password also finds one that is masked only partly. The
      // short one is compared whole, because a letter x may well occur in other texts.
      EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
      EXPECT_NE(t, "x");
    }

  // The form hides what is typed until the eye is pressed.
  test::clickCentre(*SettingPageEnv::buttonNamed(&logins, "Add New"));
  settle();
  auto* sheet = env.topLayer<LoginCredentialsSettingsSheetPage>();
  ASSERT_NE(sheet, nullptr);
  // In GTK an entry's visibility means whether its characters are readable, not whether the widget
  // is on screen.
  EXPECT_FALSE(sheet->passwordField().entry()->get_visibility());
  test::clickCentre(*sheet->passwordField().eyeButton());
  EXPECT_TRUE(sheet->passwordField().entry()->get_visibility());
  (void)page;
}

TEST_F(SettingPage, ACancelledDeleteChangesNothing) {
  const Place site = env.addPlace("North", true);
  env.service().addNetworkSegment(site, "127.0.0.1-9", std::string("row"));
  // The segment's addresses are stored as well as the segment itself, so the test can tell if a
  // cancelled delete removed them. The range 1-9 gives nine targets.
  blockOn(DbService::to().ipDao->replaceSegmentTargets(
      *site.id, std::nullopt, [&] { return ParseIpUtils::parseIpSegment("127.0.0.1-9", *site.id); }));
  auto& page = env.build();
  auto& tab = env.showTab<ScanIPSetting>(2);
  (void)page;
  ASSERT_EQ(tab.table().rowCount(), 1);

  test::clickCentre(*SettingPageEnv::buttonNamed(tab.table().cell(0, 2), "Delete"));
  settle();
  auto layers = env.window.stack.openLayers();
  ASSERT_EQ(layers.size(), 1u);
  Gtk::Widget* card = env.window.stack.contentOf(layers.back());
  const auto texts = textsOf(card);
  // The texts come in display order, so the first one is the dialog's question.
  EXPECT_EQ(texts.front(), "Confirm to delete?");
  auto* ok = SettingPageEnv::buttonNamed(card, "Ok");
  auto* cancel = SettingPageEnv::buttonNamed(card, "Cancel");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(ok->get_style_context()->has_class("destructive")) << "Ok in the error colour";

  test::clickCentre(*cancel);
  test::waitUntil([&] { return env.window.stack.openLayers().empty(); });
  // The dialog's closing and the end of the input block are awaited separately; what is stored is
  // looked at after both.
  test::waitUntil([&] { return !Loading::inputBlocked(); });
  settle();
  EXPECT_EQ(env.service().segmentList().size(), 1u);
  EXPECT_EQ(tab.table().rowCount(), 1);
  EXPECT_EQ(blockOn(DbService::to().ipDao->selectCount("127.0.0.1-9", *site.id)), 9);
  EXPECT_NE(Loading::frame().content, LoadingContent::success) << "no success toast after a cancel";
}

TEST_F(SettingPage, OnlyThePoolSheetClosesOnATapOutsideIt) {
  env.addPlace("North", true);
  auto& page = env.build();
  (void)page;
  // Clicks near the corner of the top layer's frame, at 4,4, away from the sheet in it. A layer
  // has to be open, as back() on an empty list is undefined.
  auto tapOutside = [&] {
    auto open = env.window.stack.openLayers();
    ModalSheetFrame* frame = modalSheetFrame(env.window.stack, open.back());
    test::click(*frame, 4, 4);
    settle();
  };
  env.showTab<ScanIPSetting>(2);
  env.controller().segments.openAddSegmentSheet();
  settle();
  tapOutside();
  EXPECT_NE(env.topLayer<ScanIpSettingsSheetPage>(), nullptr) << "the segment sheet stays";
  // Since the tap left the segment sheet open, it is closed here so that the pool sheet is tested
  // alone.
  env.closeLayers();

  env.controller().pools.openPoolSheet();
  settle();
  ASSERT_NE(env.topLayer<PoolSettingsSheetPage>(), nullptr);
  // Something is typed first, so the empty preset list below shows that closing this way drops the
  // input instead of saving it.
  env.controller().pools.nameController.setText("typed");
  tapOutside();
  test::waitUntil([&] { return env.window.stack.openLayers().empty(); });
  EXPECT_TRUE(env.window.stack.openLayers().empty()) << "the pool sheet closes";
  EXPECT_TRUE(env.service().poolList.get().empty()) << "unsaved";
}

// Every control the keyboard reaches, without a name for screen readers.
int controlsSeen = 0;
// Walks the widget tree depth first and adds the GTK type name of each focusable widget whose
// accessible name is null or empty. Hidden widgets end the walk for their whole subtree, so a tab
// has to be shown before it is walked.
void unnamedControls(Gtk::Widget* w, std::vector<std::string>& out) {
  if (!w || !w->get_visible()) return;
  // A drop-down is one control; its inner button is not reported apart.
  if (dynamic_cast<Gtk::ComboBox*>(w)) {
    // Counted here because the return below skips the general check and the drop-down's children.
    ++controlsSeen;
    const char* name = atk_object_get_name(gtk_widget_get_accessible(w->gobj()));
    if (!name || !*name) out.push_back(G_OBJECT_TYPE_NAME(w->gobj()));
    return;
  }
  // Scrolled windows and viewports can take the focus but are only frames around other widgets, so
  // they need no name; their children are still walked.
  if (w->get_can_focus() && !dynamic_cast<Gtk::ScrolledWindow*>(w) && !dynamic_cast<Gtk::Viewport*>(w)) {
    ++controlsSeen;
    const char* name = atk_object_get_name(gtk_widget_get_accessible(w->gobj()));
    if (!name || !*name) out.push_back(G_OBJECT_TYPE_NAME(w->gobj()));
  }
  if (auto* c = dynamic_cast<Gtk::Container*>(w))
    for (auto* child : c->get_children()) unnamedControls(child, out);
}

TEST_F(SettingPage, EveryControlOfEveryTabAndSheetHasAName) {
  const Place site = env.addPlace("North", true, "main hall");
  // The edit sheet below opens for the first shown segment, so at least one has to exist.
  env.service().addNetworkSegment(site, "127.0.0.1-9", std::string("row"));
  PoolModel pool;
  pool.id = "p";
  pool.name = "Main";
  env.service().addPool(pool);
  auto& page = env.build();
  std::vector<std::string> unnamed;
  unnamedControls(&page, unnamed);
  for (int i = 0; i < PcSettingPage::kTabCount; ++i) {
    // Choosing the category builds the tab if needed and makes it visible, without which the walk
    // would stop at once.
    spawn(env.controller().onCategoryTap(i));
    settle();
    unnamedControls(page.tab(i), unnamed);
  }
  auto& c = env.controller();
  const std::function<void()> sheets[] = {
      [&] { c.places.openPlaceSheet(); },
      [&] { c.segments.openEditSegmentSheet(c.segments.shownSegments().front()); },
      [&] { c.pools.openPoolSheet(pool); },
      [&] { c.logins.openLoginCredentialsSheet(); },
      [&] { c.triggers.openTriggerSheet(); },
      [&] {
        // The sheet works on this form, so it is made before _openSheet is called.
        c.schedules.scheduleForm = std::make_unique<ScheduleFormModel>(c.shownPlace(), c.segments.shownSegments());
        c._openSheet(SettingSheet::schedule);
      },
  };
  for (const auto& open : sheets) {
    open();
    settle();
    for (auto* layer : env.layers()) unnamedControls(layer, unnamed);
    // Closed before the next sheet opens, so that layers() does not report the same sheet again.
    env.closeLayers();
  }
  // An empty walk would find no unnamed control and pass, so a lower bound is set. Some controls
  // are counted twice, as tab 0 is walked with the page and again by itself; the bound does not
  // need an exact count.
  EXPECT_GT(controlsSeen, 60) << "the walk reached the controls";
  // The lambda joins the type names for the message and runs only when the check fails.
  EXPECT_TRUE(unnamed.empty()) << [&] {
    std::string s;
    for (const auto& u : unnamed) s += u + " ";
    return s;
  }();
}

TEST_F(SettingPage, TheScheduleSheetListsEnabledSegmentsAndTakesATimeFromTheSpinButtons) {
  const Place site = env.addPlace("North", true);
  env.service().addNetworkSegment(site, "127.0.0.1-9", std::string("rack one"));
  env.service().addNetworkSegment(site, "127.0.1.1-9", std::string("rack two"));
  // The second segment is switched off, so the chooser below should offer the first one and the
  // entry for all segments.
  env.service().enableSegment("127.0.1.1-9", false, std::string());
  env.build();
  auto& tab = env.showTab<ScheduleSetting>(5);

  // Without the automatic scan the sheet does not open: the dialog says why.
  test::clickCentre(*SettingPageEnv::buttonNamed(&tab, "Add New"));
  test::waitUntil([&] { return !env.window.stack.openLayers().empty(); });
  settle();
  ASSERT_EQ(env.layers().size(), 1u);
  // The whole list is compared, which also proves that the dialog has a single button.
  EXPECT_EQ(textsOf(env.layers().back()),
            (std::vector<std::string>{"Tips", "Please make sure that the auto scanning function is turned on", "Ok"}));
  env.closeLayers();

  // Past the gates (a recent scan is the controller's test).
  auto& c = env.controller();
  c.schedules.scheduleForm = std::make_unique<ScheduleFormModel>(c.shownPlace(), c.segments.shownSegments());
  c._openSheet(SettingSheet::schedule);
  settle();
  auto* sheet = env.topLayer<ScheduleSheetPage>();
  ASSERT_NE(sheet, nullptr);
  std::vector<std::string> segments;
  for (const auto& [value, label] : sheet->segmentCombo().items()) segments.push_back(label);
  EXPECT_EQ(segments, (std::vector<std::string>{"All IP Segments", "rack one"})) << "enabled segments only";
  EXPECT_EQ(sheet->timeText().get_text(), "00:00");

  // Opens the picker from the sheet's time button. The result is null if no picker came up, so
  // callers check it before use.
  auto picker = [&] {
    test::clickCentre(sheet->timeButton());
    settle();
    return env.topLayer<TimePickerPage>();
  };
  // An entry that is no time keeps the picker open and says so.
  auto* time = picker();
  ASSERT_NE(time, nullptr);
  // Setting the text leaves the spin button's number as it was, so confirm has to judge the typed
  // text to notice that it is no hour.
  time->hourSpin().set_text("ab");
  time->confirm();
  settle();
  EXPECT_TRUE(time->invalidText().get_visible());
  EXPECT_EQ(time->invalidText().get_text(), "Invalid time");
  EXPECT_EQ(env.topLayer<TimePickerPage>(), time);
  // Cancel changes nothing.
  test::clickCentre(time->cancelButton());
  settle();
  EXPECT_EQ(sheet->timeText().get_text(), "00:00");
  // The form model is checked besides the shown text, since a cancelled picker could have changed
  // one without the other.
  EXPECT_EQ(c.schedules.scheduleForm->selectedHour, 0);

  time = picker();
  ASSERT_NE(time, nullptr);
  time->hourSpin().set_text("9");
  time->minuteSpin().set_text("05");
  test::clickCentre(time->okButton());
  settle();
  EXPECT_EQ(env.topLayer<ScheduleSheetPage>(), sheet) << "the picker closed";
  EXPECT_EQ(sheet->timeText().get_text(), "09:05");
  // A cron line puts the minute before the hour and takes them without padding: 09:05 becomes "5
  // 9", followed by any day of the month, any month and the given weekday.
  EXPECT_EQ(c.schedules.scheduleForm->_buildScheduleCode({"7"}), "5 9 * * 7");

  // The count says what is wrong under it.
  sheet->countField().entry()->set_text("0");
  settle();
  // "0" is a number and fails the range rule, while "x" below is none and fails the earlier one,
  // so the two messages differ.
  EXPECT_EQ(sheet->countField().message().get_text(), "Please be greater than 1");
  sheet->countField().entry()->set_text("x");
  settle();
  EXPECT_EQ(sheet->countField().message().get_text(), "Please enter number");
}

TEST_F(SettingPage, TheTriggerFormOffersAPresetForThePoolAndATemperatureOtherwise) {
  env.addPlace("North", true);
  PoolModel pool;
  pool.id = "p";
  pool.name = "Main";
  env.service().addPool(pool);
  env.build();
  env.showTab<WarningSetting>(4);
  env.controller().triggers.openTriggerSheet();
  settle();
  auto* sheet = env.topLayer<TriggerSheetPage>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->placeLine().get_text(), "Farm: North");
  // The labels are read anew on each call, because choosing another attribute changes the
  // conditions offered.
  auto conditions = [&] {
    std::vector<std::string> out;
    for (const auto& [value, label] : sheet->conditionCombo().items()) out.push_back(label);
    return out;
  };
  EXPECT_TRUE(sheet->showsPoolChooser());
  EXPECT_EQ(conditions(), (std::vector<std::string>{"Equal to", "Not equal"}));
  // The chooser offers the one stored preset and no empty entry beside it.
  EXPECT_EQ(sheet->poolCombo().items().size(), 1u);

  sheet->attributeCombo().set_active(1);  // Ambient Temperature
  settle();
  EXPECT_FALSE(sheet->showsPoolChooser());
  EXPECT_EQ(conditions().size(), 4u);
  // The value was already chosen while the pool's two conditions were offered. The longer list
  // contains it too, so changing the attribute must not reset it.
  EXPECT_EQ(sheet->conditionCombo().value(), "4") << "an allowed condition stays";
  EXPECT_EQ(sheet->valueField().suffix().get_text(), "°C");
  // However late a loaded machine gets to it.
  EXPECT_TRUE(test::waitUntil([&] { return sheet->valueField().entry()->has_focus(); }))
      << "the value field takes the focus when it shows";
}

TEST(OperatorNoticeAlerts, EachNoticeShowsOnceWhenTheWindowShowsAndLaterOnesAsTheyCome) {
  test::ensureGtk();
  test::TestWindow window;
  // The notices open on the current stack through the modal host, so both are set before the first
  // one is shown. This test has no fixture and does the setup by hand.
  LayerStack::setCurrent(&window.stack);
  setModalHost(std::make_shared<GtkModalHost>());
  // Posted notices and the record of those already shown are kept for the whole process, so both
  // are emptied to start from nothing.
  clearOperatorNoticesForTesting();
  resetOperatorNoticeAlertsForTesting();
  // Posted before the window is ready, so it has to be kept until showOperatorNotices is called.
  postOperatorNotice("settings-file", "The settings file could not be read.");
  settle();

  showOperatorNotices();
  settle();
  ASSERT_EQ(window.stack.openLayers().size(), 1u);
  EXPECT_EQ(textsOf(window.stack.contentOf(window.stack.openLayers().back()))[1],
            "The settings file could not be read.");
  showOperatorNotices();  // once only
  // A notice is known by its key, so the same key with another text opens no second dialog.
  postOperatorNotice("settings-file", "again");
  settle();
  EXPECT_EQ(window.stack.openLayers().size(), 1u);

  // A new key opens its dialog at once, without another call to showOperatorNotices. The first
  // dialog is still open, which makes two layers.
  postOperatorNotice("stored-passwords", "Stored passwords cannot be read.");
  settle();
  EXPECT_EQ(window.stack.openLayers().size(), 2u);

  for (auto h : window.stack.openLayers()) window.stack.close(h);
  settle();
  resetOperatorNoticeAlertsForTesting();
  clearOperatorNoticesForTesting();
  setModalHost(nullptr);
  // The global pointer refers to the stack of the local window, so it is cleared before that
  // window is destroyed at the end of the test.
  LayerStack::setCurrent(nullptr);
}

}  // namespace
}  // namespace quelt
