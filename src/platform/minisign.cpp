/*
 * Checks a minisign signature over data held in memory. Both files arrive as base64, are decoded
 * to text, split into lines and parsed into fixed-size fields, whose key lines are base64 once
 * more. The key ids are compared first, then the signature over the data is checked, then the one
 * over the trusted comment. The first failing step ends the check with its own text, so success
 * means that all of them held.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/base64.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::platform {
namespace {

const std::string kInvalidEncoding = "Invalid encoding in minisign data";
// The trailing space belongs to the prefix and is not part of the signed comment.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";



// The base64 inside a minisign file: any fault there is an encoding fault of the file.
Result<std::string, std::string> inner_base64(std::string_view line) {
  // The decoder's detailed text is dropped in favour of the one text for a malformed file.
  auto bytes = base64_decode(trim(line));
  if (!bytes.ok()) return err(kInvalidEncoding);
  return std::move(bytes).value();
}

struct PublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, 32> key;
};

Result<PublicKey, std::string> decode_public_key(std::string_view file) {
  auto lines = split_lines(file);
  // The comment line is optional; the key line is the first other one.
  std::size_t i = 0;
  if (i < lines.size() && lines[i].rfind("untrusted comment:", 0) == 0) ++i;
  if (i >= lines.size()) return err(kInvalidEncoding);
  TRY_ASSIGN(std::string bin, inner_base64(lines[i]));
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The fixed-size
  // copies below rely on this check.
  if (bin.size() != 42) return err(kInvalidEncoding);
  if (bin[0] != 'E' || bin[1] != 'd') return err(std::string("Unexpected signature algorithm"));
  PublicKey k;
  std::copy(bin.begin() + 2, bin.begin() + 10, k.key_id.begin());
  std::copy(bin.begin() + 10, bin.end(), k.key.begin());
  return k;
}

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, 64> sig;
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig;
};

// Expects four lines in order: untrusted comment, signature, trusted comment, global signature.
// Further lines are ignored.
Result<Signature, std::string> decode_signature(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() < 4) return err(kInvalidEncoding);
  if (lines[0].rfind("untrusted comment:", 0) != 0) return err(kInvalidEncoding);
  TRY_ASSIGN(std::string bin, inner_base64(lines[1]));
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (bin.size() != 74) return err(kInvalidEncoding);
  if (lines[2].rfind(kTrustedPrefix, 0) != 0) return err(kInvalidEncoding);
  TRY_ASSIGN(std::string global, inner_base64(lines[3]));
  if (global.size() != 64) return err(kInvalidEncoding);
  Signature s;
  // The case of the second letter decides what was signed: "d" the data, "D" its hash.
  if (bin[0] == 'E' && bin[1] == 'd')
    s.prehashed = false;
  else if (bin[0] == 'E' && bin[1] == 'D')
    s.prehashed = true;
  else
    return err(std::string("This signature algorithm is not supported by this implementation"));
  std::copy(bin.begin() + 2, bin.begin() + 10, s.key_id.begin());
  std::copy(bin.begin() + 10, bin.end(), s.sig.begin());
  // Kept as it stands after the prefix, because the global signature covers these exact bytes.
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global.begin(), global.end(), s.global_sig.begin());
  return s;
}

// The static makes the first call initialise the library and later ones reuse the result, also
// across threads. sodium_init gives 1 when it had already run, hence ">= 0".
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<Unit, std::string> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                                          std::string_view data) {
  if (!sodium_ready()) return err(std::string("the signature library could not be initialised"));
  TRY_ASSIGN(std::string key_file, base64_decode(trim(public_key_b64)));
  TRY_ASSIGN(PublicKey key, decode_public_key(key_file));
  TRY_ASSIGN(std::string sig_file, base64_decode(trim(signature_b64)));
  TRY_ASSIGN(Signature sig, decode_signature(sig_file));
  // The id is only a label for a clearer message; the checks below decide with the key itself.
  if (sig.key_id != key.key_id) return err(std::string("The signature was created with a different key than the one provided"));

  const std::string failed = "The signature verification failed";
  std::array<unsigned char, 64> hash;
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_len = data.size();
  if (sig.prehashed) {
    // An output of 64 bytes without a key makes this BLAKE2b-512. From here the hash stands in for
    // the data, so the check below serves both forms.
    crypto_generichash(hash.data(), hash.size(), message, message_len, nullptr, 0);
    message = hash.data();
    message_len = hash.size();
  }
  if (crypto_sign_verify_detached(sig.sig.data(), message, message_len, key.key.data()) != 0) return err(failed);
  // The signed message is the 64 raw signature bytes followed by the comment: a comment of 20
  // bytes makes 84. This ties the comment to this one signature.
  std::string global_message(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(), reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return err(failed);
  return Unit{};
}

}  // namespace tarnwick::platform
