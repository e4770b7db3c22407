// Texts without a sensible size through the real dispatcher: every name is bounded before it
// reaches libgit2, git or the configuration, and no error text echoes a huge value back.
#include <gtest/gtest.h>

#include <filesystem>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// This is the English wording, so it matches only while the language is "en". The two limits are
// separate: "a/" followed by 251 letters is just 253 bytes long, yet it is refused for the part
// after the slash.
const std::string kTooLong = "Name too long: at most 1024 bytes, and 250 between two slashes";

// The message of a rejection, whichever form it takes (a CommandError or plain text).
std::string rejection(const CallResult& r) {
  // A plain rejection is a JSON string, a CommandError an object with a "message". If an object
  // has none, the whole answer text is returned, so a failed comparison shows what came back.
  auto j = r.json();
  return j.is_string() ? j.get<std::string>() : j.value("message", r.json_text);
}

}  // namespace

TEST(TextBounds, NamesAreBoundedAndErrorsQuoteOnlyAPrefix) {
  // The expected texts below are English, and one of them is translated while the table is built,
  // so the language has to be set before that.
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("text-bounds");
  repo.commit("one", {{"a.txt", "1\n"}});
  const std::string key = open_repo(h, repo.path().string());
  // A commit that exists, so that in the create_tag rows the name is the only thing left to
  // refuse.
  const std::string head = repo.head();
  // Config size, refs and worktree list are taken before the loop and compared after it, to show
  // that no refused command left a trace.
  const auto config_size = fs::file_size(repo.path() / ".git" / "config");
  const std::string refs = repo.git({"for-each-ref", "--format=%(refname)"});

  const std::string huge(10'000'000, 'n');
  const std::string big(1'000'000, 'b');
  // One byte short of 200 on purpose. Rows whose value starts with "-" or "/" reach 200 with that
  // character, and rows whose value is all b's add one more "b" before the ellipsis.
  const std::string prefix200 = std::string(199, 'b');
  const std::string worktree = repo.path().string() + "-worktrees/";
  const std::string worktrees = repo.git({"worktree", "list", "--porcelain"});
  struct Case {
    std::string command, arguments, expected;  // expected: the whole message, or its start
    // When false, the loop does not compare the text and checks only that the command failed with
    // a short message.
    bool whole = true;
  } cases[] = {
      {"add_remote", args(key, R"(,"name":)" + q(huge) + R"(,"url":"/srv/x.git")"), kTooLong},
      {"add_remote", args(key, R"(,"name":"-o","url":"/srv/x.git")"), "Invalid reference (can't start with “-”): -o"},
      {"add_remote", args(key, R"(,"name":")" + std::string(251, 'r') + R"(","url":"/srv/x.git")"), kTooLong},
      {"create_branch", args(key, R"(,"name":)" + q(big) + R"(,"checkout":false)"), kTooLong},
      {"create_branch", args(key, R"(,"name":)" + q("a/" + std::string(251, 'r')) + R"(,"checkout":false)"), kTooLong},
      {"checkout_branch", args(key, R"(,"name":)" + q(big)), kTooLong},
      {"delete_branch", args(key, R"(,"name":)" + q(big)), kTooLong},
      {"rename_branch", args(key, R"(,"old":"main","new":)" + q(big)), kTooLong},
      {"branch_comparison", args(key, R"(,"branch":)" + q(big)), kTooLong},
      {"merge_branch", args(key, R"(,"branch":)" + q(big)), kTooLong},
      {"create_tag", args(key, R"(,"name":)" + q(big) + R"(,"oid":")" + head + "\""), kTooLong},
      {"create_tag", args(key, R"(,"name":"HEAD","oid":")" + head + "\""), tarnwick::translate("error.tag.nameInvalid", {{"name", "HEAD"}})},
      {"delete_tag", args(key, R"(,"name":)" + q(big)), kTooLong},
      {"push_tag", args(key, R"(,"remote":"origin","name":)" + q(big)), kTooLong},
      {"fetch_branch", args(key, R"(,"remote":)" + q(big) + R"(,"branch":"main")"), kTooLong},
      {"create_worktree", args(key, R"(,"path":)" + q(worktree + big) + R"(,"branch":"wt","newBranch":true)"), kTooLong},
      {"create_worktree", args(key, R"(,"path":)" + q(worktree + std::string(251, 'w')) + R"(,"branch":"wt","newBranch":true)"),
       kTooLong},
      {"create_worktree", args(key, R"(,"path":)" + q(worktree + "ok") + R"(,"branch":)" + q(big) + R"(,"newBranch":true)"),
       kTooLong},
      {"create_worktree",
       args(key, R"(,"path":)" + q(worktree + "ok") + R"(,"branch":)" + q("a/" + std::string(251, 'r')) + R"(,"newBranch":false)"),
       kTooLong},
      // Values quoted in an error text: a 200-byte prefix at most.
      {"push_tag", args(key, R"(,"remote":)" + q("-" + big) + R"(,"name":"v1")"),
       "Invalid reference (can't start with “-”): -" + prefix200 + "\u2026"},
      {"stage", args(key, R"(,"paths":[)" + q("/" + big) + "]"), "Absolute path not allowed: /" + prefix200 + "\u2026"},
      {"get_status", args(big), std::string(), false},
      {"set_locale", R"({"code":)" + q(big) + "}",
       "invalid args `code` for command `set_locale`: invalid value: string \"" + prefix200 + "b\u2026\", expected one of es, en, fr"},
      {"create_branch", args(key, R"(,"name":"x","checkout":)" + q(big)),
       "invalid args `checkout` for command `create_branch`: invalid type: string \"" + prefix200 +
           "b\u2026\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = h.dispatch(c.command, c.arguments);
    // An unknown command would also come back without success, so a misspelt name in the table has
    // to stop the test here.
    ASSERT_TRUE(r.handled) << c.command;
    // Failure output is cut to 300 bytes, since a faulty answer could carry a value of a million
    // bytes.
    EXPECT_FALSE(r.ok) << c.command << ": " << r.json_text.substr(0, 300);
    const std::string message = rejection(r);
    if (c.whole) EXPECT_EQ(message, c.expected) << c.command;
    // Leaves room for a 200-byte prefix and the words around it, while an echoed value of a
    // million bytes is far over.
    EXPECT_LT(message.size(), 600u) << c.command << ": " << message.substr(0, 300);
  }
  EXPECT_EQ(fs::file_size(repo.path() / ".git" / "config"), config_size);
  EXPECT_EQ(repo.git({"for-each-ref", "--format=%(refname)"}), refs);
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}), worktrees);
  // Not even the parent directory of the refused worktrees may have been created.
  EXPECT_FALSE(fs::exists(worktree));
  // The set_locale row was refused, so it must not have changed the language either.
  EXPECT_EQ(tarnwick::current_locale_code(), "en");
}
