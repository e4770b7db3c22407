/*
 * Reads, writes and deletes one secret per service and account through libsecret's blocking calls.
 * Each operation starts a time limit, connects, builds the lookup attributes, makes its one call
 * and then drops the connection. Failures from connecting and from the call itself go through the
 * same conversion into a text for the user. No connection or secret is kept in the entry between
 * operations.
 */
#include "platform/credential_store.h"

#include "platform/secret_service.h"

#include <memory>

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::platform {
namespace {

// Frees the table alone; its keys and values are borrowed and have no destroy function.
struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// The store's failure as the user reads it, in the interface language: the store's own
// words stay beside ours, since they name what failed on the bus.
CredentialError to_error(const SecretFailure& f) {
  const std::string unreachable = "Couldn't access platform secure storage: ";
  switch (f.trouble) {
    case SecretTrouble::kNoAnswer:
      return {unreachable + translate("error.secrets.noAnswer", {{"seconds", std::to_string(kSecretWaitLimit.count())}})};
    case SecretTrouble::kLocked:
      return {unreachable + translate("error.secrets.locked", {{"detail", f.detail}})};
    case SecretTrouble::kMissing:
      return {unreachable + translate("error.secrets.missing", {{"detail", f.detail}})};
    case SecretTrouble::kFailure:
      break;
  }
  return {"Platform secure storage failure: " + f.detail};
}
// Takes over the GError: secret_failure frees it, so callers must not touch it afterwards.
CredentialError to_error(GError* raw) { return to_error(secret_failure(raw)); }

// On success the caller owns one reference and has to release it, as the three operations do right
// after their call.
Result<SecretService*, CredentialError> secret_service(const SecretWait& wait) {
  SecretFailure why;
  SecretService* s = secret_service_connect(wait, why);
  if (!s) return err(to_error(why));
  return s;
}

// The table holds pointers into both strings, so they must outlive it and stay unchanged. The
// operations pass the entry's own members, which do.
std::unique_ptr<GHashTable, HashFree> attributes(const std::string& service, const std::string& account) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(account.c_str()));
  return std::unique_ptr<GHashTable, HashFree>(t);
}

// Counts UTF-16 units without converting: a two-byte "é" adds 1, a four-byte emoji adds 2. It
// relies on the lead bytes alone, so the input is taken to be UTF-8.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;         // four-byte sequences are surrogate pairs
  }
  return units;
}

std::string too_long(const char* attribute, std::size_t limit) {
  return std::string("Attribute '") + attribute + "' is longer than platform limit of " + std::to_string(limit) + " chars";
}

}  // namespace

Result<CredentialEntry, CredentialError> CredentialEntry::open(std::string service, std::string account) {
  // The limit counts bytes, not characters: 513 bytes pass, 514 fail.
  if (account.size() > kMaxAccountBytes) return err(CredentialError{too_long("user", kMaxAccountBytes)});
  // The store's attributes are C strings: cut at a NUL, the name would be another entry's.
  if (has_nul(account))
    return err(CredentialError{"Attribute 'user' is invalid: it holds a NUL character"});
  return CredentialEntry(std::move(service), std::move(account));
}

Result<std::optional<WipedString>, CredentialError> CredentialEntry::get_secret() const {
  // One limit covers connecting and the lookup together, since both use this object's cancellable.
  SecretWait wait;
  TRY_ASSIGN(SecretService * s, secret_service(wait));
  auto attrs = attributes(service_, account_);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueFree> value(secret_service_lookup_sync(s, nullptr, attrs.get(), wait.cancellable(), &error));
  g_object_unref(s);
  if (error) return err(to_error(error));
  // Neither a value nor an error means that no item matched, which is an answer and not a failure.
  if (!value) return std::optional<WipedString>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Copied by length, so a NUL inside the secret does not cut it short.
  WipedString secret(std::string(bytes ? bytes : "", bytes ? length : 0));
  if (!is_utf8(secret.str())) return err(CredentialError{"Data is not UTF-8 encoded"});
  return std::optional<WipedString>(std::move(secret));
}

Result<Unit, CredentialError> CredentialEntry::set_secret(std::string_view secret) const {
  // Checked before connecting, so an oversized secret never reaches the store. The message counts
  // two bytes per unit: 1280 units become 2560.
  if (utf16_units(secret) > kMaxSecretUnits)
    return err(CredentialError{too_long("password encoded as UTF-16", kMaxSecretUnits * 2)});
  SecretWait wait;
  TRY_ASSIGN(SecretService * s, secret_service(wait));
  auto attrs = attributes(service_, account_);
  // libsecret keeps its copy in memory that it wipes itself.
  std::unique_ptr<SecretValue, ValueFree> value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The label is what keyring programs display; lookups go by the attributes and ignore it.
  std::string label = account_ + " (" + service_ + ")";
  GError* error = nullptr;
  gboolean ok = secret_service_store_sync(s, nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                          wait.cancellable(), &error);
  g_object_unref(s);
  // A refusal without a GError still becomes a failure, with "unknown error" as its detail.
  if (!ok || error) return err(to_error(error));
  return Unit{};
}

Result<bool, CredentialError> CredentialEntry::delete_secret() const {
  SecretWait wait;
  TRY_ASSIGN(SecretService * s, secret_service(wait));
  auto attrs = attributes(service_, account_);
  GError* error = nullptr;
  gboolean removed = secret_service_clear_sync(s, nullptr, attrs.get(), wait.cancellable(), &error);
  g_object_unref(s);
  if (error) return err(to_error(error));
  // FALSE without an error means there was nothing to delete.
  return removed != FALSE;
}

}  // namespace tarnwick::platform
