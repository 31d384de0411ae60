// The pool presets tab: names, the fields that reach the pool command, copies,
// and a delete that takes the presets' pool triggers with it.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "pc_setting_test_env.h"
#include "support/log_capture.h"

using namespace quelt;
using namespace quelt::test;
using namespace std::chrono_literals;

namespace {

// Fixture for the pool presets. The helpers type into the sheet's fields and run the controller's
// own add, so validation and the name check take part in each test.
class PoolTest : public SettingTest {
 protected:
  void SetUp() override {
    SettingTest::SetUp();
    startController();
  }
  void TearDown() override {
    // The text lookup outlives a single test. Resetting it here, rather than at the end of the
    // test that replaces it, also covers a test that stops early.
    setTextLookup(nullptr);
    SettingTest::TearDown();
  }
  // The three pool addresses differ, so a mix-up between the fields shows, and the worker has
  // blanks around it to prove that it is not trimmed.
  void fill(const std::string& name, const std::string& password = "pw") {
    auto& p = controller->pools;
    type(p.nameField, name);
    type(p.workerField, " farm ");
    type(p.pool1Field, "stratum+tcp://127.0.0.1:3333");
    type(p.pool2Field, "stratum+tcp://127.0.0.2:3333");
    type(p.pool3Field, "stratum+tcp://127.0.0.3:3333");
    type(p.passwordField, password);
  }
  // Returns when addPool has ended, whether the preset was stored or refused; callers find out
  // from names() or the alerts.
  void add(const std::string& name) {
    controller->pools.openPoolSheet();
    fill(name);
    run(controller->pools.addPool());
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : service().poolList.get()) out.push_back(p.name.value_or("<none>"));
    return out;
  }
  // The id is joined from place, attribute and value, so the triggers of a test have different ids
  // as long as they differ in one of the three.
  TriggerModel trigger(const std::string& placeId, const std::string& attribute, const std::string& value) {
    TriggerModel t;
    t.id = placeId + attribute + value;
    t.placeId = placeId;
    t.attribute = attribute;
    t.triggerValue = value;
    t.triggerCondition = "4";
    t.enable = true;
    return t;
  }
};

}  // namespace

TEST_F(PoolTest, NamesAreTrimmedAndUniqueAsTyped) {
  add("  Main  ");
  EXPECT_EQ(names(), (std::vector<std::string>{"Main"}));
  const auto stored = service().poolList.get().front();
  EXPECT_EQ(stored.id->size(), 32u);
  EXPECT_EQ(stored.worker, " farm ");  // the other fields as typed
  EXPECT_EQ(stored.password, "pw");
  EXPECT_FALSE(screen->anySheetOpen(SettingSheet::pool));

  add("Main");
  EXPECT_EQ(screen->alerts.back(),
            (std::pair<std::string, std::string>{"注意", "矿池配置名称已存在，请使用其他名称"}));
  EXPECT_TRUE(screen->anySheetOpen(SettingSheet::pool));  // kept open with its input
  EXPECT_EQ(controller->pools.nameController.text(), "Main");
  // Names are compared with their case, so "main" is free beside "Main".
  add("main");
  add("   ");  // blanks pass the required check and make an empty name...
  add(" ");    // ...which then is taken
  EXPECT_EQ(names(), (std::vector<std::string>{"Main", "main", ""}));
  // The two alerts belong to the second "Main" and the second blank name; "main" and the first
  // blank name went through.
  EXPECT_EQ(screen->alerts.size(), 2u);
}

TEST_F(PoolTest, EditKeepsItsOwnNameAndRefusesAnothersAndLogsNoPassword) {
  add("Main");
  add("Backup");
  LogCapture log;
  // A copy, not a reference: it keeps the id and the old values while the edits below change the
  // list.
  const PoolModel main = service().poolList.get().front();
  controller->pools.openPoolSheet(main);
  EXPECT_TRUE(screen->sheets.back().editMode);
  EXPECT_EQ(controller->pools.passwordController.text(), "pw");
  // The preset's own name must not count as taken, or saving without a change would be refused.
  run(controller->pools.editPool(main));  // unchanged: fine
  EXPECT_TRUE(screen->alerts.empty());
  controller->pools.openPoolSheet(main);
  // The name is trimmed before it is compared, so the trailing blank does not get it past the
  // check.
  type(controller->pools.nameField, "Backup ");
  run(controller->pools.editPool(main));
  EXPECT_EQ(screen->alerts.size(), 1u);
  // The refused sheet is not opened again: it keeps its input, and the next edit goes on from
  // there.
  type(controller->pools.nameField, "Primary");
  type(controller->pools.passwordField, "n3w-secret");
  run(controller->pools.editPool(main));
  EXPECT_EQ(names(), (std::vector<std::string>{"Primary", "Backup"}));
  // An edit replaces the preset where it stands, with the same id and the same position in the
  // list.
  EXPECT_EQ(service().poolList.get().front().id, main.id);
  EXPECT_EQ(service().poolList.get().front().password, "n3w-secret");
  run(controller->pools.delPool(service().poolList.get().front()));
  EXPECT_TRUE(log.contains("编辑矿池  "));
  EXPECT_TRUE(log.contains("删除矿池  "));
  for (const auto& line : log.messages()) {
    EXPECT_EQ(line.find("n3w-secret"), std::string::npos) << line;
    // The old password is sought with its quotes, since two bare letters could also occur inside
    // other text.
    EXPECT_EQ(line.find("\"pw\""), std::string::npos) << line;
  }
}

TEST_F(PoolTest, FieldsSplicedIntoThePoolCommandRefuseItsSeparators) {
  auto& p = controller->pools;
  // The last value needs its length of 3 spelled out; built from the literal alone, the string
  // would end at the zero byte and be a plain "a".
  for (const std::string& bad :
       std::vector<std::string>{"a,b", "a|b", "a\rb", "a\nb", std::string("a\0b", 3)}) {
    for (FormField* f : {&p.workerField, &p.pool1Field, &p.pool2Field, &p.pool3Field, &p.passwordField}) {
      type(*f, bad);
      EXPECT_EQ(f->message(), "不能包含逗号、竖线或换行");
    }
    type(p.nameField, "name" + bad);
    EXPECT_FALSE(p.nameField.message());  // the name is not sent
  }
  type(p.pool1Field, "");
  EXPECT_EQ(p.pool1Field.message(), "该字段为必填项");
  // A preset with such a field is not stored.
  fill("Main", "pa,ss");
  // The other fields are valid, so the comma in the password is what stops the add.
  run(p.addPool());
  EXPECT_TRUE(service().poolList.get().empty());
  EXPECT_TRUE(screen->loading.empty());
}

TEST_F(PoolTest, CopiesAreNumberedInTheLanguageOfTheMoment) {
  add("Main");
  const PoolModel main = service().poolList.get().front();
  controller->pools.copyPool(main);
  controller->pools.copyPool(main);
  controller->pools.copyPool(main);
  // Copying a copy adds the word to its whole name instead of counting on: "Main 副本" becomes "Main
  // 副本 副本".
  controller->pools.copyPool(service().poolList.get()[1]);
  setTextLookup([](const std::string& key, const TextParams&) { return key; });  // Chinese
  // The lookup hands back the key, so the word for a copy is unchanged and the numbering goes on
  // from the names in the list: the bare form, 2 and 3 are taken, which leaves 4.
  controller->pools.copyPool(main);
  EXPECT_EQ(names(), (std::vector<std::string>{"Main", "Main 副本", "Main 副本 2", "Main 副本 3",
                                               "Main 副本 副本", "Main 副本 4"}));
  setTextLookup([](const std::string& key, const TextParams&) { return key == "副本" ? "Copy" : key; });
  controller->pools.copyPool(main);
  // With the word now "Copy", the Chinese names no longer count: the first copy is "Main Copy" and
  // this second one "Main Copy 2".
  controller->pools.copyPool(main);
  EXPECT_EQ(names().back(), "Main Copy 2");
  const auto copy = service().poolList.get().back();
  EXPECT_NE(copy.id, main.id);
  EXPECT_EQ(copy.worker, main.worker);
  EXPECT_EQ(copy.pool3, main.pool3);
  EXPECT_EQ(copy.password, main.password);
}

TEST_F(PoolTest, DeletingAPresetTakesItsPoolTriggersInEveryPlace) {
  add("Main");
  add("Other");
  const Place a = service().currentPlace().value();
  const Place b = addPlace("B");
  // The preset's triggers are those with attribute "1" and the value "Main", one in each place.
  // "2:Main" shares the value and "1:Other" the attribute, so both must survive.
  for (const auto& t : {trigger(*a.id, "1", "Main"), trigger(*b.id, "1", "Main"), trigger(*b.id, "2", "Main"),
                        trigger(*b.id, "1", "Other")})
    service().addTrigger(t);
  // B is made the temporary place so that its own trigger list is in use; the delete has to renew
  // that list as well as the stored one.
  run(controller->switchTmpPlace(*b.id));
  ASSERT_EQ(controller->triggers.shownTriggers().size(), 3u);

  // A declined confirmation must leave both the presets and all four triggers as they are.
  screen->answers = {false};
  run(controller->pools.delPool(service().poolList.get().front()));
  EXPECT_EQ(names().size(), 2u);
  EXPECT_EQ(service().triggerList.get().size(), 4u);

  // The one answer is used up, and without another in the queue the confirmation counts as given.
  run(controller->pools.delPool(service().poolList.get().front()));
  EXPECT_EQ(names(), (std::vector<std::string>{"Other"}));
  std::vector<std::string> left;
  for (const auto& t : service().triggerList.get()) left.push_back(*t.attribute + ":" + *t.triggerValue);
  EXPECT_EQ(left, (std::vector<std::string>{"2:Main", "1:Other"}));
  EXPECT_EQ(controller->triggers.shownTriggers().size(), 2u);  // the temporary list read again
  EXPECT_EQ(screen->confirms.back().second, "确认删除矿池吗");

  // A rename leaves the triggers that name the old name.
  service().addTrigger(trigger(*a.id, "1", "Other"));
  const auto other = service().poolList.get().front();
  controller->pools.openPoolSheet(other);
  type(controller->pools.nameField, "Renamed");
  run(controller->pools.editPool(other));
  // A trigger holds the preset's name as text, so the one just added, last in the list, still says
  // "Other" after the edit.
  EXPECT_EQ(service().triggerList.get().back().triggerValue, "Other");
}

TEST_F(PoolTest, TheFieldsEmptyHalfASecondAfterASave) {
  add("Main");
  // Right after the save the text is still there; the emptying comes later, which is why the next
  // line waits.
  EXPECT_EQ(controller->pools.nameController.text(), "Main");
  ASSERT_TRUE(waitUntil([&] { return controller->pools.nameController.text().empty(); }));
  EXPECT_TRUE(controller->pools.passwordController.text().empty());
  // Opening the sheet sets the fields, whatever was pending.
  add("Second");
  const auto main = service().poolList.get().front();
  controller->pools.openPoolSheet(main);
  // 700 ms is longer than the half second after which the save of "Second" would empty the fields,
  // so a pending emptying that was still alive would have wiped "Main" by now.
  turn(700ms);
  EXPECT_EQ(controller->pools.nameController.text(), "Main");
}
