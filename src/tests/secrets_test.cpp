// The credential-store commands against a real gnome-keyring on a private session bus,
// cross-checked with secret-tool.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <future>

#include "desktop_env.h"
#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"

using tarnwick::Json;
using tarnwick::testing::DesktopEnv;
using tarnwick::testing::Harness;
using tarnwick::testing::Ran;
using tarnwick::testing::SilentPeer;
using tarnwick::testing::run;

namespace {

// The lookups through secret-tool match on this attribute, so it has to equal the service name the
// commands store under; with any other text the cross-checks would find nothing.
const char* kService = "dev.tarnwick.desktop";

// Shared ground for the store tests. gtest builds a new fixture, and so a new harness, for each
// test, while the keyring's contents outlive it; that is why tests use separate account names and
// delete what they wrote.
struct SecretsTest : ::testing::Test {
  void SetUp() override { DesktopEnv::get(); }
  Harness h;
  // The process id keeps entries of concurrent test processes apart. Within one process the same
  // name gives the same account again, so each test picks its own word.
  std::string account(const std::string& name) { return "test." + name + "." + std::to_string(::getpid()); }
  std::string args(const std::string& account, std::optional<std::string> value = std::nullopt) {
    Json a = {{"account", account}};
    // Without a value the key is left out altogether, which differs from passing an empty string:
    // that one is sent as "value":"" and is a secret to store.
    if (value) a["value"] = *value;
    return a.dump();
  }
  // What secret-tool finds under the same service and user name (exit 1: nothing).
  tarnwick::testing::Ran tool_lookup(const std::string& account) {
    return run({"secret-tool", "lookup", "service", kService, "username", account});
  }
};

TEST_F(SecretsTest, SetGetDeleteRoundTripSeenBySecretTool) {
  std::string a = account("round");
  // An account with no entry is a successful call answering null, so callers can tell "nothing
  // stored" from a failing store.
  auto missing = h.dispatch("secret_get", args(a));
  ASSERT_TRUE(missing.ok) << missing.json_text;
  EXPECT_EQ(missing.json_text, "null");

  // Mixes two-byte and four-byte UTF-8 with a quote and a backslash, which JSON must escape; the
  // read is therefore compared after decoding, not as raw JSON text.
  std::string value = "sk-ünïcödé-🔑-\"quoted\"\\";
  auto set = h.dispatch("secret_set", args(a, value));
  ASSERT_TRUE(set.ok) << set.json_text;
  EXPECT_EQ(set.json_text, "null");
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json().get<std::string>(), value);
  auto seen = tool_lookup(a);
  EXPECT_EQ(seen.code, 0);
  EXPECT_EQ(seen.out, value);

  // A second write replaces the first: one item, the later value.
  ASSERT_TRUE(h.dispatch("secret_set", args(a, "second")).ok);
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json().get<std::string>(), "second");
  auto all = run({"secret-tool", "search", "--all", "service", kService, "username", a});
  std::size_t items = 0;
  // Counts the printed secrets. The search resumes one byte past the last match, so a match is not
  // counted twice, and npos ends the loop.
  for (std::size_t at = all.out.find("secret = "); at != std::string::npos; at = all.out.find("secret = ", at + 1)) ++items;
  EXPECT_EQ(items, 1u) << all.out;

  auto del = h.dispatch("secret_delete", args(a));
  ASSERT_TRUE(del.ok) << del.json_text;
  EXPECT_EQ(del.json_text, "null");
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json_text, "null");
  EXPECT_NE(tool_lookup(a).code, 0);
  // Deleting what is not there is no failure.
  auto again = h.dispatch("secret_delete", args(a));
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.json_text, "null");
}

TEST_F(SecretsTest, EmptySecretIsStoredAndReadBackAsEmptyText) {
  std::string a = account("empty");
  ASSERT_TRUE(h.dispatch("secret_set", args(a, "")).ok);
  // Two quotes, not null: an empty secret stays distinct from an absent one.
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json_text, "\"\"");
  h.dispatch("secret_delete", args(a));
}

TEST_F(SecretsTest, EntriesWrittenByOthersAreFoundAndNonUtf8OnesRefused) {
  std::string text = account("bytool");
  ASSERT_EQ(run({"secret-tool", "store", "--label=t", "service", kService, "username", text}, "from-secret-tool").code, 0);
  EXPECT_EQ(h.dispatch("secret_get", args(text)).json().get<std::string>(), "from-secret-tool");

  std::string binary = account("binary");
  // The explicit length 4 is needed because the bytes ff fe 00 78 include a NUL, where a plain C
  // string would end after two bytes. The byte ff can't occur in valid UTF-8.
  ASSERT_EQ(run({"secret-tool", "store", "--label=b", "service", kService, "username", binary}, std::string("\xff\xfe\x00x", 4)).code, 0);
  auto r = h.dispatch("secret_get", args(binary));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "internal");
  EXPECT_EQ(r.message(), "Data is not UTF-8 encoded");
  // Delete still works on it.
  EXPECT_TRUE(h.dispatch("secret_delete", args(binary)).ok);
  EXPECT_TRUE(h.dispatch("secret_delete", args(text)).ok);
  EXPECT_NE(tool_lookup(binary).code, 0);
}

TEST_F(SecretsTest, LengthLimitsOfAccountAndSecret) {
  // 1280 UTF-16 code units fit: 640 characters outside the BMP are 1280 units.
  std::string emoji = "😀";
  std::string fits;
  // Each emoji takes two UTF-16 units of two bytes, so 640 of them make 640 * 2 * 2 = 2560 bytes,
  // exactly the limit named in the message below.
  for (int i = 0; i < 640; ++i) fits += emoji;
  std::string a = account("limits");
  auto ok = h.dispatch("secret_set", args(a, fits));
  EXPECT_TRUE(ok.ok) << ok.json_text;
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json().get<std::string>(), fits);

  const std::string value_text = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  // Both are one unit over: 1280 + 1 and 1281 units, each 2562 bytes in UTF-16. The second is just
  // 1281 bytes in UTF-8, so a check on the UTF-8 length would let it through.
  for (const std::string& too_long : {fits + "x", std::string(1281, 'v')}) {
    auto r = h.dispatch("secret_set", args(a, too_long));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), "internal");
    EXPECT_EQ(r.message(), value_text);
  }
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json().get<std::string>(), fits) << "a refused write changes nothing";
  EXPECT_TRUE(h.dispatch("secret_set", args(a, std::string(1280, 'v'))).ok);
  h.dispatch("secret_delete", args(a));

  // 513 characters is the longest account accepted; the loop below appends one more and expects
  // all three commands to refuse 514.
  std::string long_account(513, 'a');
  EXPECT_TRUE(h.dispatch("secret_set", args(long_account, "v")).ok);
  EXPECT_TRUE(h.dispatch("secret_delete", args(long_account)).ok);
  for (const char* cmd : {"secret_get", "secret_set", "secret_delete"}) {
    // The value is passed to the reading and deleting commands too, which lets one call serve the
    // three; the answer is still about the account.
    auto r = h.dispatch(cmd, args(long_account + "a", "v"));
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.code(), "internal") << cmd;
    EXPECT_EQ(r.message(), "Attribute 'user' is longer than platform limit of 513 chars") << cmd;
  }
}

TEST_F(SecretsTest, AnAccountHoldingNulNeverReachesAnotherEntry) {
  std::string a = account("nul");
  ASSERT_TRUE(h.dispatch("secret_set", args(a, "kept")).ok);
  // Read as a C string this name would end at the NUL and equal the account holding "kept", so a
  // set would overwrite that entry, a get would reveal it and a delete would remove it.
  const std::string with_nul = a + std::string(1, '\0') + "x";
  for (const char* cmd : {"secret_set", "secret_get", "secret_delete"}) {
    auto r = h.dispatch(cmd, args(with_nul, "other"));
    EXPECT_FALSE(r.ok) << cmd << " " << r.json_text;
    EXPECT_EQ(r.code(), "internal") << cmd;
  }
  EXPECT_EQ(h.dispatch("secret_get", args(a)).json().get<std::string>(), "kept");
  h.dispatch("secret_delete", args(a));
}

TEST_F(SecretsTest, MissingArgumentsGetTheFrameworkText) {
  // Argument errors arrive as a bare JSON string, not as a record with code and message, hence the
  // comparison on the decoded text.
  auto r = h.dispatch("secret_get", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json().get<std::string>(),
            "invalid args `account` for command `secret_get`: command secret_get missing required key account");
  auto v = h.dispatch("secret_set", R"({"account":"a"})");
  EXPECT_EQ(v.json().get<std::string>(),
            "invalid args `value` for command `secret_set`: command secret_set missing required key value");
  auto t = h.dispatch("secret_delete", R"({"account":5})");
  EXPECT_EQ(t.json().get<std::string>(),
            "invalid args `account` for command `secret_delete`: invalid type: integer `5`, expected a string");
}

// The store is another process that may take its time (a locked keyring waits for the
// user): calls waiting on it must leave the task workers free for every other command.
TEST_F(SecretsTest, CallsWaitingOnTheStoreHoldNoTaskWorker) {
  std::string a = account("stalled");
  ASSERT_TRUE(h.dispatch("secret_set", args(a, "v")).ok);
  // Asks the bus which process owns the secrets name, so that the keyring itself can be paused.
  Ran owner = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
  auto at = owner.out.find("uint32 ");
  ASSERT_NE(at, std::string::npos) << owner.out << owner.err;
  // Skips the seven characters of "uint32 ": from "uint32 4242" the number 4242 is read.
  pid_t keyring = static_cast<pid_t>(std::stol(owner.out.substr(at + 7)));
  // A future from std::async waits in its destructor for its call. Locals are destroyed in reverse
  // order, so on an early return the guard wakes the keyring first and the calls can finish;
  // declared the other way round, they would be waited for while it is still stopped.
  std::vector<std::future<tarnwick::testing::CallResult>> waiting;  // outlives the guard below
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{keyring};
  // A stopped process keeps its bus connection and its name but answers nothing, so the calls wait
  // instead of failing at once.
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);

  for (int i = 0; i < 40; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return h.dispatch("secret_get", args(a), std::chrono::seconds(60)); }));
  // Gives the forty calls time to start and reach the store before the other command is tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string missing = (DesktopEnv::get().work / "not-there").string();
  // A missing path gets a quick error without needing the keyring. The 5 seconds are far below the
  // 60 given to the waiting calls, so a command queued behind them would not answer in time.
  auto other = h.dispatch("open_path_with", Json{{"tool", "x"}, {"toolId", "x"}, {"path", missing}}.dump(),
                          std::chrono::seconds(5));
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.json_text, Json({{"code", "internal"}, {"message", "La ruta no existe: " + missing}}).dump());

  ::kill(keyring, SIGCONT);
  // Once the keyring runs again, the delayed reads must still deliver the stored value.
  for (auto& f : waiting) EXPECT_EQ(f.get().json_text, "\"v\"");
  EXPECT_TRUE(h.dispatch("secret_delete", args(a)).ok);
}

// The start of a translated text, up to where `param` goes.
std::string text_before(const char* key, const char* param, tarnwick::TranslateParams params = {}) {
  // Puts a control character in the parameter's place as a marker, then cuts the text there. If
  // the translation does not use the parameter, find gives npos and the whole text is returned.
  params.push_back({param, "\x01"});
  std::string text = tarnwick::translate(key, params);
  return text.substr(0, text.find('\x01'));
}

// Without a Secret Service that answers, every call fails, in the interface language, and
// nothing is kept anywhere else: with no bus at the address, with a bus where no service
// owns the name, and with a peer that accepts and never answers (the call is given up; the
// other commands answer meanwhile). Each bus in a child of its own, since GLib keeps the
// session bus it found for the process.
TEST_F(SecretsTest, NoSecretServiceThatAnswersMeansAnErrorNeverAFallback) {
  // In this style the child starts the test program afresh and runs this test up to the exit
  // check, instead of continuing from a fork that carries over GLib's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DesktopEnv& env = DesktopEnv::get();
  SilentPeer silent(env.root / "silent-bus");
  const std::string prefix = "Couldn't access platform secure storage: ";
  // Just the start of the message is kept, since the detail or the number of seconds that follows
  // may vary.
  struct Case {
    std::string name, bus, expected_start;
  } cases[] = {
      {"no bus", "unix:path=" + (env.root / "no-bus").string(), prefix + text_before("error.secrets.missing", "detail")},
      {"no service", env.bare_bus_address, prefix + text_before("error.secrets.missing", "detail")},
      {"silent peer", silent.address(),
       prefix + text_before("error.secrets.noAnswer", "seconds")},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ::setenv("DBUS_SESSION_BUS_ADDRESS", c.bus.c_str(), 1);
          Harness child;
          // The three at once, and another command while they wait.
          std::vector<std::future<tarnwick::testing::CallResult>> calls;
          for (const char* cmd : {"secret_set", "secret_get", "secret_delete"})
            calls.push_back(std::async(std::launch::async, [&child, cmd] {
              // One argument record serves the three commands; its fixed account is read again
              // after the loop, against the real store.
              return child.dispatch(cmd, R"({"account":"test.nobus","value":"plain"})");
            }));
          const std::string missing = (env.work / "not-there").string();
          auto other = child.dispatch("open_path_with", Json{{"tool", "x"}, {"toolId", "x"}, {"path", missing}}.dump());
          int failures = 0;
          if (other.json_text != Json({{"code", "internal"}, {"message", "La ruta no existe: " + missing}}).dump())
            std::fprintf(stderr, "open_path_with answered %s\n", other.json_text.c_str());
          else
            ++failures;
          for (auto& call : calls) {
            auto r = call.get();
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // counter gathers expected outcomes: three refused store calls plus the correct
            // open_path_with answer make the 4 needed for exit code 0.
            if (!r.ok && r.code() == "internal" && r.message().rfind(c.expected_start, 0) == 0)
              ++failures;
            else
              std::fprintf(stderr, "answered %s\n", r.json_text.c_str());
          }
          std::exit(failures == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
  // And the real store never saw the value.
  EXPECT_EQ(h.dispatch("secret_get", R"({"account":"test.nobus"})").json_text, "null");
}

}  // namespace
