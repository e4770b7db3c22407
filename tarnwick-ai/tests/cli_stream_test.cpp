// Streamed answers of the command-line tool provider, against fake tools that write their
// output in pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../../tarnwick-base/tests/process_watch.h"
#include "fake_tools.h"
#include "tarnwick/ai/cli.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::ai;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A claude text delta event.
std::string delta(const std::string& text) {
  // The text is spliced in without escaping, so it must already be valid inside a JSON string. It
  // must also hold no single quote, because the scripts wrap the result in shell single quotes.
  return R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")" + text +
         R"("}}})";
}
// Shell: print the given lines, each with its line end, in one write.
std::string lines(std::initializer_list<std::string> ls) {
  // Two lines "a" and "b" give printf '%s\n%s\n' 'a' 'b'. The lines are arguments and not the
  // format, so backslashes in them reach the provider unchanged, and a single printf keeps them
  // together for one read.
  std::string s = "printf '";
  for (std::size_t i = 0; i < ls.size(); ++i) s += "%s\\n";
  s += "'";
  for (const auto& l : ls) s += " '" + l + "'";
  return s;
}

// Every item up to the end: chunks as they are, errors as "!" and their description.
std::vector<std::string> drain(ChunkStream& s) {
  std::vector<std::string> items;
  // The bound counts items, not time: it stops a stream that keeps producing, while a next() that
  // blocks is bounded just by the provider's own run limit.
  for (int i = 0; i < 1000; ++i) {
    auto item = s.next();
    if (!item) return items;
    if (auto* t = std::get_if<std::string>(&*item))
      items.push_back(*t);
    else
      items.push_back("!" + describe(std::get<AiError>(*item)));
  }
  ADD_FAILURE() << "the stream did not end";
  return items;
}

// The provider is a temporary that is destroyed before this function returns, so the stream has to
// work without it. A refusal is thrown because the ASSERT macros of gtest cannot be used in a
// function that returns a value; gtest reports the exception as a failed test.
std::unique_ptr<ChunkStream> open_stream(const std::string& exe, CliToolKind kind, ChatRequest r = req()) {
  auto s = CliProvider(exe, "", kind).stream(std::move(r));
  if (!s.ok()) throw std::runtime_error("stream refused");
  return std::move(s).value();
}

// Counts the entries of the temporary directory whose names start with "tarnwick-ai-", this
// process id and a dash. The process id keeps out folders of other test processes, and the root
// folder of Tools does not match because it starts with "tarnwick-cli-test-".
int run_folders() {
  int n = 0;
  for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().rfind("tarnwick-ai-" + std::to_string(getpid()) + "-", 0) == 0) ++n;
  return n;
}


// Shorter run limits for one test.
struct ShortRuns {
  // Initialised before the constructor body runs, so it holds the settings from before the change;
  // the destructor puts them back even when an ASSERT leaves the test early.
  CliSettings saved = cli_settings();
  explicit ShortRuns(std::chrono::milliseconds run) {
    auto s = saved;
    s.run_timeout = run;
    set_cli_settings(s);
  }
  ~ShortRuns() { set_cli_settings(saved); }
};

// This is the Spanish text, so a test that compares with it calls set_locale("es") first. The 0 is
// the status of an error that has no exit code to report.
const std::string kTimeout = "!Provider 0 El CLI de IA no respondió a tiempo (5 min)";

}  // namespace

// Runs each script as its own tool and compares the complete list of items, so a missing, extra or
// differently split chunk fails. The scripts first read their input to the end with cat, then
// write.
TEST(CliStream, ItemsFollowTheToolOutput) {
  Tools t;
  set_locale("es");
  struct Case {
    const char* what;
    CliToolKind kind;
    std::string script;
    std::vector<std::string> items;
  };
  // Repeats the text the deltas already gave. The first case expects "Hello" once, so a successful
  // result event must not add its text to the stream.
  const std::string result_ok = R"({"type":"result","is_error":false,"result":"Hello"})";
  const std::string agent = R"({"type":"item.completed","item":{"type":"agent_message","text":"Hola"}})";
  // These are literal backslashes. The script uses the text as the printf format, and there
  // \303\261 becomes the two bytes of ñ.
  std::string split = delta("a\\303\\261o");  // "año", cut inside the ñ below
  // Points at the backslash of \261, so the first printf ends after byte 303 and the second starts
  // with byte 261.
  auto cut = split.find("\\261");
  // The sleeps between writes make the parts arrive in separate reads; without them two parts
  // could merge into one chunk and the expected lists would not hold. In the case of the cut-off
  // character, \342\202 are two bytes of a three-byte character: "x" is passed on at once, the two
  // bytes are held back, and the end of output turns them into one U+FFFD.
  std::vector<Case> cases = {
      {"two complete lines in one read make one chunk", CliToolKind::Claude,
       "cat >/dev/null; " + lines({delta("Hel"), delta("lo"), result_ok}), {"Hello"}},
      {"a line in two writes, cut inside a character", CliToolKind::Claude,
       "cat >/dev/null; printf '" + split.substr(0, cut) + "'; sleep 0.3; printf '" + split.substr(cut) + "\\n'",
       {"año"}},
      {"plain text passes as each read brings it", CliToolKind::Copilot,
       "cat >/dev/null; printf 'Hola\\nmun'; sleep 0.3; printf 'do\\n'", {"Hola\nmun", "do\n"}},
      {"a character split across writes is not broken", CliToolKind::Copilot,
       "cat >/dev/null; printf 'a\\303'; sleep 0.3; printf '\\261b'", {"a", "ñb"}},
      {"a character cut off by the end of output", CliToolKind::Copilot, "cat >/dev/null; printf 'x\\342\\202'",
       {"x", "\xEF\xBF\xBD"}},
      {"a last line without line end comes after exit 0", CliToolKind::Claude,
       "cat >/dev/null; " + lines({delta("a")}) + "; sleep 0.2; printf '%s' '" + delta("b") + "'", {"a", "b"}},
      {"a last line is dropped when the tool fails", CliToolKind::Claude,
       "cat >/dev/null; printf '%s' '" + delta("b") + "'; echo 'quota exceeded' >&2; exit 3",
       {"!Provider 3 quota exceeded"}},
      {"an error event ends the stream while the tool runs on", CliToolKind::Claude,
       "cat >/dev/null; " + lines({delta("a")}) + "; sleep 0.2; " +
           lines({R"({"type":"result","is_error":true,"result":"Not logged in"})"}) + "; sleep 30",
       {"a", "!Auth Not logged in"}},
      {"codex messages, then a failed turn", CliToolKind::Codex,
       "cat >/dev/null; " +
           lines({agent, R"({"type":"item.completed","item":{"type":"reasoning","text":"no"}})",
                  R"({"type":"item.completed","item":{"type":"agent_message"}})"}) +
           "; sleep 0.2; " + lines({R"({"type":"turn.failed","error":{"message":"boom"}})"}),
       {"Hola", "!Provider 1 boom"}},
      {"cursor partial text; other lines ignored", CliToolKind::Cursor,
       "cat >/dev/null; " +
           lines({"warning: plain text", "", "[1]",
                  R"({"type":"assistant","timestamp_ms":1,"model_call_id":"m","message":{"content":[{"text":"no"}]}})",
                  R"({"type":"assistant","timestamp_ms":2,"message":{"content":[{"text":"Hi"}]}})"}),
       {"Hi"}},
      {"a failing exit asking for sign-in", CliToolKind::Codex, "cat >/dev/null; echo 'not logged in' >&2; exit 1",
       {"!Auth not logged in"}},
      {"exit 0 and no output: no item", CliToolKind::Claude, "cat >/dev/null", {}},
      {"a tool killed by a signal", CliToolKind::Copilot, "cat >/dev/null; echo crashed >&2; kill -SEGV $$",
       {"!Provider 0 crashed"}},
  };
  for (const auto& c : cases) {
    // The index comes from the address of c inside the vector, so the loop variable must stay a
    // reference; with a copy the subtraction would be meaningless.
    auto exe = t.add("tool-" + std::to_string(&c - cases.data()), c.script);
    auto s = open_stream(exe, c.kind);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(drain(*s), c.items) << c.what;
    // One script sleeps 30 seconds after its error event, so 10 seconds is enough to tell a stream
    // that ends at the event from one that waits for the tool.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.what;
  }
  // Each stream was destroyed at the end of its loop pass, so no run folder may be left, whether
  // the tool succeeded, failed or was killed.
  EXPECT_EQ(run_folders(), 0);

  // Opening succeeds although the path does not exist; the failure comes as the one item of the
  // stream.
  auto missing = open_stream("/nowhere/codex", CliToolKind::Codex);
  EXPECT_EQ(drain(*missing),
            std::vector<std::string>{
                "!Other No se encontró el CLI «codex» en /nowhere/codex. Instálalo e inicia sesión desde una terminal."});
  EXPECT_EQ(run_folders(), 0);
}

// If the provider wrote the complete prompt before reading, cat would block on a full output pipe
// and the provider on a full input pipe, and neither could go on.
TEST(CliStream, ThePromptGoesInWhileTheAnswerComesOut) {
  Tools t;
  // The tool echoes what it reads, so output comes back before the input has all gone in.
  ChatRequest big;
  // 1 << 20 is 1,048,576 bytes, far more than a pipe usually holds. The ñ at the end shows that
  // the last bytes arrive whole.
  big.messages = {{ChatRole::System, "S"}, {ChatRole::User, std::string(1 << 20, 'p') + "ñ"}};
  auto exe = t.add("echoer", "cat");
  auto s = open_stream(exe, CliToolKind::Copilot, big);
  // Where the chunks are cut depends on the reads, so the test compares the joined text.
  std::string all;
  for (auto& item : drain(*s)) all += item;
  EXPECT_EQ(all, flatten_prompt(big.messages));

  // A tool that exits without reading its input: what it did say still counts.
  auto early = t.add("early", "echo 'quota exceeded' >&2; exit 2");
  // The prompt cannot all be delivered to a tool that has exited, yet the item must carry its exit
  // code 2 and its error output, not the failed write.
  EXPECT_EQ(drain(*open_stream(early, CliToolKind::Copilot, big)), std::vector<std::string>{"!Provider 2 quota exceeded"});
  auto early_ok = t.add("early-ok", lines({delta("ok")}));
  EXPECT_EQ(drain(*open_stream(early_ok, CliToolKind::Claude, big)), std::vector<std::string>{"ok"});
}

TEST(CliStream, ChunksArriveWhileTheToolStillRuns) {
  Tools t;
  // Created by the test after the first chunk. The tool looks for it up to 200 times, 0.05 seconds
  // apart, so it gives up after about 10 seconds; a provider that held output back until the exit
  // would then deliver "first second" as one chunk and fail the comparison.
  fs::path go = t.root / "go";
  fs::path started = t.root / "started";
  // The tool says its first part, then waits (bounded) until the test has seen it.
  auto exe = t.add("tool", "touch '" + started.string() + "'; cat >/dev/null; " + lines({delta("first ")}) +
                               "; i=0; while [ ! -e '" + go.string() +
                               "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; " + lines({delta("second")}));
  // The pause after this line gives a tool that was started too early time to create its marker
  // file.
  auto s = open_stream(exe, CliToolKind::Claude);
  ::usleep(200000);
  EXPECT_FALSE(fs::exists(started));  // nothing runs before the first item is asked for
  auto first = s->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::string>(*first), "first ");
  EXPECT_FALSE(fs::exists(go));
  // The temporary stream creates the file and closes it in the same statement, which releases the
  // waiting loop of the tool.
  std::ofstream(go) << "";
  EXPECT_EQ(drain(*s), std::vector<std::string>{"second"});
}

// Covers a tool that has already answered and one that says nothing: text that came before the
// limit is kept, and the time-out follows as the last item.
TEST(CliStream, ATimeLimitBoundsAToolThatNeverEnds) {
  Tools t;
  set_locale("es");
  ShortRuns limit(400ms);
  fs::path pids = t.root / "pid";
  // The background sleep inherits the output pipe and keeps it open after the shell is gone, so a
  // provider that waited for the pipe to close would miss the 5-second bound.
  auto talker = t.add("talker", "echo $$ > '" + pids.string() + "'; cat >/dev/null; " + lines({delta("Hel")}) +
                                    "; sleep 30 & wait");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(drain(*open_stream(talker, CliToolKind::Claude)), (std::vector<std::string>{"Hel", kTimeout}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // There is no grace period: the stream is already destroyed here, and the shell, whose id is $$,
  // must be gone with it.
  EXPECT_FALSE(watch::running(watch::read_pid(pids)));
  // Silent and never ending; its input is never closed by it either.
  auto silent = t.add("silent", "sleep 30");
  EXPECT_EQ(drain(*open_stream(silent, CliToolKind::Codex)), std::vector<std::string>{kTimeout});
  // t0 was taken before the first tool, so the 10 seconds cover both runs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(run_folders(), 0);
}

TEST(CliStream, AGrandchildHoldingThePipeDoesNotHoldTheEnd) {
  Tools t;
  fs::path pid = t.root / "grandchild";
  // The grandchild keeps standard output and error open for 30 seconds after the tool exits.
  auto exe = t.add("tool", "cat >/dev/null; sleep 30 & echo $! > '" + pid.string() + "'; " + lines({delta("done")}));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(drain(*open_stream(exe, CliToolKind::Claude)), std::vector<std::string>{"done"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Left alone, the sleep would run for 30 seconds, so its end within 2 shows that the provider
  // also stops what a normally finished tool leaves behind.
  EXPECT_TRUE(watch::ends_within(watch::read_pid(pid), 2s));
}

TEST(CliStream, DroppingTheStreamEndsTheToolsProcessGroup) {
  Tools t;
  fs::path child = t.root / "child", grandchild = t.root / "grandchild";
  // Both ids are written before "one" is printed, so the files are complete once the first chunk
  // has arrived.
  auto exe = t.add("tool", "echo $$ > '" + child.string() + "'; sleep 30 & echo $! > '" + grandchild.string() +
                               "'; cat >/dev/null; " + lines({delta("one")}) + "; sleep 30; " + lines({delta("two")}));
  auto s = open_stream(exe, CliToolKind::Claude);
  auto first = s->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::string>(*first), "one");
  // Exactly one folder while the run is alive also proves that run_folders() matches real folders,
  // so the checks for 0 mean something.
  EXPECT_EQ(run_folders(), 1);
  auto t0 = std::chrono::steady_clock::now();
  // Destroying the stream must end the tool before it returns: the next checks allow 2 seconds and
  // find the direct child already gone, while the grandchild gets a short wait.
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(watch::running(watch::read_pid(child)));
  EXPECT_TRUE(watch::ends_within(watch::read_pid(grandchild), 2s));
  EXPECT_EQ(run_folders(), 0);
}

// Runs the same script through complete() and through stream(). Both must put one blank line
// between messages that have text, and none for messages without.
TEST(CliStream, AMessageToolGivesTheSameTextStreamedOrWhole) {
  Tools t;
  auto message = [](const std::string& text) {
    return R"({"type":"item.completed","item":{"type":"agent_message","text":")" + text + R"("}})";
  };
  const std::string untitled = R"({"type":"item.completed","item":{"type":"agent_message"}})";
  struct Case {
    const char* what;
    std::string script, text;
  };
  // With "one", "", a message without text and "two", the separator appears once. In the last case
  // the \n are JSON escapes that printf passes on untouched, so the parser turns them into line
  // ends inside the message.
  std::vector<Case> cases = {
      {"two messages in one read", lines({message("one"), message("two")}), "one\n\ntwo"},
      {"two messages in two reads", lines({message("one")}) + "; sleep 0.2; " + lines({message("two")}), "one\n\ntwo"},
      {"an empty message between them adds no paragraph",
       lines({message("one"), message("")}) + "; sleep 0.2; " + lines({untitled, message("two")}), "one\n\ntwo"},
      {"an empty message first", lines({message(""), message("one")}), "one"},
      {"a paragraph within one message stays as written", lines({message("a\\n\\nb"), message("c")}), "a\n\nb\n\nc"},
  };
  for (const auto& c : cases) {
    auto exe = t.add("codex-" + std::to_string(&c - cases.data()), "cat >/dev/null; " + c.script);
    auto whole = CliProvider(exe, "", CliToolKind::Codex).complete(req());
    ASSERT_TRUE(whole.ok()) << c.what << ": " << describe(whole.error());
    EXPECT_EQ(whole.value().text, c.text) << c.what;
    std::string streamed;
    // This starts the tool a second time. The chunks are joined because the number of chunks
    // depends on the reads.
    for (const auto& item : drain(*open_stream(exe, CliToolKind::Codex))) streamed += item;
    EXPECT_EQ(streamed, c.text) << c.what;
  }
}
