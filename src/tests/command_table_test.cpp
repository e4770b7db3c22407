#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "lib/dispatcher.h"

namespace {

// Every command name the page's client sends: its command table is the one module of the
// page that names commands, each in a call of `call<…>('name'…` or `invokeStream<…>('name'…`.
std::set<std::string> page_command_names() {
  std::ifstream in(TARNWICK_PAGE_COMMAND_TABLE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::regex sent(R"((?:\bcall|\binvokeStream)<[^()]*>\(\s*'([^']*)')");
  std::set<std::string> names;
  for (std::sregex_iterator it(source.begin(), source.end(), sent), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// The commands answered on the window's own thread.
const std::set<std::string> kSynchronous = {"has_mica",           "core_version",      "set_window_theme",
                                            "set_locale",         "available_languages", "active_ai_provider",
                                            "set_prompt_config",  "stop_blame",        "blame",
                                            "blame_at"};

TEST(CommandTable, RegisteredNamesAreExactlyTheKnownOnes) {
  const auto page = page_command_names();
  ASSERT_EQ(page.size(), 105u) << "read from " << TARNWICK_PAGE_COMMAND_TABLE;
  std::set<std::string> seen;
  for (auto [name, sync] : tarnwick::app::command_names()) {
    EXPECT_TRUE(page.count(std::string(name))) << "not in the page's table: " << name;
    EXPECT_EQ(sync, kSynchronous.count(std::string(name)) > 0) << name;
    EXPECT_TRUE(seen.insert(std::string(name)).second) << "listed twice: " << name;
    EXPECT_GE(name.size(), 4u);
    EXPECT_LE(name.size(), 26u);
  }
  EXPECT_EQ(tarnwick::app::command_count(), seen.size());
  // The other way: every command the page sends is registered.
  for (const auto& name : page) EXPECT_TRUE(seen.count(name)) << "not registered: " << name;
  for (const auto& name : kSynchronous) EXPECT_TRUE(page.count(name)) << name;
}

}  // namespace
