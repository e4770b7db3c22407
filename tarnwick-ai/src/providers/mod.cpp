#include "tarnwick/ai/provider.h"

namespace tarnwick::ai {

std::string_view role_word(ChatRole role) {
  switch (role) {
    case ChatRole::System: return "system";
    case ChatRole::User: return "user";
    case ChatRole::Assistant: return "assistant";
  }
  return "user";
}

std::string chain_error_text(std::string_view client_text, const std::vector<std::string>& causes) {
  std::string text(client_text);
  for (const auto& c : causes) {
    text += ": ";
    text += c;
  }
  return text;
}

}  // namespace tarnwick::ai
