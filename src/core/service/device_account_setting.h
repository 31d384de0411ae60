#pragma once
// The device's default web account: the user name and password the machines
// ship with, used where no login is stored for a place (an Antminer's web
// interface, the Orvane web page's login) and pre-filled in the pool-change
// form. A setting, stored under kKey as a JSON map whose password is kept
// protected at rest; the defaults stand while nothing usable is stored.

#include <string>

#include "core/utils/http/antminer_http_client.h"

namespace quelt {

class DeviceAccountSetting {
 public:
  static constexpr const char* kKey = "deviceAccountKey";
  static constexpr const char* kDefaultUsername = "root";
  static constexpr const char* kDefaultPassword = "root";

  // The stored account; a member that is missing or cannot be read (a
  // password this run's key cannot open) takes its default, and the
  // unreadable password is noted once for the operator.
  static DeviceAccount read();
  // Stores the account with its password protected. Throws ProtectionError
  // (and stores nothing) when protection is not available.
  static void write(const DeviceAccount& account);
};

}  // namespace quelt
