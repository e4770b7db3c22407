#include "engine/remote/push_refusal.h"

#include <string>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

bool holds_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> push_refusal_key(std::string_view git_text) {
  const std::string text = ascii_lower(git_text);
  bool behind = false;
  for (std::string_view line : split_lines(text)) {
    line = trim(line);
    if (line.substr(0, 1) != "!") continue;
    if (line.find("[remote rejected]") != std::string_view::npos) return "error.push.refusedByServer";
    if (line.find("[rejected]") != std::string_view::npos &&
        holds_any(line, {"(fetch first)", "(non-fast-forward)", "(stale info)"}))
      behind = true;
  }
  if (behind) return "error.push.behind";
  // git's own lines when the server refused what it sent, or it had nothing to send (the
  // terminal prompts are off); an SSH server's refusal of the key.
  if (holds_any(text, {"authentication failed", "could not read username", "could not read password",
                       "terminal prompts disabled", "returned error: 401", "returned error: 403",
                       "permission denied (publickey", "invalid username or password", "autenticación",
                       "authentification", "no se pudo leer el usuario", "impossible de lire le nom"}))
    return "error.push.credentials";
  return std::nullopt;
}

}  // namespace tarnwick::git
