#pragma once
// The connection to the desktop's Secret Service through libsecret, shared by the
// credential-store commands and the git credential helper.
#include <libsecret/secret.h>

#include <string>

namespace tarnwick::platform {

// Why the store failed, as the user reads it. The store is out of reach when the bus or
// the service is missing or the collection is locked; anything else is a failure of the
// store itself. Takes the error over.
std::string secret_error_text(GError* error);

// The shared connection with an open session for the secrets, or none with the text of
// why not (the caller unrefs the service).
SecretService* secret_service_connect(std::string& why);

}  // namespace tarnwick::platform
