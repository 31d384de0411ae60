// The alert triggers tab: conditions per attribute, temperatures stored in
// Celsius whatever the unit shown, and the alerts they give.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/machine_record_conversion.h"
#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "pc_setting_test_env.h"
#include "support/log_capture.h"

using namespace quelt;
using namespace quelt::test;

namespace {

// Drives the alert trigger form: a test picks an attribute, a condition and a value, awaits
// doAddTrigger and reads the stored trigger back from the service. Attribute "1" is the pool,
// which takes its value from the pool presets; "2" is the ambient temperature, which is typed. The
// temperature unit is a shared setting that counts both when a value is saved and when a row is
// shown, so tests set it before each of these steps. Stored values are also passed to
// evaluateCondition to show which readings raise an alert.
class TriggerTest : public SettingTest {
 protected:
  void SetUp() override {
    SettingTest::SetUp();
    startController();
    // The English labels of the rows.
    setTextLookup([](const std::string& key, const TextParams&) -> std::string {
      static const std::map<std::string, std::string> en{
          {"矿池", "Pool"},         {"环境温度", "Ambient Temperature"},
          {"大于", "Greater than"}, {"不等于", "Not equal"},
          {"等于", "Equal to"},     {"小于", "Less than"}};
      auto it = en.find(key);
      return it == en.end() ? key : it->second;
    });
  }
  void TearDown() override {
    // The lookup is global and would otherwise still translate labels in the tests that follow.
    setTextLookup(nullptr);
    SettingTest::TearDown();
  }
  void setUnit(int unit) { HiCache::getInstance().setInt(HiCache::kTempUnitKey, unit); }
  TriggerModel addTemperature(const std::string& typed, const std::string& condition = "1") {
    auto& t = controller->triggers;
    t.openTriggerSheet();
    // The attribute goes first because changing it can replace the condition.
    t.changeTriggerValue(std::string("2"));
    t.changeTriggerConditionValue(condition);
    type(t.triggerValueField, typed);
    run(t.doAddTrigger());
    const auto& stored = service().triggerList.get();
    // Gives the newest stored trigger, or an empty model when the list is empty, as after a
    // refused save with nothing stored before.
    return stored.empty() ? TriggerModel{} : stored.back();
  }
};

// Keeps the order of the options, so a comparison checks the order as well as the keys.
std::vector<std::string> keys(const HiConstant::OptionList& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.key);
  return out;
}

}  // namespace

TEST_F(TriggerTest, ConditionsFollowTheAttribute) {
  auto& t = controller->triggers;
  struct Step {
    const char* attribute;
    const char* conditionBefore;
    const char* conditionAfter;
  };
  // A condition survives a change of attribute if the new attribute offers it. The pool offers "3"
  // and "4" and falls back to "4"; the others offer "1" to "4" and fall back to "1". So "2"
  // becomes "4" under the pool, and the unknown "9" becomes "1" under attribute "2".
  for (const Step& s : std::vector<Step>{{"1", "1", "4"},
                                         {"1", "2", "4"},
                                         {"1", "3", "3"},
                                         {"2", "3", "3"},
                                         {"3", "4", "4"},
                                         {"2", "2", "2"},
                                         {"2", "9", "1"},
                                         {"1", "9", "4"}}) {
    // Written straight into the field, so that a condition such as "9", which no attribute offers,
    // can be tried.
    t.triggerConditionValue = s.conditionBefore;
    t.changeTriggerValue(std::string(s.attribute));
    EXPECT_EQ(t.triggerConditionValue, s.conditionAfter) << s.attribute << " from " << s.conditionBefore;
  }
  t.changeTriggerValue(std::string("1"));
  EXPECT_EQ(keys(t.availableTriggerConditionOptions()), (std::vector<std::string>{"3", "4"}));
  t.changeTriggerValue(std::string("3"));
  EXPECT_EQ(keys(t.availableTriggerConditionOptions()), (std::vector<std::string>{"1", "2", "3", "4"}));
  // An empty choice is ignored, and the attribute chosen before stays.
  t.changeTriggerValue(std::nullopt);
  t.changeTriggerConditionValue(std::nullopt);
  EXPECT_EQ(t.triggerAttributeValue, "3");
}

TEST_F(TriggerTest, TemperaturesAreStoredInCelsiusAndShownInTheChosenUnit) {
  struct Case {
    int unit;
    const char* typed;
    const char* stored;
    const char* shownCelsius;
    const char* shownFahrenheit;
  };
  // Under Celsius the typed text is stored as it is, blanks included. Under Fahrenheit it is
  // converted and rounded to two decimals: (100 - 32) * 5 / 9 gives 37.78, which shows as 100.00
  // again. The rounding can cost a hundredth on the way back: 80.5 is stored as 26.94 and shows as
  // 80.49.
  const std::vector<Case> cases{
      {1, "80", "80", "Ambient Temperature Greater than 80 °C", "Ambient Temperature Greater than 176.00 °F"},
      {1, " 80 ", " 80 ", "Ambient Temperature Greater than  80  °C",
       "Ambient Temperature Greater than 176.00 °F"},
      {2, "176", "80.00", "Ambient Temperature Greater than 80.00 °C",
       "Ambient Temperature Greater than 176.00 °F"},
      {2, "100", "37.78", "Ambient Temperature Greater than 37.78 °C",
       "Ambient Temperature Greater than 100.00 °F"},
      {2, "80.5", "26.94", "Ambient Temperature Greater than 26.94 °C",
       "Ambient Temperature Greater than 80.49 °F"},
  };
  for (const auto& c : cases) {
    setUnit(c.unit);
    EXPECT_EQ(controller->getTempUnit(), c.unit == 2 ? "°F" : "°C");
    const auto t = addTemperature(c.typed);
    EXPECT_EQ(t.triggerValue, c.stored) << c.typed;
    EXPECT_EQ(t.placeId, service().currentPlaceId());
    EXPECT_EQ(t.enable, true);
    // The same stored trigger is shown under both units; switching the unit changes the row text,
    // not the stored value.
    setUnit(1);
    EXPECT_EQ(controller->triggers.rowText(t), c.shownCelsius);
    setUnit(2);
    EXPECT_EQ(controller->triggers.rowText(t), c.shownFahrenheit);
  }
  // What the fleet makes of them: 100 °F is 37.78 °C, which 38 exceeds and
  // 37 does not.
  const auto t = service().triggerList.get()[3];
  // The last argument is the result given when the condition holds; otherwise the result is empty.
  // Condition "1" is greater than, "2" less than and "3" equal.
  EXPECT_EQ(evaluateCondition("1", "38", *t.triggerValue, "2"), "2");
  EXPECT_EQ(evaluateCondition("1", "37", *t.triggerValue, "2"), "");
  EXPECT_EQ(evaluateCondition("2", "26", "26.94", "4"), "4");
  // The comparison is by number, not by text: "80" equals "80.00".
  EXPECT_EQ(evaluateCondition("3", "80", "80.00", "2"), "2");
}

TEST_F(TriggerTest, ATemperatureMustBeAFiniteNumber) {
  auto& field = controller->triggers.triggerValueField;
  // Words that many parsers read as numbers, "nan" and "inf", are refused, and so is 1e999, which
  // is too large for a double. Signs and exponents are allowed.
  for (auto [typed, error] : std::vector<std::pair<std::string, std::string>>{{"", "该字段为必填项"},
                                                                              {"hot", "请输入数字"},
                                                                              {"80C", "请输入数字"},
                                                                              {"nan", "请输入数字"},
                                                                              {"inf", "请输入数字"},
                                                                              {"1e999", "请输入数字"},
                                                                              {"-5", ""},
                                                                              {"+7.5", ""},
                                                                              {"1e2", ""}}) {
    type(field, typed);
    EXPECT_EQ(field.message().value_or(""), error) << typed;
  }
  // Refused under either unit: nothing stored, Fahrenheit never stores "".
  for (int unit : {1, 2}) {
    setUnit(unit);
    // Attribute "3" uses the same typed field, so the bad text blocks its save as well.
    controller->triggers.changeTriggerValue(std::string("3"));
    type(field, "hot");
    run(controller->triggers.doAddTrigger());
  }
  EXPECT_TRUE(service().triggerList.get().empty());
  EXPECT_TRUE(screen->loading.empty());
}

TEST_F(TriggerTest, APoolTriggerTakesTheChosenPresetOrElseTheFirst) {
  // Fahrenheit is set on purpose: a pool name must be stored as it is and not go through the
  // temperature conversion.
  setUnit(2);
  auto& t = controller->triggers;
  t.changeTriggerValue(std::string("1"));
  run(t.doAddTrigger());  // no preset at all: an empty value, never fired
  EXPECT_EQ(service().triggerList.get().back().triggerValue, "");
  PoolModel main;
  main.id = "p1";
  main.name = "MainPool";
  service().addPool(main);
  main.id = "p2";
  main.name = "Second";
  service().addPool(main);
  // Nothing was picked, so the first preset is used. The trigger stores the pool's name, not its
  // id.
  run(t.doAddTrigger());
  EXPECT_EQ(service().triggerList.get().back().triggerValue, "MainPool");
  t.changeTriggerPoolValue("Second");
  run(t.doAddTrigger());
  const auto last = service().triggerList.get().back();
  EXPECT_EQ(last.triggerValue, "Second");
  // No condition was chosen in this test; "4" is what the pool attribute falls back to.
  EXPECT_EQ(last.triggerCondition, "4");
  EXPECT_EQ(t.rowText(last), "Pool Not equal Second");
}

TEST_F(TriggerTest, TheTemporaryPlaceGetsTheTriggerAndWithoutAPlaceNothingIsStored) {
  const Place b = addPlace("B");
  run(controller->switchTmpPlace(*b.id));
  const auto t = addTemperature("70");
  EXPECT_EQ(t.placeId, b.id);
  ASSERT_EQ(controller->triggers.shownTriggers().size(), 1u);
  // The current place's list stays empty, so the trigger belongs to B alone.
  EXPECT_TRUE(service().currPlaceTriggerList().empty());

  controller->triggers.doEnableTrigger(t, false);
  EXPECT_EQ(controller->triggers.shownTriggers().front().enable, false);
  // Cancels the first delete only; the second finds no queued answer and is confirmed.
  screen->answers = {false};
  run(controller->triggers.doDelTrigger(t));
  EXPECT_EQ(controller->triggers.shownTriggers().size(), 1u);
  run(controller->triggers.doDelTrigger(t));
  EXPECT_TRUE(controller->triggers.shownTriggers().empty());

  run(controller->onCategoryTap(4));
  blockOn(service().doDelPlace(service().currentPlace().value()));
  blockOn(service().doDelPlace(b));
  // The earlier save left loading steps behind. After clearing them, an empty list proves that the
  // refusal came before the indicator was shown.
  screen->loading.clear();
  addTemperature("70");
  EXPECT_EQ(screen->alerts.back(), (std::pair<std::string, std::string>{"注意", "请先选择一个场地"}));
  EXPECT_TRUE(service().triggerList.get().empty());
  EXPECT_TRUE(screen->loading.empty());
}

TEST_F(TriggerTest, TheSheetsChoicesStayUntilHalfASecondAfterItCloses) {
  auto& t = controller->triggers;
  t.changeTriggerValue(std::string("2"));
  t.changeTriggerConditionValue(std::string("2"));
  type(t.triggerValueField, "55");
  t.resetTriggerSheetPage();
  EXPECT_EQ(t.triggerAttributeValue, "2");
  // The return to attribute "1" is the sign that the delayed reset has run; only then are the
  // condition and the text checked.
  ASSERT_TRUE(waitUntil([&] { return t.triggerAttributeValue == "1"; }));
  // The reset leaves "4", a condition the pool attribute offers, in place of the chosen "2", which
  // it does not.
  EXPECT_EQ(t.triggerConditionValue, "4");
  EXPECT_TRUE(t.triggerValueController.text().empty());
}
