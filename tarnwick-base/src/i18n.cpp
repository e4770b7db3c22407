/*
 * Turns message keys into text for the process-wide current locale. The tables are JSON embedded
 * in the program and are parsed again on each lookup; translate lays the current locale's table
 * over the "es" one, then fills the {name} placeholders. The locale code is shared state behind a
 * poisonable reader-writer lock: once poisoned, reads give "es" and changes are dropped.
 */
#include "tarnwick/base/i18n.h"

#include <map>

#include "tarnwick/base/json.h"
#include "tarnwick/base/locales.h"
#include "tarnwick/base/sync.h"
#include "tarnwick/base/utf8.h"

extern const unsigned char locale_es_data[], locale_en_data[], locale_fr_data[];
extern const std::size_t locale_es_size, locale_en_size, locale_fr_size;

namespace tarnwick {
namespace base {

std::string_view locale_table_text(std::string_view code) {
  auto view = [](const unsigned char* d, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(d), n);
  };
  if (code == "es") return view(locale_es_data, locale_es_size);
  if (code == "en") return view(locale_en_data, locale_en_size);
  if (code == "fr") return view(locale_fr_data, locale_fr_size);
  return {};
}

}  // namespace base

namespace {

struct CurrentLocale {
  PoisonSharedMutex lock;
  std::string code = "es";
};

CurrentLocale& current_locale() {
  static CurrentLocale value;  // created holding "es" on first use by either side
  return value;
}

}  // namespace

// Codes other than "en" and "fr" read the "es" table. A single value that is not a string empties
// the whole result, not just that entry.
std::map<std::string, std::string> load_locale_table(std::string_view code) {
  std::string_view text = base::locale_table_text(code == "en" || code == "fr" ? code : "es");
  std::map<std::string, std::string> table;
  // With exceptions off, malformed text gives a discarded value, which the is_object test below
  // turns into an empty table.
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return {};
  for (auto& [k, v] : parsed.items()) {
    if (!v.is_string()) return {};
    table[k] = v.get<std::string>();
  }
  return table;
}

std::string current_locale_code() {
  auto& cl = current_locale();
  try {
    PoisonSharedMutex::SharedGuard g(cl.lock);
    // The copy is made while the shared guard is held, so set_locale cannot change the string
    // during it.
    return cl.code;
  } catch (const PoisonError&) {
    return "es";
  }
}

void set_locale(std::string_view code) {
  auto& cl = current_locale();
  try {
    PoisonSharedMutex::Guard g(cl.lock);
    cl.code.assign(code);
  } catch (const PoisonError&) {
    // The value stays as it was.
  }
}

std::string translate(std::string_view key, const TranslateParams& params) {
  std::map<std::string, std::string> values;
  // A parameter is a value from outside (a name, a path, a key): only its prefix is quoted.
  for (const auto& [name, value] : params) values[name] = quoted_prefix(value);

  std::string lang = current_locale_code();
  auto table = load_locale_table("es");
  if (lang != "es") {
    // A key absent from this locale keeps its "es" text; one absent from both tables is returned
    // as the key itself.
    for (auto& [k, v] : load_locale_table(lang)) table[k] = std::move(v);
  }
  auto it = table.find(std::string(key));
  std::string text = it != table.end() ? it->second : std::string(key);

  for (const auto& [name, value] : values) {
    std::string placeholder = "{" + name + "}";
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      auto hit = text.find(placeholder, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out.append(value);
      // Continues past the placeholder in the old text, so a value is not searched for its own
      // name: {n} filled with "{n}!" gives "{n}!" and the loop ends.
      pos = hit + placeholder.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

namespace testing {
void poison_current_locale() { current_locale().lock.poison(); }
}  // namespace testing

}  // namespace tarnwick
