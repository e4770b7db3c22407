// The models reply of both protocols: its ids, a repeated member refused.
#include <algorithm>

#include "tarnwick/ai/http.h"
#include "tarnwick/base/json.h"

namespace tarnwick::ai {
namespace {

ClientFailure decoding(std::string cause) { return ClientFailure{"error decoding response body", {std::move(cause)}}; }

// Follows a models reply's reading and notes a "data" member given twice in the reply's
// object, or an "id" given twice in an object inside it (see JsonEvents).
class RepeatedModelField : public JsonEvents<nlohmann::json> {
 public:
  bool start_object(std::size_t) override {
    seen_.push_back(0);
    return true;
  }
  bool end_object() override {
    if (!seen_.empty()) seen_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    const bool watched = (seen_.size() == 1 && k == "data") || (seen_.size() == 2 && k == "id");
    if (watched && ++seen_.back() > 1) found = k;
    return !found;
  }

  std::optional<std::string> found;

 private:
  std::vector<int> seen_;  // per open object: how often its watched name came
};

// Parses a models reply, refusing a repeated "data" or "id" member.
Result<std::vector<std::string>, ClientFailure> parse_models(const std::string& body) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return err(decoding(json_error_text(e)));
  }
  RepeatedModelField repeated;
  (void)nlohmann::json::sax_parse(body, &repeated);
  if (repeated.found) return err(decoding("duplicate field `" + *repeated.found + "`"));
  if (!value.is_object()) return err(decoding("invalid type: expected struct ModelsResponse"));
  auto data = value.find("data");
  if (data == value.end()) return err(decoding("missing field `data`"));
  if (!data->is_array()) return err(decoding("invalid type for field `data`: expected a sequence"));
  std::vector<std::string> ids;
  for (const auto& rec : *data) {
    if (!rec.is_object()) return err(decoding("invalid type: expected struct ModelRecord"));
    auto id = rec.find("id");
    if (id == rec.end()) return err(decoding("missing field `id`"));
    if (!id->is_string()) return err(decoding("invalid type for field `id`: expected a string"));
    ids.push_back(id->get<std::string>());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

Result<std::vector<std::string>, AiError> read_models_reply(HttpExchange& ex) {
  auto body = ex.read_all(ex.settings().max_body_bytes, true);
  if (!body.ok()) return err(body.error().to_error());
  auto ids = parse_models(body.value());
  if (!ids.ok()) return err(ids.error().to_error());
  return std::move(ids).value();
}

}  // namespace tarnwick::ai
