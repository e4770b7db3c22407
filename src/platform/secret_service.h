#pragma once
// The connection to the desktop's Secret Service through libsecret, shared by the
// credential-store commands and the git credential helper.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::platform {

// How long one errand to the store may take, its connection included. The bus, the service
// or a prompt to unlock it may never answer (a peer that accepts and says nothing, a
// keyring that is stopped, a prompt nobody sees): libsecret's calls wait on them without a
// bound of their own, D-Bus's reply timeout aside, so every call is given a cancellable
// that this bound cancels.
inline constexpr std::chrono::seconds kSecretWaitLimit{20};

// A cancellable cancelled once the limit has passed, by a thread of its own that waits for
// the limit or for the errand's end, whichever comes first.
class SecretWait {
 public:
  explicit SecretWait(std::chrono::milliseconds limit = kSecretWaitLimit);
  ~SecretWait();
  SecretWait(const SecretWait&) = delete;
  SecretWait& operator=(const SecretWait&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread timer_;
};

// What kept the store from answering, for its text.
enum class SecretTrouble {
  kNoAnswer,  // the bus, the service or its prompt gave no answer within the limit
  kLocked,    // the collection is locked
  kMissing,   // no bus, or no Secret Service on it
  kFailure,   // the store answered with a failure of its own
};
struct SecretFailure {
  SecretTrouble trouble;
  std::string detail;  // libsecret's or D-Bus's own words
};
// Takes the error over.
SecretFailure secret_failure(GError* error);

// Why the store failed, in English, for the helper's error output (git shows it as it
// stands): the store is out of reach when the bus or the service is missing, silent or
// locked; anything else is a failure of the store itself. Takes the error over.
std::string secret_error_text(GError* error);
std::string secret_failure_text(const SecretFailure& failure);

// The shared connection with an open session for the secrets, or none with the failure
// (the caller unrefs the service). Bounded by `wait`.
SecretService* secret_service_connect(const SecretWait& wait, SecretFailure& why);

}  // namespace tarnwick::platform
