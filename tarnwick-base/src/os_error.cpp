/*
 * Renders errno values as text ending like "(os error 2)", for raw codes, std::error_code and
 * IoError.
 */
#include "tarnwick/base/os_error.h"

#include <cerrno>
#include <cstring>

namespace tarnwick {

std::string os_error_text(int code) {
  char buf[256];
  // May return a static string and leave buf untouched, so only msg is read.
  const char* msg = strerror_r(code, buf, sizeof buf);  // GNU form
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Values of other categories need not be errno numbers, so strerror_r could misname them.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

IoError IoError::from_current_errno() { return from_errno(errno); }

std::string IoError::text() const { return code ? os_error_text(code) : description; }

}  // namespace tarnwick
