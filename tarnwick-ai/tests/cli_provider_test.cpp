// The command-line tool provider against fake tools (shell scripts) on a temporary PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fake_tools.h"
#include "tarnwick/ai/cli.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::ai;
namespace fs = std::filesystem;

// Covers the helpers that need no running tool: building arguments, flattening messages, reading
// output lines and sorting failures into error kinds.
TEST(CliProvider, ArgumentsPromptAndEvents) {
  EXPECT_EQ(cli_arguments(CliToolKind::Claude, "", true, false),
            (std::vector<std::string>{"-p", "--output-format", "stream-json", "--strict-mcp-config", "--tools", "",
                                      "--include-partial-messages", "--verbose"}));
  // The model name is trimmed and comes last, directly after its -m flag.
  EXPECT_EQ(cli_arguments(CliToolKind::Codex, "  o3 ", false, false).back(), "o3");
  EXPECT_EQ(cli_arguments(CliToolKind::Codex, "  o3 ", false, false).end()[-2], "-m");
  EXPECT_EQ(cli_arguments(CliToolKind::Copilot, " x", false, false),
            (std::vector<std::string>{"-s", "--no-ask-user", "--model", "x"}));
  // A model name of blanks only counts as none, so no model flag appears.
  EXPECT_EQ(cli_arguments(CliToolKind::Cursor, "  ", false, true),
            (std::vector<std::string>{"-p", "--mode", "ask", "--trust", "--output-format", "text"}));
  // System text goes under the first heading and user messages under the second, separated by
  // blank lines. The second heading stays even when there is no user message.
  EXPECT_EQ(flatten_prompt(req().messages), "INSTRUCCIONES:\nS1\n\nTAREA:\nU1\n\nU2\n");
  EXPECT_EQ(flatten_prompt({{ChatRole::System, "only"}}), "INSTRUCCIONES:\nonly\n\nTAREA:\n\n");

  struct Case {
    CliToolKind kind;
    std::string line, expect;  // "none", "text:...", or the error
  };
  // Some rows fix a precedence. A Codex error prefers its top-level message to the nested one, and
  // with neither it falls back to the whole trimmed line. A Cursor message with a model_call_id is
  // dropped, while one with empty content still yields empty text. Lines that are not a JSON
  // object yield nothing, so warnings mixed into the output do no harm.
  std::vector<Case> cases = {
      {CliToolKind::Claude, R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hel"}}})", "text:Hel"},
      {CliToolKind::Claude, R"({"type":"result","is_error":false,"result":"x"})", "none"},
      {CliToolKind::Claude, R"({"type":"result","is_error":true,"result":"Not logged in"})", "Auth Not logged in"},
      {CliToolKind::Claude, R"({"type":"assistant"})", "none"},
      {CliToolKind::Codex, R"({"type":"item.completed","item":{"type":"agent_message","text":"Hola"}})", "text:Hola"},
      {CliToolKind::Codex, R"({"type":"item.completed","item":{"type":"reasoning","text":"no"}})", "none"},
      {CliToolKind::Codex, R"({"type":"turn.failed","error":{"message":"boom"}})", "Provider 1 boom"},
      {CliToolKind::Codex, R"({"type":"error","message":"top","error":{"message":"inner"}})", "Provider 1 top"},
      {CliToolKind::Codex, R"(  {"type":"error"}  )", "Provider 1 {\"type\":\"error\"}"},
      {CliToolKind::Cursor, R"({"type":"assistant","timestamp_ms":1,"message":{"content":[{"text":"Hi"}]}})", "text:Hi"},
      {CliToolKind::Cursor, R"({"type":"assistant","timestamp_ms":1,"model_call_id":"x","message":{"content":[{"text":"Hi"}]}})", "none"},
      {CliToolKind::Cursor, R"({"type":"assistant","timestamp_ms":1,"message":{"content":[]}})", "text:"},
      {CliToolKind::Codex, "warning: not json", "none"},
      {CliToolKind::Codex, "[1,2]", "none"},
  };
  for (const auto& c : cases) {
    auto ev = parse_cli_event(c.kind, c.line);
    // Flattens the variant into one string so that a single comparison covers both the kind of
    // event and its content.
    std::string got = std::holds_alternative<CliEventNone>(ev) ? "none"
                      : std::holds_alternative<std::string>(ev) ? "text:" + std::get<std::string>(ev)
                                                                 : describe(std::get<AiError>(ev));
    EXPECT_EQ(got, c.expect) << c.line;
  }
  // A negative exit code is reported as 0, and the message is trimmed.
  EXPECT_EQ(describe(cli_failure_error(-1, "  boom \n")), "Provider 0 boom");
  // Login wording decides the kind whatever the exit code, and in upper case too.
  EXPECT_EQ(describe(cli_failure_error(70000, "PLEASE LOGIN")), "Auth PLEASE LOGIN");
  EXPECT_EQ(parse_model_line("gpt-5 - GPT 5"), "gpt-5");
  // The slug before " - " may not contain spaces, and a line without that separator, such as the
  // heading below, is no model.
  EXPECT_FALSE(parse_model_line("two words - x"));
  EXPECT_FALSE(parse_model_line("Available models"));
}

// Adds candidates from lowest to highest priority, so each lookup must switch to the newest one.
TEST(CliProvider, FindsTheToolInOrder) {
  Tools t;
  // not found at all, then the user folder, then PATH before the user folder
  EXPECT_FALSE(find_cli_binary(CliToolKind::Cursor));
  auto in_home = t.add("cursor-agent", "true", t.root / "home" / ".local" / "bin");
  EXPECT_EQ(find_cli_binary(CliToolKind::Cursor), in_home);
  // The folder has the name of a possible executable, so a search that tested only for existence
  // would stop here.
  fs::create_directories(t.root / "bin" / "cursor-agent.exe");  // a folder is no answer
  auto in_path = t.add("cursor-agent", "true");
  EXPECT_EQ(find_cli_binary(CliToolKind::Cursor), in_path);
  auto cmd = t.add("cursor-agent.cmd", "true");
  // Within the same PATH folder the .cmd name wins over the bare name added before it.
  EXPECT_EQ(find_cli_binary(CliToolKind::Cursor), cmd);
  // a relative PATH entry is never searched
  t.add("codex", "true", fs::current_path() / "relative");
  EXPECT_FALSE(find_cli_binary(CliToolKind::Codex));
  // This folder lies in the working directory, not under t.root, so the test removes it itself.
  fs::remove_all(fs::current_path() / "relative");
}

// Runs complete against real child processes and checks the text or error made from their output,
// exit code and timing.
TEST(CliProvider, Completions) {
  Tools t;
  // The expected messages further down are in Spanish.
  set_locale("es");
  // Counts only folders carrying this process's id, so test programs running at the same time do
  // not disturb the result.
  auto tmp_count = [] {
    int n = 0;
    for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("tarnwick-ai-" + std::to_string(getpid()) + "-", 0) == 0) ++n;
    return n;
  };
  struct Case {
    CliToolKind kind;
    std::string script, expect;
  };
  // The Claude rows print one JSON result after an optional warning line, and the Codex rows join
  // separate messages with a blank line. The two failing Cursor rows show that the error text may
  // come from standard output or from standard error.
  std::vector<Case> cases = {
      // the prompt arrives on standard input; the folder is a fresh private one
      {CliToolKind::Copilot, "cat > got.txt; stat -c %a . ; cat got.txt | head -1", "text:700\nINSTRUCCIONES:"},
      {CliToolKind::Claude, "cat >/dev/null; echo warn; echo '{\"result\":\"ok\",\"is_error\":false}'", "text:ok"},
      {CliToolKind::Claude, "cat >/dev/null; echo '{\"other\":1}'", "text:"},
      {CliToolKind::Claude, "cat >/dev/null; echo '{\"result\":\"not logged in\",\"is_error\":true}'", "Auth not logged in"},
      {CliToolKind::Claude, "cat >/dev/null; echo 'nope'", "Json"},
      {CliToolKind::Codex,
       "cat >/dev/null; echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"a\"}}'; "
       "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"b\"}}'",
       "text:a\n\nb"},
      {CliToolKind::Codex, "cat >/dev/null", "text:"},
      {CliToolKind::Cursor, "cat >/dev/null; echo 'not logged in'; exit 2", "Auth not logged in"},
      {CliToolKind::Cursor, "cat >/dev/null; echo 'quota exceeded' >&2; exit 2", "Provider 2 quota exceeded"},
  };
  for (const auto& c : cases) {
    auto exe = t.add("tool", c.script);
    CliProvider p(exe, "", c.kind);
    auto r = p.complete(req());
    std::string got = r.ok() ? "text:" + r.value().text : describe(r.error());
    // Only the error kind is compared here, because the rest of the text depends on the parser's
    // wording.
    if (c.expect == "Json") got = got.substr(0, 4);
    EXPECT_EQ(got, c.expect) << c.script;
  }
  EXPECT_EQ(tmp_count(), 0);  // every run's folder removed

  // a tool that does not read its input: the write fails
  std::string big(1 << 20, 'x');
  auto early = t.add("early", "exit 3");
  ChatRequest large;
  large.messages = {{ChatRole::User, big}};
  auto e = CliProvider(early, "", CliToolKind::Copilot).complete(large);
  ASSERT_FALSE(e.ok());
  // The failed write must surface as an Http error, not as a Provider error with exit code 3.
  EXPECT_TRUE(e.error().as<AiError::Http>()) << describe(e.error());

  // a missing tool, a tool that never ends
  auto missing = CliProvider("/nowhere/codex", "", CliToolKind::Codex).complete(req());
  EXPECT_EQ(describe(missing.error()), "Other No se encontró el CLI «codex» en /nowhere/codex. Instálalo e inicia sesión desde una terminal.");
  auto settings = cli_settings();
  // The settings are shared by all providers, so a changed copy is installed for one run and the
  // saved ones are put back straight after it.
  auto shorter = settings;
  shorter.run_timeout = std::chrono::milliseconds(300);
  set_cli_settings(shorter);
  // The background sleep inherits the output pipe, so ending only the shell would leave that pipe
  // open.
  auto hang = t.add("hang", "sleep 30 & sleep 30");
  auto timed = CliProvider(hang, "", CliToolKind::Copilot).complete(req());
  set_cli_settings(settings);
  // The message names 5 minutes even though this run was cut off after 300 ms; its text does not
  // follow run_timeout.
  EXPECT_EQ(describe(timed.error()), "Provider 0 El CLI de IA no respondió a tiempo (5 min)");
  EXPECT_EQ(tmp_count(), 0);
}

TEST(CliProvider, ModelLists) {
  Tools t;
  // The Claude list is fixed and needs no tool, which is why the name "x" will do.
  EXPECT_EQ(CliProvider("x", "", CliToolKind::Claude).list_models().value(),
            (std::vector<std::string>{"sonnet", "opus", "haiku"}));
  EXPECT_TRUE(CliProvider("x", "", CliToolKind::Copilot).list_models().value().empty());
  // With the variable unset, the lookup must use the .codex folder in the home directory.
  unsetenv("CODEX_HOME");
  // A missing cache file gives an empty list, not an error.
  EXPECT_TRUE(CliProvider("x", "", CliToolKind::Codex).list_models().value().empty());
  fs::create_directories(t.root / "home" / ".codex");
  // The entries cover a duplicate, an object without a slug and a bare number. The result is
  // sorted, with duplicates removed and unusable entries skipped.
  std::ofstream(t.root / "home" / ".codex" / "models_cache.json")
      << R"({"models":[{"slug":"b"},{"slug":"a"},{"slug":"b"},{"name":"x"},3]})";
  EXPECT_EQ(CliProvider("x", "", CliToolKind::Codex).list_models().value(), (std::vector<std::string>{"a", "b"}));
  // Here the list comes from running the tool; the heading, the blank line and the slug with a
  // space must all be dropped.
  auto cursor = t.add("cursor-agent", "echo 'Available models'; echo; echo 'gpt-5 - GPT 5'; echo 'bad slug - x'");
  EXPECT_EQ(CliProvider(cursor, "", CliToolKind::Cursor).list_models().value(), std::vector<std::string>{"gpt-5"});
}

TEST(CliProvider, StreamDeliversTheAnswer) {
  Tools t;
  auto exe = t.add("tool", "cat >/dev/null; echo 'Hola mundo'");
  auto s = CliProvider(exe, "", CliToolKind::Copilot).stream(req());
  ASSERT_TRUE(s.ok());
  auto first = s.value()->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::string>(*first), "Hola mundo\n");  // plain output passes as it is read
  // After the one chunk the stream ends with an empty optional, not with an error.
  EXPECT_FALSE(s.value()->next());
}

TEST(CliProvider, BareNamesSkipRelativePathEntries) {
  Tools t;  // PATH starts with an empty and a relative entry
  auto here = fs::current_path();
  auto planted = here / "relative";
  fs::create_directories(planted);
  t.add("codex", "echo planted", planted);
  // An empty PATH entry conventionally means the current directory, so a second copy is placed
  // there.
  t.add("codex", "echo planted", here);
  auto r = CliProvider("codex", "", CliToolKind::Codex).complete(req());
  // The planted files go before the assertions, since a failing ASSERT leaves the test at once.
  fs::remove(here / "codex");
  fs::remove_all(planted);
  ASSERT_FALSE(r.ok());
  // The result must be the error for a tool that was not found; output from a planted script would
  // have made the call succeed.
  EXPECT_TRUE(r.error().as<AiError::Other>()) << describe(r.error());
  EXPECT_FALSE(cli_tool_status("codex").installed);
}

// A typed path such as "tools/claude" names a file of the program's own folder, as the tool
// check tries it; a run inside a repository never starts the repository's file of that name.
TEST(CliProvider, RelativePathsAreNotTakenFromTheWorkspace) {
  Tools t;
  // The process id keeps the folder name unique in the shared working directory.
  const std::string rel = "tarnwick-rel-" + std::to_string(getpid()) + "/tool";
  auto here = fs::current_path();
  t.add("tool", "cat >/dev/null; echo own", here / fs::path(rel).parent_path());
  // The same relative path exists in the workspace with different output, so the answer reveals
  // which file was started.
  t.add("tool", "cat >/dev/null; echo planted", t.root / "repo" / fs::path(rel).parent_path());
  ChatRequest r = req();
  r.metadata["workspace"] = (t.root / "repo").string();
  // Both ways of running are tried, because each has to resolve the path before entering the
  // workspace.
  auto done = CliProvider(rel, "", CliToolKind::Copilot).complete(r);
  auto streamed = CliProvider(rel, "", CliToolKind::Copilot).stream(r).value()->next();
  fs::remove_all(here / fs::path(rel).parent_path());
  ASSERT_TRUE(done.ok()) << describe(done.error());
  // complete drops the final newline, whereas the stream below passes it on.
  EXPECT_EQ(done.value().text, "own");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(std::get<std::string>(*streamed), "own\n");
}
