// The credential-store commands: one secret per account under the application's service.
#include "commands/families.h"
#include "platform/credential_store.h"
#include "platform/wipe.h"
#include "tarnwick/config/app_config.h"

namespace tarnwick::app {
namespace {

Result<platform::CredentialEntry, CommandError> credential_entry(std::string account) {
  auto entry = platform::CredentialEntry::open(config::kIdentifier, std::move(account));
  if (!entry.ok()) return err(CommandError::internal(std::move(entry).error().text));
  return std::move(entry).value();
}

void secret_get(Call& c) {
  auto entry = credential_entry(c.text("account"));
  if (!entry.ok()) return c.reject(entry.error());
  auto secret = entry->get_secret();
  if (!secret.ok()) return c.reject(CommandError::internal(secret.error().text));
  if (!secret.value()) return c.resolve(nullptr);
  platform::WipedString answer(json_quote(secret.value()->str()));
  c.resolve_text(answer.str());
}

void secret_set(Call& c) {
  std::string account = c.text("account");
  platform::WipedString value(c.text("value"));
  auto entry = credential_entry(std::move(account));
  if (!entry.ok()) return c.reject(entry.error());
  auto stored = entry->set_secret(value.str());
  if (!stored.ok()) return c.reject(CommandError::internal(stored.error().text));
  c.resolve(nullptr);
}

void secret_delete(Call& c) {
  auto entry = credential_entry(c.text("account"));
  if (!entry.ok()) return c.reject(entry.error());
  auto removed = entry->delete_secret();
  if (!removed.ok()) return c.reject(CommandError::internal(removed.error().text));
  c.resolve(nullptr);  // a missing entry counts as deleted
}

constexpr CommandDef kCommands[] = {
    {"secret_get", secret_get},
    {"secret_set", secret_set},
    {"secret_delete", secret_delete},
};

}  // namespace

std::span<const CommandDef> secrets_commands() { return kCommands; }

}  // namespace tarnwick::app
