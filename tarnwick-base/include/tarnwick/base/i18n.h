#pragma once
// The interface language and the translation of locale keys.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

using TranslateParams = std::vector<std::pair<std::string, std::string>>;

// The text of a locale key in the current language: the Spanish table overlaid by the
// language's table, the key itself when missing, each "{name}" replaced by its parameter.
std::string translate(std::string_view key, const TranslateParams& params = {});

// The table of a language code ("en", "fr"; anything else gives Spanish); empty when it
// does not parse.
std::map<std::string, std::string> load_locale_table(std::string_view code);

// Replaces the current language code; stored as given, without any check.
// Leaves it unchanged when the language lock is poisoned.
void set_locale(std::string_view code);
// The current language code ("es" when the lock is poisoned).
std::string current_locale_code();

namespace testing {
// Poisons the language lock, as a writer failing while holding it would.
void poison_current_locale();
}

}  // namespace tarnwick
