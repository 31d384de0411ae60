/*
 * Keeps the login rows of the shown place: checks and stores a new one, deletes one after a
 * confirmation, and has the controller read the list again after either. The list and the place it
 * belongs to live in the controller, while the typed text, the form and the chosen machine type
 * live here. A place holds at most one row per machine type as far as the add check can see, which
 * is why that check insists on a list that matches the shown place. A successful add closes the
 * sheet at once and clears its fields 500 ms later.
 */
#include "core/mvvm/pc_setting/controller/pc_setting_logins.h"

#include <algorithm>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_validators.h"
#include "core/service/db_service.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"

namespace quelt {

// The field references point into the form, so the text holders and the form must stay declared
// before them: members are initialised in declaration order.
PcSettingLogins::PcSettingLogins(PcSettingController& c)
    : usernameField(loginCredentialsFormKey.add(usernameController, {rule(requiredCheck)})),
      passwordField(loginCredentialsFormKey.add(passwordController, {rule(requiredCheck)})),
      _c(c) {}

void PcSettingLogins::openLoginCredentialsSheet() {
  // Closed at 0 ms and reopened at 200 ms, the sheet would otherwise lose its new input when the
  // clearing came due at 500 ms.
  _reset.settle();
  _c._openSheet(SettingSheet::loginCredentials);
}

void PcSettingLogins::changeLoginCredentialsMachineTypeValue(const std::string& key) {
  loginMachineType = key;
  _c.regions.update({settingRegion::loginSheet});
}

Task<void> PcSettingLogins::doAddLoginCredentials() {
  auto keep = _c.keepAlive();
  // A row without a place would be stored where no tab ever shows it.
  if (!_c.hasShownPlace()) {
    _c._alertNoPlace();
    co_return;
  }
  const std::string placeId = _c.shownPlaceId();
  // The uniqueness check looks at the shown place's rows only: a list still
  // holding another place's rows is read again first.
  if (_c.loginCredentialsPlaceId != placeId) co_await _c._loadLoginCredentialsSettings();
  // The place may have changed during the read, or the read may have been dropped for a newer one.
  // Either way the rows at hand would not answer for placeId.
  if (_c.loginCredentialsPlaceId != placeId || _c.shownPlaceId() != placeId) {
    logger().info("添加登陆设定取消: 场地已切换");
    co_return;
  }
  const auto& rows = _c.loginCredentialsList;
  // A row with no machine type equals no key, so it never blocks an add.
  if (std::any_of(rows.begin(), rows.end(),
                  [&](const auto& r) { return r.machineType == loginMachineType; })) {
    _c._alert("注意", "该机器类型已存在");
    co_return;
  }
  if (!loginCredentialsFormKey.validate()) co_return;
  _c._loadingShow();
  // The text is carried out of the handler because C++ allows no co_await inside a catch block,
  // and the dismissal below must run after success and failure alike.
  std::string problem;
  try {
    LoginCredentialsModel row;
    row.placeId = placeId;
    row.machineType = loginMachineType;
    row.username = usernameController.text();
    row.password = passwordController.text();
    logger().info("添加登陆设定: " + row.toString());
    auto save = DbService::to().loginCredentialsDao->saveLoginCredentials(row);
    const auto id = co_await std::move(save);
    logger().info("status: " + std::to_string(id));
    // Reached only once the save has returned; after an exception the sheet stays open with its
    // input.
    resetLoginCredentialsSheetPage();
    spawn(_c._loadLoginCredentialsSettings(), "load login credentials");
    _c._loadingSuccess(std::chrono::milliseconds(500));
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) logger().error("doAddLoginCredentials 添加登陆设定出现异常 - " + problem);
  co_await _c._loadingDismiss();
}

// The row is taken by value: the list it came from may be replaced while the confirmation is open.
Task<void> PcSettingLogins::doDelLoginCredentials(LoginCredentialsModel row) {
  auto keep = _c.keepAlive();
  const bool ok = co_await _c._confirmDelete("确认删除登陆设定吗");
  if (ok) {
    _c._loadingShow();
    std::string problem;
    try {
      logger().info("点击了删除登陆设定条目 id=" + std::to_string(row.id.value_or(0)));
      auto del = DbService::to().loginCredentialsDao->delLoginCredentialsById(row.id.value_or(0));
      co_await std::move(del);
      spawn(_c._loadLoginCredentialsSettings(), "load login credentials");
      _c._loadingSuccess();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) logger().error("doDelLoginCredentials - 删除登陆设定出现异常 " + problem);
  }
  co_await _c._loadingDismiss();
}

void PcSettingLogins::resetLoginCredentialsSheetPage() {
  logger().info("重置登陆设置 Sheet页");
  _c._closeSheet(SettingSheet::loginCredentials);
  _reset.start(PcSettingController::kFieldResetDelay, [this] {
    // Back to the same default the member starts with; the type is not a form field, so the form's
    // reset does not cover it.
    loginMachineType = "1";
    usernameController.clear();
    passwordController.clear();
    loginCredentialsFormKey.reset();
    _c.regions.update({settingRegion::loginSheet});
  });
}

std::string PcSettingLogins::machineTypeLabel(const LoginCredentialsModel& row) {
  if (!row.machineType) return "";
  auto label = HiConstant::valueOf(HiConstant::machineTypeListTxt(), *row.machineType);
  return label ? lookupText(*label) : "";
}

}  // namespace quelt
