#pragma once
// What the desktop frame's controller asks of the screen: a confirmation and
// the system's URL handler. The ui layer implements it; tests fake it.

#include <string>

#include "core/platform/task.h"

namespace quelt {

class PcNavigatorScreen {
 public:
  virtual ~PcNavigatorScreen() = default;
  // An OK/Cancel confirmation; true for OK. Texts are shown as given.
  virtual Task<bool> confirm(std::string title, std::string message, std::string okText,
                             std::string cancelText) = 0;
  // Opens the address with the system's handler; false when it could not.
  virtual Task<bool> openUrl(std::string url) = 0;
};

}  // namespace quelt
