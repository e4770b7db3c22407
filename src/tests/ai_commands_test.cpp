// The AI configuration commands through the dispatcher, against a loopback server and
// fake AI tools on a temporary PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../tarnwick-ai/tests/fake_tools.h"
#include "../../tarnwick-ai/tests/loopback_server.h"
#include "dispatch_helper.h"
#include "tarnwick/ai/cli.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Builds "k-cmd-77" from pieces at run time, so the tests compare the key a server receives with
// this call and not with a second literal.
std::string key_text() { return std::string("k-") + "cmd-" + std::to_string(77); }

// Builds the argument text of configure_ai_custom. Going through Json escapes whatever the base
// URL holds, so malformed URLs still arrive as a well-formed call. Left out, the key is sent as an
// empty string, not omitted.
std::string custom(const std::string& protocol, const std::string& base, const std::string& model = "m",
                   const std::string& key = "") {
  Json args = Json::object();
  args["protocol"] = protocol;
  args["baseUrl"] = base;
  args["model"] = model;
  args["apiKey"] = key;
  return to_json_text(args);
}

}  // namespace

// Having no provider is a normal answer for one command and an error for the other:
// active_ai_provider succeeds with a JSON null, while list_ai_models fails with a translated
// message. The locale is set because the message is compared word for word.
TEST(AiCommands, NothingConfigured) {
  Harness h;
  set_locale("es");
  auto active = h.dispatch("active_ai_provider");
  EXPECT_TRUE(active.ok);
  EXPECT_EQ(active.json_text, "null");
  auto models = h.dispatch("list_ai_models");
  EXPECT_FALSE(models.ok);
  EXPECT_EQ(models.code(), "operation");
  EXPECT_EQ(models.message(), "No hay un proveedor de IA activo");
}

TEST(AiCommands, PresetDefaultsAndPresets) {
  Harness h;
  set_locale("es");
  // The preset name is matched without regard to case: "Codex" finds the codex preset. Its base
  // URL and model come back as empty strings, not as missing fields.
  EXPECT_EQ(h.dispatch("preset_defaults", R"({"preset":"Codex"})").json_text,
            R"({"protocol":"codex","baseUrl":"","model":""})");
  EXPECT_EQ(h.dispatch("preset_defaults", R"({"preset":"groq"})").json_text,
            R"({"protocol":"openai","baseUrl":"https://api.groq.com/openai/v1","model":"llama-3.1-8b-instant"})");
  // The name is lower-cased before the lookup, so the message quotes "nope" although "NoPe" was
  // asked for.
  auto unknown = h.dispatch("preset_defaults", R"({"preset":"NoPe"})");
  EXPECT_EQ(unknown.code(), "operation");
  EXPECT_EQ(unknown.message(), "Proveedor no encontrado: nope");
  // A missing argument fails before the command's own checks, and its error is a bare JSON string,
  // not an object with a code and a message.
  auto missing = h.dispatch("preset_defaults", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.json().is_string());

  EXPECT_TRUE(h.dispatch("configure_ai_preset", R"({"preset":"groq","apiKey":"x"})").ok);
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"openai-compatible\"");
  EXPECT_TRUE(h.dispatch("configure_ai_preset", R"({"preset":"Anthropic","apiKey":""})").ok);
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"anthropic-compatible\"");
  // Case is forgiven but a leading blank is not. The message therefore shows two spaces after the
  // colon: its own and the one from " openai".
  EXPECT_EQ(h.dispatch("configure_ai_preset", R"({"preset":" openai","apiKey":""})").message(),
            "Proveedor no encontrado:  openai");
  // A refused preset changes nothing: the one configured before it is still active.
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"anthropic-compatible\"");
}

TEST(AiCommands, CustomEndpointListsItsModels) {
  Harness h;
  set_locale("es");
  // The server lists "b" before "a", so the expected ["a","b"] proves that the command sorts the
  // names.
  LoopbackServer server([](const Received&) { return Reply::json(200, R"({"data":[{"id":"b"},{"id":"a"}]})"); });
  // Blanks around the base and two extra slashes after it must both go: the request target is
  // checked to be exactly "/v1/models".
  auto base = "  " + server.url("/v1") + "//  ";
  ASSERT_TRUE(h.dispatch("configure_ai_custom", custom("openai", base, "m", key_text())).ok);
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"openai-compatible\"");
  auto models = h.dispatch("list_ai_models");
  ASSERT_TRUE(models.ok) << models.json_text;
  EXPECT_EQ(models.json_text, R"(["a","b"])");
  EXPECT_EQ(server.last().target, "/v1/models");
  EXPECT_EQ(server.last().header("authorization"), "Bearer " + key_text());

  // "anthropic" in any case selects the Anthropic protocol; with a blank before it, not
  ASSERT_TRUE(h.dispatch("configure_ai_custom", custom("ANTHROPIC", server.url("/v1"), "m", key_text())).ok);
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"anthropic-compatible\"");
  EXPECT_TRUE(h.dispatch("list_ai_models").ok);
  // With the Anthropic protocol the key travels bare in the x-api-key header; with the OpenAI one
  // above it went in Authorization after "Bearer ".
  EXPECT_EQ(server.last().header("x-api-key"), key_text());
  ASSERT_TRUE(h.dispatch("configure_ai_custom", custom(" anthropic", server.url("/v1"))).ok);
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"openai-compatible\"");

  // the provider's failure comes back converted
  LoopbackServer refusing([](const Received&) { return Reply::json(401, "no such key"); });
  ASSERT_TRUE(h.dispatch("configure_ai_custom", custom("openai", refusing.url())).ok);
  auto denied = h.dispatch("list_ai_models");
  EXPECT_EQ(denied.code(), "operation");
  // The 401 status chooses the translated text and the reply's body is added after it. The three
  // escaped bytes are the UTF-8 form of the long dash between them.
  EXPECT_EQ(denied.message(), "Error de autenticación (revisa tu API key) \xE2\x80\x94 no such key");
}

TEST(AiCommands, CustomEndpointChecks) {
  Harness h;
  set_locale("es");
  const std::string kQuery =
      "La URL base no puede llevar consulta («?») ni fragmento («#»); escribe la clave en el campo de la clave";
  const std::string kUserInfo =
      "La URL base no puede llevar usuario ni contraseña antes del host («usuario:clave@»); escribe la clave en el "
      "campo de la clave";
  // A working provider is set up first, so that the check after the loop can tell whether a
  // refused endpoint disturbed it.
  ASSERT_TRUE(h.dispatch("configure_ai_preset", R"({"preset":"anthropic","apiKey":""})").ok);
  struct Case {
    std::string base, message;
  };
  // The rows also fix what a refusal may repeat. An unparsable URL is quoted back, but without its
  // user and password, and with the value of "key" redacted while "model=m" stays. The plain http
  // row that starts like a loopback address is really a host name under example.com, so comparing
  // only the start of the host would wrongly accept it.
  std::vector<Case> cases = {
      {"", "URL base no válida: "},
      {"not a url", "URL base no válida: not a url"},
      {"https://user:pw@exa mple.com/v1", "URL base no válida: https://exa mple.com/v1"},
      {"ftp://example.com", "Esquema no admitido en la URL base: ftp (usa http o https)"},
      {"http://example.com/v1", "http solo se permite hacia localhost; usa https para hosts remotos"},
      {"http://127.0.0.1.example.com", "http solo se permite hacia localhost; usa https para hosts remotos"},
      {"http://169.254.169.254/", "http solo se permite hacia localhost; usa https para hosts remotos"},
      {"https://169.254.169.254/", "Host no permitido (link-local / endpoint de metadatos)"},
      {"https://[fe80::1]/", "Host no permitido (link-local / endpoint de metadatos)"},
      {"https://[::ffff:169.254.169.254]/", "Host no permitido (link-local / endpoint de metadatos)"},
      {"https://api.example.com/v1?key=abc", kQuery},
      {"http://localhost:11434/v1#x", kQuery},
      {"https://exa mple.com/v1?key=abc&model=m", "URL base no válida: https://exa mple.com/v1?key=[REDACTED]&model=m"},
      {"http://" + std::string("sk") + "-proj-Ab12Cd34Ef56Gh78Ij90@127.0.0.1:8080/v1", kUserInfo},
      {"https://u:" + std::string("sk") + "-Ab12Cd34Ef56Gh78Ij90@api.example.com/v1", kUserInfo},
  };
  for (const auto& c : cases) {
    auto r = h.dispatch("configure_ai_custom", custom("openai", c.base));
    EXPECT_FALSE(r.ok) << c.base;
    EXPECT_EQ(r.code(), "operation") << c.base;
    EXPECT_EQ(r.message(), c.message) << c.base;
  }
  // the earlier provider stays active
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"anthropic-compatible\"");
  // Plain http is accepted for each spelling of the local machine: its name, the shortened IPv4
  // form and the bracketed IPv6 form.
  for (auto ok : {"http://localhost:11434/v1", "http://127.1:11434/v1", "http://[::1]:11434/v1"})
    EXPECT_TRUE(h.dispatch("configure_ai_custom", custom("openai", ok)).ok) << ok;
}

// Settings are replaced whole or not at all. The unknown field "more" is ignored, while a missing
// extraInstructions refuses the call; the values read at the end are those of the first call, so
// the refused one left no trace.
TEST(AiCommands, PromptSettings) {
  Harness h;
  auto ok = h.dispatch("set_prompt_config",
                       R"({"config":{"language":"English","commitConvention":"gitmoji","detailLevel":"detallado","extraInstructions":" x ","more":1}})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json_text, "null");
  auto missing = h.dispatch("set_prompt_config",
                            R"({"config":{"language":"fr","commitConvention":"libre","detailLevel":"conciso"}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json().get<std::string>().find("extraInstructions"), std::string::npos);
  // The lambda returns by value, so cfg is a copy that can be read after with() has ended.
  auto cfg = h.state->inner->prompt_config.with([](core::PromptConfig& p) { return p; });
  EXPECT_EQ(cfg.language, "English");
  EXPECT_EQ(cfg.commit_convention, "gitmoji");
  EXPECT_EQ(cfg.detail_level, "detallado");
  EXPECT_EQ(cfg.extra_instructions, " x ");
}

TEST(AiCommands, CommandLineTools) {
  Harness h;
  set_locale("es");
  Tools tools;
  auto claude = tools.add("claude", "echo 'claude 1.0'");
  // The protocol name matches despite its capitals and the blank after it, and a command-line tool
  // needs neither a base URL nor a model.
  ASSERT_TRUE(h.dispatch("configure_ai_custom", custom("Claude-Code ", "", "", "ignored")).ok);
  EXPECT_EQ(h.dispatch("active_ai_provider").json_text, "\"claude-code\"");
  // The fake tool prints nothing but its version, so these three names cannot have come from
  // running it.
  EXPECT_EQ(h.dispatch("list_ai_models").json_text, R"(["sonnet","opus","haiku"])");

  // The doubled backslashes leave the escapes for the shell's printf. The version is the first
  // line alone, without its blanks and carriage return; a "binary" made only of blanks falls back
  // to the tool found on PATH.
  tools.add("codex", "printf ' 2.4.1 \\r\\nsecond\\n'");
  auto st = h.dispatch("ai_cli_status", R"({"preset":"Codex ","binary":"  "})");
  ASSERT_TRUE(st.ok) << st.json_text;
  EXPECT_EQ(st.json_text, "{\"installed\":true,\"path\":\"" + (tools.root / "bin" / "codex").string() +
                              "\",\"version\":\"2.4.1\"}");
  // Printing a version is not enough: with exit code 1 the tool counts as not installed, and the
  // "9.9" it printed is dropped. The path is still reported, without the blanks around it.
  auto failing = tools.add("failing", "echo 9.9; exit 1");
  EXPECT_EQ(h.dispatch("ai_cli_status", R"({"preset":"copilot","binary":" )" + failing + R"( "})").json_text,
            "{\"installed\":false,\"path\":\"" + failing + "\",\"version\":\"\"}");
  EXPECT_EQ(h.dispatch("ai_cli_status", R"({"preset":"cursor","binary":"/nowhere/tool"})").json_text,
            R"({"installed":false,"path":"/nowhere/tool","version":""})");
  auto slow = tools.add("slow", "exec sleep 30");
  // The current settings are kept so they can be put back after one check. With the limit at 300
  // ms the thirty-second sleep is given up early and reported as not installed; without the
  // restore, later checks would run under the short limit too.
  auto settings = ai::cli_settings();
  auto shorter = settings;
  shorter.probe_timeout = std::chrono::milliseconds(300);
  ai::set_cli_settings(shorter);
  EXPECT_EQ(h.dispatch("ai_cli_status", R"({"preset":"codex","binary":")" + slow + R"("})").json_text,
            "{\"installed\":false,\"path\":\"" + slow + "\",\"version\":\"\"}");
  ai::set_cli_settings(settings);
  auto wrong = h.dispatch("ai_cli_status", R"({"preset":"claude","binary":""})");
  EXPECT_EQ(wrong.code(), "operation");
  EXPECT_EQ(wrong.message(), "Proveedor no encontrado: claude");
}

TEST(AiCommands, SlowModelListsAndToolChecksDoNotHoldUpOtherCommands) {
  // More hung calls than the runtime has task threads: a later command still answers.
  Harness h;
  Tools tools;
  Gate gate;
  LoopbackServer server([&](const Received&) {
    gate.wait();
    return Reply::json(200, R"({"data":[{"id":"m"}]})");
  });
  // The fake tool loops until the file "release" appears, which lets the test hold a child process
  // just as the gate holds a server reply.
  auto hung_tool = tools.add("hung", "while [ ! -e '" + (tools.root / "release").string() + "' ]; do sleep 0.05; done; echo 1.0");
  ASSERT_TRUE(h.dispatch("configure_ai_custom", custom("openai", server.url("/v1"))).ok);
  const unsigned slow = std::thread::hardware_concurrency() + 2;
  // The first half of the calls ask for models and the second half check the tool. With 8 hardware
  // threads slow is 10, so calls 0 to 9 list models and 10 to 19 run the tool. If the thread count
  // is unknown and given as 0, slow is still 2.
  std::vector<std::pair<std::string, std::string>> calls(slow, {"list_ai_models", "{}"});
  calls.resize(2 * slow, {"ai_cli_status", R"({"preset":"codex","binary":")" + hung_tool + R"("})"});
  Concurrently callers(h, calls);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto quick = h.dispatch("preset_defaults", R"({"preset":"groq"})", std::chrono::seconds(10));
  EXPECT_TRUE(quick.ok) << quick.json_text;
  // Both holds must be lifted before join(): the gate for the servers' replies and the file for
  // the tools. Otherwise the joined calls would still be waiting.
  gate.open();
  std::ofstream(tools.root / "release") << "";
  const auto& results = callers.join();
  for (unsigned i = 0; i < slow; ++i) {
    EXPECT_EQ(results[i].json_text, R"(["m"])");
    EXPECT_EQ(results[slow + i].json_text, "{\"installed\":true,\"path\":\"" + hung_tool + "\",\"version\":\"1.0\"}");
  }
}
