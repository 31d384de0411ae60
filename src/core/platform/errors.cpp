/*
 * Gets an exception's text by rethrowing it, since an exception_ptr cannot be inspected in place.
 */
#include "core/platform/errors.h"

#include <stdexcept>

namespace quelt {

std::string exceptionText(const std::exception_ptr& e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quelt
