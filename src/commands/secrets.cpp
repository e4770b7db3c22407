// The credential-store commands: one secret per account under the application's service.
#include "commands/families.h"
#include "platform/credential_store.h"
#include "platform/wipe.h"
#include "tarnwick/config/app_config.h"

namespace tarnwick::app {
namespace {

Result<platform::CredentialEntry, std::string> credential_entry(std::string account) {
  auto entry = platform::CredentialEntry::open(config::kIdentifier, std::move(account));
  if (!entry.ok()) return err(std::move(entry).error().text);
  return std::move(entry).value();
}

// The store is another process, which may wait for the user to unlock it: each call runs
// as a blocking job.

void secret_get(Call& c) {
  run_blocking_internal(c, [account = c.text("account")]() mutable -> Result<JsonText, std::string> {
    TRY_ASSIGN(platform::CredentialEntry entry, credential_entry(std::move(account)));
    auto secret = entry.get_secret();
    if (!secret.ok()) return err(std::move(secret).error().text);
    if (!secret.value()) return JsonText{"null"};
    return JsonText{json_quote(secret.value()->str())};
  });
}

void secret_set(Call& c) {
  std::string account = c.text("account");
  auto value = std::make_shared<platform::WipedString>(c.text("value"));
  run_blocking_internal(c, [account = std::move(account), value]() mutable -> Result<Json, std::string> {
    TRY_ASSIGN(platform::CredentialEntry entry, credential_entry(std::move(account)));
    auto stored = entry.set_secret(value->str());
    if (!stored.ok()) return err(std::move(stored).error().text);
    return Json(nullptr);
  });
}

void secret_delete(Call& c) {
  run_blocking_internal(c, [account = c.text("account")]() mutable -> Result<Json, std::string> {
    TRY_ASSIGN(platform::CredentialEntry entry, credential_entry(std::move(account)));
    auto removed = entry.delete_secret();
    if (!removed.ok()) return err(std::move(removed).error().text);
    return Json(nullptr);  // a missing entry counts as deleted
  });
}

constexpr CommandDef kCommands[] = {
    {"secret_get", secret_get},
    {"secret_set", secret_set},
    {"secret_delete", secret_delete},
};

}  // namespace

std::span<const CommandDef> secrets_commands() { return kCommands; }

}  // namespace tarnwick::app
