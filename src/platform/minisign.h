#pragma once
// Minisign signatures (Ed25519): the key file and the signature file as minisign writes
// them, each handed over as base64 of the whole file. Both signature forms are accepted:
// "ED" signs the BLAKE2b-512 hash of the data, the legacy "Ed" signs the data itself; the
// global signature over the signature and its trusted comment must hold as well.
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"

namespace tarnwick::platform {

// Texts of the failures:
//   "The signature verification failed" (the data or the trusted comment do not match),
//   "The signature was created with a different key than the one provided",
//   "Invalid encoding in minisign data", "Unexpected signature algorithm",
//   "This signature algorithm is not supported by this implementation",
//   or the base64 decoder's text when a whole file is not base64.
Result<Unit, std::string> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                                          std::string_view data);

}  // namespace tarnwick::platform
