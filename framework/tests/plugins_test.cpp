// The framework's own page commands, called as the window layer calls them.
#include <gtest/gtest.h>

#include "../src/gtk/plugins.h"

using namespace tarnwick::fw;
using tarnwick::Json;

namespace {

// Each outcome has its own optional, so a test can tell a reply that never came from one with an
// empty text, and a resolve from a reject.
struct Recorded : Reply {
  std::optional<std::string> ok, error;
  void resolve(std::string json_text) override { ok = std::move(json_text); }
  void reject(std::string json_text) override { error = std::move(json_text); }
};

// The three cases put a string, a number and an array where a flag is expected. Each must end in a
// reject and leave the resolve side unset.
TEST(Plugins, DialogFlagsOfTheWrongTypeAreRefusedNotThrown) {
  PluginContext pc;
  pc.has_plugin = [](Plugin) { return true; };
  const std::pair<const char*, Json> cases[] = {
      {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}}},
      {"plugin:dialog|open", {{"options", {{"multiple", 1}}}}},
      {"plugin:dialog|save", {{"options", {{"directory", Json::array()}}}}},
  };
  for (const auto& [name, args] : cases) {
    auto reply = std::make_shared<Recorded>();
    Invoke inv;
    inv.name = name;
    inv.args = args;
    inv.reply = reply;
    EXPECT_NO_THROW(run_plugin_command(pc, inv)) << name << " " << args;
    EXPECT_FALSE(reply->ok) << args;
    // Stops the test here when no error came, because the next check dereferences it.
    ASSERT_TRUE(reply->error) << args;
    EXPECT_NE(reply->error->find("invalid args `options` for command `" + std::string(name) + "`"), std::string::npos)
        << *reply->error;
  }
}

}  // namespace
