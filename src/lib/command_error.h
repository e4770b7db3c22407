#pragma once
// The rejection value of every command: {"code", "message"}.
#include <string>

#include "tarnwick/base/json.h"
#include "tarnwick/core/app_error.h"

namespace tarnwick::app {

struct CommandError {
  std::string code;
  std::string message;

  static CommandError internal(std::string message) { return {"internal", std::move(message)}; }
  static CommandError update_error(std::string message) { return {"update_error", std::move(message)}; }
  // Code "operation": the application's own errors translated in the current language,
  // the texts of git, libgit2, the system and the AI services as they came.
  static CommandError from_app_error(core::AppError error);

  Json to_json() const;
};

// The message from_app_error gives for an error.
std::string app_error_message(const core::AppError& error);

}  // namespace tarnwick::app
