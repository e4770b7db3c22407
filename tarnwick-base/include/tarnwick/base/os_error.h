#pragma once
#include <string>
#include <system_error>

namespace tarnwick {

// An operating-system error as the system renders it: "<message> (os error <code>)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

// An input/output failure: either an OS error code or a described failure.
struct IoError {
  int code = 0;             // errno value, 0 when the failure has only a description
  std::string description;  // used when code is 0
  static IoError from_errno(int e) { return IoError{e, {}}; }
  static IoError from_current_errno();
  static IoError described(std::string d) { return IoError{0, std::move(d)}; }
  std::string text() const;
};

}  // namespace tarnwick
