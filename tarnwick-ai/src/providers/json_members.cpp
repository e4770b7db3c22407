#include "providers/json_members.h"

namespace tarnwick::ai {

const nlohmann::json* member(const nlohmann::json* v, std::string_view name) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(name);
  return it == v->end() ? nullptr : &*it;
}

const nlohmann::json* first_item(const nlohmann::json* v) {
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &v->front();
}

std::optional<std::string> text_of(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string text_or_empty(const nlohmann::json* v) { return text_of(v).value_or(std::string()); }

}  // namespace tarnwick::ai
