#pragma once
// The credential store on Linux: the desktop's Secret Service (gnome-keyring, KWallet and
// others) over D-Bus through libsecret. One item per (service, account), found by the
// attributes "service" and "username", as secret-tool names them. There is no file or
// plaintext fallback: when no Secret Service answers, every operation fails.
#include <optional>
#include <string>
#include <string_view>

#include "platform/wipe.h"
#include "tarnwick/base/result.h"

namespace tarnwick::platform {

struct CredentialError {
  std::string text;
};

class CredentialEntry {
 public:
  // Longest account, in bytes, and longest secret, in UTF-16 code units.
  static constexpr std::size_t kMaxAccountBytes = 513;
  static constexpr std::size_t kMaxSecretUnits = 1280;

  // Checks the account's length; opens nothing yet.
  static Result<CredentialEntry, CredentialError> open(std::string service, std::string account);

  // The stored secret as text; none when there is no entry.
  Result<std::optional<WipedString>, CredentialError> get_secret() const;
  // Creates the entry or replaces its secret.
  Result<Unit, CredentialError> set_secret(std::string_view secret) const;
  // Deletes the entry; true when there was one.
  Result<bool, CredentialError> delete_secret() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  CredentialEntry(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_, account_;
};

}  // namespace tarnwick::platform
