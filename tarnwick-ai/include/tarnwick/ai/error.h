#pragma once
// The AI layer's error.
#include <cstdint>
#include <string>
#include <variant>

namespace tarnwick::ai {

struct AiError {
  struct Http { std::string text; };
  struct Auth { std::string detail; };
  struct Json { std::string text; };  // the JSON reader's description of the fault
  struct RateLimit {};
  struct Provider { std::string message; std::uint16_t status = 0; };
  struct Sanitized {};
  struct ProviderNotFound { std::string name; };
  struct Other { std::string text; };  // already translated where it was raised

  using Kind = std::variant<Http, Auth, Json, RateLimit, Provider, Sanitized, ProviderNotFound, Other>;
  Kind kind;

  template <class K>
  AiError(K k) : kind(std::move(k)) {}
  template <class K>
  const K* as() const { return std::get_if<K>(&kind); }
};

}  // namespace tarnwick::ai
