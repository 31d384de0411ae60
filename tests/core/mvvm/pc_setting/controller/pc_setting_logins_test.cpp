// The login credentials tab: one login per place and machine family.

#include <gtest/gtest.h>

#include "pc_setting_test_env.h"
#include "support/log_capture.h"

using namespace quelt;
using namespace quelt::test;

namespace {

// Fixture for the login tab. The list is read asynchronously, so SetUp waits until the rows belong
// to the current place; a test begun earlier would compare against a list not yet read.
class LoginTest : public SettingTest {
 protected:
  void SetUp() override {
    SettingTest::SetUp();
    startController();
    waitUntil([&] { return controller->loginCredentialsPlaceId == service().currentPlaceId(); });
  }
  // Goes through the sheet as a user would and then waits for the rows of the shown place. The
  // wait is on the place and not on a row count, so it also ends when the login is refused.
  void add(const std::string& family, const std::string& user, const std::string& password) {
    auto& l = controller->logins;
    l.openLoginCredentialsSheet();
    l.changeLoginCredentialsMachineTypeValue(family);
    type(l.usernameField, user);
    type(l.passwordField, password);
    run(l.doAddLoginCredentials());
    waitUntil([&] { return controller->loginCredentialsPlaceId == controller->shownPlaceId(); });
    turn();
  }
  // Gives the rows as "family:user" in the order shown, for example "2:admin". Both optionals are
  // dereferenced, so a row must have them set.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& r : controller->shownLoginCredentials())
      out.push_back(*r.machineType + ":" + *r.username);
    return out;
  }
};

}  // namespace

TEST_F(LoginTest, OneLoginPerFamilyAndPlaceNewestFirstAndNoPasswordLogged) {
  LogCapture log;
  // The passwords in this test share the piece "s3cret", so the single search at the end finds a
  // leak of any of them. The blanks check that user name and password are stored untrimmed.
  add("1", " root ", " s3cret-one ");
  EXPECT_EQ(shown(), (std::vector<std::string>{"1: root "}));
  EXPECT_EQ(controller->shownLoginCredentials().front().password, " s3cret-one ");  // as typed
  EXPECT_EQ(screen->loading, (std::vector<std::string>{"show", "success 500", "dismiss 2000"}));

  // A second Orvane login is refused before the fields are looked at.
  controller->logins.usernameController.clear();
  controller->logins.passwordController.clear();
  controller->logins.loginCredentialsFormKey.reset();  // an untouched sheet
  controller->logins.changeLoginCredentialsMachineTypeValue("1");
  run(controller->logins.doAddLoginCredentials());
  EXPECT_EQ(screen->alerts.back(), (std::pair<std::string, std::string>{"注意", "该机器类型已存在"}));
  // The user name is empty, yet it has no message: the check for the family returned before the
  // fields were validated.
  EXPECT_FALSE(controller->logins.usernameField.message());

  add("2", "admin", "s3cret-two");
  EXPECT_EQ(shown(), (std::vector<std::string>{"2:admin", "1: root "}));
  EXPECT_EQ(PcSettingLogins::machineTypeLabel(controller->shownLoginCredentials().front()), "蚂蚁矿机");

  // The same family is free in another place.
  const Place b = addPlace("B");
  // The add that follows goes to the temporary place, so an Orvane login is accepted although the
  // current place has one.
  run(controller->switchTmpPlace(*b.id));
  add("1", "b-root", "s3cret-three");
  EXPECT_EQ(shown(), (std::vector<std::string>{"1:b-root"}));

  // A delete removes exactly that row.
  run(controller->onCategoryTap(6));
  // The answers are used up in order: the first confirmation is declined and leaves both rows, the
  // second deletes. rows is a copy, so both calls name the same login.
  screen->answers = {false, true};
  const auto rows = controller->shownLoginCredentials();
  run(controller->logins.doDelLoginCredentials(rows.front()));
  EXPECT_EQ(shown().size(), 2u);
  run(controller->logins.doDelLoginCredentials(rows.front()));
  waitUntil([&] { return shown().size() == 1; });
  EXPECT_EQ(shown(), (std::vector<std::string>{"1: root "}));

  EXPECT_TRUE(log.contains("添加登陆设定: "));
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(LoginTest, EmptyFieldsAndNoPlaceStoreNothing) {
  add("1", "", "pw");
  EXPECT_EQ(controller->logins.usernameField.message(), "该字段为必填项");
  EXPECT_TRUE(shown().empty());
  // No loading indicator was shown, so the add stopped at validation and did not begin to save.
  EXPECT_TRUE(screen->loading.empty());

  blockOn(service().doDelPlace(service().currentPlace().value()));
  // Both fields are filled this time, which leaves the missing place as the reason for the
  // refusal.
  add("1", "root", "pw");
  EXPECT_EQ(screen->alerts.back(), (std::pair<std::string, std::string>{"注意", "请先选择一个场地"}));
  EXPECT_TRUE(blockOn(db().loginCredentialsDao->getLoginCredentialsListByPlaceId("")).empty());
  EXPECT_TRUE(screen->loading.empty());
}

TEST_F(LoginTest, TheSheetStartsOverHalfASecondAfterItCloses) {
  auto& l = controller->logins;
  l.openLoginCredentialsSheet();
  l.changeLoginCredentialsMachineTypeValue("2");
  type(l.usernameField, "half typed");
  l.resetLoginCredentialsSheetPage();
  EXPECT_FALSE(screen->anySheetOpen(SettingSheet::loginCredentials));
  // Closing hides the sheet at once, but its contents stay until the delayed reset; the choice is
  // still "2" here.
  EXPECT_EQ(l.loginMachineType, "2");
  ASSERT_TRUE(waitUntil([&] { return l.loginMachineType == "1"; }));
  // There is no second wait: when the family is back at "1" the typed text must be gone too.
  EXPECT_TRUE(l.usernameController.text().empty());
}
