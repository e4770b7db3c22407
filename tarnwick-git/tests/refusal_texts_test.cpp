// What the user reads when git, libgit2 or the engine refuses: a sentence in the interface
// language (Spanish, English, French), with git's own lines after it where they help, for
// each refusal that git or libgit2 would otherwise say in its English, or vaguely.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/remote/push_refusal.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLanguages[] = {"es", "en", "fr"};

std::string real_path(const fs::path& p) { return fs::canonical(p).string(); }

// The start of a translated text, up to its first parameter.
std::string lead_of(const std::string& key) {
  const std::string text = translate(key);
  return text.substr(0, text.find('{'));
}

struct LocaleReset {
  ~LocaleReset() { set_locale("es"); }
};

}  // namespace

// A switch over a changed file too large to read for the proof that it is clean (sparse
// here, so it costs no disk): refused at once in each language, none of it read, the file
// and HEAD as they were.
TEST(RefusalTexts, ASwitchOverAChangedFileTooLargeToRead) {
  LocaleReset reset;
  auto repo = TestRepo::create("switch-sparse");
  repo.commit("one", {{"big.dat", "small\n"}, {"a.txt", "a\n"}});
  repo.git({"branch", "other"});
  repo.git({"switch", "-q", "other"});
  repo.commit("two", {{"big.dat", "changed\n"}});
  repo.git({"switch", "-q", "main"});
  const std::string head = repo.head();
  fs::resize_file(repo.path() / "big.dat", std::uintmax_t(2) << 30);
  Repository r = open(repo);
  for (const char* lang : kLanguages) {
    SCOPED_TRACE(lang);
    set_locale(lang);
    const auto before = bytes_read();
    const std::string said = failure_text(engine().switch_branch(r, "other"));
    const auto after = bytes_read();
    EXPECT_EQ(said, translate("error.switch.tooLarge", {{"paths", "'big.dat'"}, {"mib", "256"}}));
    if (before && after) EXPECT_LT(*after - *before, std::uint64_t(16) << 20);
    EXPECT_EQ(fs::file_size(repo.path() / "big.dat"), std::uintmax_t(2) << 30);
    EXPECT_EQ(repo.head(), head);
  }
}

// Opening a folder whose ".git" file leads to no repository: what is wrong with the file,
// and, for one naming a folder that is not there, that folder, as git names it.
TEST(RefusalTexts, GitFilesThatLeadNowhere) {
  LocaleReset reset;
  const fs::path top = testkit::IsolatedEnv::get().new_folder("gitfiles");
  // The work trees sit inside a repository of their own: a broken ".git" must not send the
  // search on up into it, as it does not send git's.
  TestRepo outer = TestRepo::init(top);
  outer.commit("outer", {{"o.txt", "o\n"}});
  struct Case {
    const char* name;
    std::string contents;
    const char* key;
  } cases[] = {
      {"empty", "", "error.repo.gitFileMalformed"},
      {"garbage", "not a git file\n", "error.repo.gitFileMalformed"},
      {"gitdir with nothing after it", "gitdir: \n", "error.repo.gitFileMalformed"},
      {"pointing nowhere", "gitdir: ../gone/proj.git\n", "error.repo.gitFileTarget"},
      {"pointing at a plain folder", "gitdir: " + top.string() + "\n", "error.repo.gitFileTarget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = top / (std::string("w-") + c.name);
    fs::create_directories(work / "sub");
    testkit::write_file(work / ".git", c.contents);
    // git stops there too.
    auto twin = testkit::git_run(work / "sub", {"rev-parse", "--git-dir"});
    EXPECT_NE(twin.code, 0) << twin.out;
    for (const char* lang : kLanguages) {
      set_locale(lang);
      std::string named = c.contents.substr(c.contents.find(' ') + 1);
      if (!named.empty()) named.pop_back();
      const std::string expected =
          std::string(c.key) == "error.repo.gitFileMalformed"
              ? translate(c.key, {{"folder", real_path(work)}})
              : translate(c.key, {{"folder", real_path(work)}, {"gitdir", named}});
      for (const fs::path& from : {work, work / "sub"})
        EXPECT_EQ(failure_text(engine().open_at(from.string())), expected) << lang << " " << from;
    }
  }
  // A valid ".git" file, and the outer repository itself, still open.
  EXPECT_GIT_OK(engine().open_at(top.string()));
}

// The commit's refusals: nothing staged (git prints its whole status instead, in its own
// language), and an SSH signing key that is not there (git's own line after ours).
TEST(RefusalTexts, CommitRefusals) {
  LocaleReset reset;
  auto repo = TestRepo::create("commit-refusals");
  repo.commit("one", {{"a.txt", "1\n"}});
  auto r = open(repo);
  const std::string head = repo.head();
  auto fresh = TestRepo::create("commit-refusals-unborn");
  auto unborn = open(fresh);
  for (const char* lang : kLanguages) {
    set_locale(lang);
    EXPECT_EQ(failure_text(engine().commit_staged(r, "nothing", false)), translate("error.commit.nothingStaged"))
        << lang;
    EXPECT_EQ(failure_text(engine().commit_staged(unborn, "nothing", false)),
              translate("error.commit.nothingStaged"))
        << lang;
  }
  // A change in the working tree alone is still nothing staged.
  repo.write("a.txt", "2\n");
  EXPECT_EQ(failure_text(engine().commit_staged(r, "nothing", false)), translate("error.commit.nothingStaged"));
  EXPECT_EQ(repo.head(), head);

  const std::string key = (testkit::IsolatedEnv::get().new_folder("no-key") / "id_ed25519").string();
  repo.git({"config", "commit.gpgSign", "true"});
  repo.git({"config", "gpg.format", "ssh"});
  repo.git({"config", "user.signingKey", key});
  repo.add({"a.txt"});
  for (const char* lang : kLanguages) {
    set_locale(lang);
    const std::string text = failure_text(engine().commit_staged(r, "signed", false));
    const std::string ours = translate("error.commit.signingKeyMissing", {{"key", key}});
    ASSERT_EQ(text.substr(0, ours.size() + 1), ours + "\n") << text;
    // ssh-keygen's own line follows, naming the key.
    EXPECT_NE(text.find(key, ours.size()), std::string::npos) << text;
  }
  EXPECT_EQ(repo.head(), head);
}

// Any other failure of git: a sentence naming the command, git's own text after it; when git
// says nothing, how it ended.
TEST(RefusalTexts, AnyOtherGitFailure) {
  LocaleReset reset;
  auto repo = TestRepo::create("git-failures");
  repo.commit("one", {{"a.txt", "1\n"}});
  auto r = open(repo);
  const auto twin = repo.git_run({"merge", "--no-edit", "no-such-branch"});
  ASSERT_NE(twin.code, 0);
  const std::string git_said = git_failure_message(twin.out, twin.err);
  ASSERT_FALSE(git_said.empty());
  for (const char* lang : kLanguages) {
    set_locale(lang);
    EXPECT_EQ(failure_text(engine().merge_into_head(r, "no-such-branch")),
              translate("error.git.failed", {{"command", "merge"}}) + "\n" + git_said)
        << lang;
    GitShim::get().fake("exit 3");
    const std::string silent = failure_text(engine().revert_commit_id(r, "HEAD"));
    GitShim::get().unfake();
    EXPECT_EQ(silent, translate("error.git.failedSilently", {{"command", "revert"}, {"code", "3"}})) << lang;
  }
}

// checkout_branch of a name that only a remote has: git's switch makes the local branch
// from the one remote that has it, tracking it; a name several remotes have (none chosen by
// checkout.defaultRemote) and one nothing has are refused in our words.
TEST(RefusalTexts, CheckoutOfANameOnlyARemoteHas) {
  LocaleReset reset;
  auto repo = testkit::with_remote_branches("remote-only", {{"a.txt", "1\n"}}, {"other", "twice"});
  auto second = repo.bare_clone("remote-only-second");
  repo.git({"remote", "add", "second", second.path().string()});
  repo.git({"update-ref", "refs/remotes/second/twice", "refs/remotes/origin/twice"});
  auto twin = testkit::with_remote_branches("remote-only-twin", {{"a.txt", "1\n"}}, {"other", "twice"});
  auto r = open(repo);

  ASSERT_GIT_OK(engine().switch_branch(r, "other"));
  twin.git({"switch", "-q", "other"});
  for (const auto* what : {"HEAD", "refs/heads/other"})
    EXPECT_EQ(repo.git({"rev-parse", "--symbolic-full-name", what}), twin.git({"rev-parse", "--symbolic-full-name", what}));
  EXPECT_EQ(repo.ref_id("refs/heads/other"), repo.ref_id("refs/remotes/origin/other"));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "other@{upstream}"})), "origin/other");
  EXPECT_EQ(repo.read("a.txt"), "feature\n");

  ASSERT_GIT_OK(engine().switch_branch(r, "main"));
  for (const char* lang : kLanguages) {
    set_locale(lang);
    EXPECT_EQ(failure_text(engine().switch_branch(r, "twice")),
              translate("error.switch.severalRemotes", {{"name", "twice"}, {"remotes", "origin, second"}}))
        << lang;
    EXPECT_EQ(failure_text(engine().switch_branch(r, "nowhere")), translate("error.switch.notFound", {{"name", "nowhere"}}))
        << lang;
  }
  EXPECT_FALSE(repo.git_run({"rev-parse", "--verify", "-q", "refs/heads/twice"}).code == 0);
  // The remote checkout.defaultRemote names settles it, as it does for git.
  repo.git({"config", "checkout.defaultRemote", "second"});
  ASSERT_GIT_OK(engine().switch_branch(r, "twice"));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "twice@{upstream}"})), "second/twice");
  // With checkout.guess off, git makes nothing of a remote's branch.
  ASSERT_GIT_OK(engine().switch_branch(r, "main"));
  repo.git({"config", "checkout.guess", "false"});
  EXPECT_EQ(failure_text(engine().switch_branch(r, "gone-too")), translate("error.switch.notFound", {{"name", "gone-too"}}));
  repo.git({"branch", "-q", "-D", "other"});
  EXPECT_EQ(failure_text(engine().switch_branch(r, "other")), translate("error.switch.notFound", {{"name", "other"}}));
}

// A merge in a partial clone whose remote is gone: what it needs cannot be fetched, said in
// our words, and nothing is merged.
TEST(RefusalTexts, MergeInAPartialCloneWhoseRemoteIsGone) {
  LocaleReset reset;
  auto source = TestRepo::create("merge-promisor-source");
  source.git({"config", "uploadpack.allowFilter", "true"});
  source.commit("one", {{"a.txt", "1\n"}});
  source.branch("side");
  source.git({"checkout", "-q", "side"});
  source.commit("side", {{"side.txt", "side\n"}});
  source.git({"checkout", "-q", "main"});
  source.commit("main", {{"main.txt", "main\n"}});
  const fs::path dest = testkit::IsolatedEnv::get().new_folder("merge-promisor") / "clone";
  testkit::git(dest.parent_path(), {"clone", "-q", "--filter=blob:none", "file://" + source.path().string(), dest.string()});
  TestRepo clone(dest);
  clone.git({"branch", "-q", "side", "origin/side"});
  const std::string head = clone.head();
  fs::rename(source.path(), source.path().string() + "-gone");
  auto r = open(clone);
  for (const char* lang : kLanguages) {
    set_locale(lang);
    const std::string text = failure_text(engine().merge_into_head(r, "side"));
    EXPECT_EQ(text.substr(0, lead_of("error.promisor.fetch").size()), lead_of("error.promisor.fetch")) << text;
  }
  EXPECT_EQ(clone.head(), head);
  EXPECT_FALSE(clone.exists("side.txt"));
  fs::rename(source.path().string() + "-gone", source.path());
  ASSERT_GIT_OK(engine().merge_into_head(r, "side"));
  EXPECT_EQ(clone.read("side.txt"), "side\n");
}

// The names git will not take for a branch or a tag, a name already taken, and an
// annotated tag with no identity to sign it: libgit2 and git say each in their English
// (naming "refs/heads/..." or a setting), here a sentence in the interface language naming
// what was typed; git refuses each too, and nothing is written.
TEST(RefusalTexts, BranchAndTagNamesRefusedInOurWords) {
  LocaleReset reset;
  auto repo = TestRepo::create("name-refusals");
  repo.commit("one", {{"a.txt", "1\n"}});
  repo.branch("feature");
  repo.git({"tag", "v1"});
  auto r = open(repo);
  const std::string head = repo.head();
  const std::string refs_before = repo.git({"show-ref"});
  for (const char* name : {"mala..rama", "-x", "mala rama", "HEAD", "rama.lock", "a~1"}) {
    EXPECT_NE(repo.git_run({"branch", "--", name}).code, 0) << name;
    for (const char* lang : kLanguages) {
      set_locale(lang);
      const std::string branch = translate("error.branch.nameInvalid", {{"name", name}});
      EXPECT_EQ(failure_text(engine().create_branch_at_head(r, name, true)), branch) << lang << " " << name;
      if (name[0] == '-') continue;  // refused before git as any value that starts with '-'
      EXPECT_EQ(failure_text(engine().rename_local_branch(r, "feature", name)), branch) << lang << " " << name;
      if (std::string(name) != "HEAD") {
        EXPECT_EQ(failure_text(engine().create_tag_at(r, name, head, std::nullopt)),
                  translate("error.tag.nameInvalid", {{"name", name}}))
            << lang << " " << name;
      }
    }
  }
  for (const char* lang : kLanguages) {
    set_locale(lang);
    EXPECT_EQ(failure_text(engine().create_branch_at_head(r, "feature", true)),
              translate("error.branch.exists", {{"name", "feature"}}))
        << lang;
    EXPECT_EQ(failure_text(engine().rename_local_branch(r, "feature", "main")),
              translate("error.branch.exists", {{"name", "main"}}))
        << lang;
    EXPECT_EQ(failure_text(engine().rename_local_branch(r, "feature", "mala rama..")),
              translate("error.branch.nameInvalid", {{"name", "mala rama.."}}))
        << lang;
    EXPECT_EQ(failure_text(engine().create_tag_at(r, "v1", head, std::nullopt)), translate("error.tag.exists", {{"name", "v1"}}))
        << lang;
    EXPECT_EQ(failure_text(engine().create_tag_at(r, "v1", head, std::string("m"))),
              translate("error.tag.exists", {{"name", "v1"}}))
        << lang;
    EXPECT_EQ(failure_text(engine().create_branch_at_head(r, "", false)), translate("error.ref.empty")) << lang;
  }
  // git refuses the taken names too.
  EXPECT_NE(repo.git_run({"branch", "feature"}).code, 0);
  EXPECT_NE(repo.git_run({"branch", "-m", "feature", "main"}).code, 0);
  EXPECT_NE(repo.git_run({"tag", "v1"}).code, 0);

  // No identity in the configuration: an annotated tag has no tagger, a lightweight one
  // needs none.
  repo.git({"config", "user.name", ""});
  for (const char* lang : kLanguages) {
    set_locale(lang);
    EXPECT_EQ(failure_text(engine().create_tag_at(r, "signed", head, std::string("m"))), translate("error.tag.noIdentity"))
        << lang;
  }
  EXPECT_EQ(repo.git({"show-ref"}), refs_before);
  EXPECT_EQ(repo.head_target(), "refs/heads/main");
  ASSERT_GIT_OK(engine().create_tag_at(r, "light", head, std::nullopt));
  ASSERT_GIT_OK(engine().rename_local_branch(r, "feature", "renamed"));
}

// Why a push failed, from git's lines as git prints them: the ref status lines decide (git
// never translates them), then the credential failures in git's three languages.
TEST(RefusalTexts, PushRefusalCausesFromGitsLines) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string_view> key;
  } cases[] = {
      {"fetch first", "! [rejected]        main -> main (fetch first)\nTo /srv/r.git\nerror: failed to push some refs",
       "error.push.behind"},
      {"non-fast-forward", "To /srv/r.git\n ! [rejected]        topic -> topic (non-fast-forward)\nhint: Updates were rejected",
       "error.push.behind"},
      {"stale lease", " ! [rejected]        main -> main (stale info)", "error.push.behind"},
      {"hook", "remote: nope\n ! [remote rejected] main -> main (pre-receive hook declined)", "error.push.refusedByServer"},
      {"protected",
       "remote: GH006: Protected branch update failed\n ! [remote rejected] main -> main (protected branch hook declined)",
       "error.push.refusedByServer"},
      {"one of two refused by the server",
       " ! [rejected] a -> a (fetch first)\n ! [remote rejected] b -> b (hook declined)", "error.push.refusedByServer"},
      {"tag already there", " ! [rejected]        v1 -> v1 (already exists)", std::nullopt},
      {"wrong password", "fatal: Authentication failed for 'http://127.0.0.1/r.git/'", "error.push.credentials"},
      {"no password to give",
       "fatal: could not read Username for 'http://127.0.0.1': terminal prompts disabled", "error.push.credentials"},
      {"spanish", "fatal: Autenticación falló para 'http://127.0.0.1/r.git/'", "error.push.credentials"},
      {"french", "fatal : Échec d'authentification pour 'http://127.0.0.1/r.git/'", "error.push.credentials"},
      {"ssh key", "git@host: Permission denied (publickey).\nfatal: Could not read from remote repository.",
       "error.push.credentials"},
      {"forbidden", "fatal: unable to access 'https://h/r.git/': The requested URL returned error: 403",
       "error.push.credentials"},
      {"no such remote", "fatal: 'nowhere' does not appear to be a git repository", std::nullopt},
      {"a ref named like a refusal", "To /srv/r.git\n = [up to date] rejected -> rejected", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(push_refusal_key(c.text), c.key) << c.name;
}

// A real push to a bare repository that git refuses: the notice's lead sentence says why in
// the interface language, git's own text after it.
TEST(RefusalTexts, ARejectedPushSaysWhyFirst) {
  LocaleReset reset;
  Linked l("push-why-local", "push-why-origin");
  auto r = open(l.local);
  fs::path other_dir = testkit::IsolatedEnv::get().new_folder("push-why-other");
  testkit::git(other_dir, {"clone", "-q", l.remote.path().string(), "."});
  TestRepo other(other_dir);
  other.commit("theirs", {{"b.txt", "b\n"}});
  other.git({"push", "-q", "origin", "main"});
  l.local.commit("mine", {{"c.txt", "c\n"}});
  auto expect_lead = [&](const char* key, const std::string& git_says) {
    for (const char* lang : kLanguages) {
      set_locale(lang);
      const std::string text = failure_text(engine().push_branch(r, "origin", "main", false));
      const std::string lead = translate(key) + "\n";
      EXPECT_EQ(text.substr(0, lead.size()), lead) << lang << ": " << text;
      EXPECT_NE(text.find(git_says, lead.size()), std::string::npos) << text;
    }
  };
  expect_lead("error.push.behind", "[rejected]");

  // Once the local branch holds theirs, the server's hook refuses it.
  l.local.git({"pull", "-q", "--no-rebase", "--no-edit", "origin", "main"});
  testkit::write_file(l.remote.path() / "hooks" / "pre-receive", "#!/bin/sh\necho 'main is protected' >&2\nexit 1\n");
  fs::permissions(l.remote.path() / "hooks" / "pre-receive", fs::perms::owner_all);
  expect_lead("error.push.refusedByServer", "main is protected");
  EXPECT_EQ(l.remote.ref_id("refs/heads/main"), other.head());

  // Any other failure keeps the sentence naming the command.
  set_locale("en");
  const std::string elsewhere = failure_text(engine().push_branch(r, "nowhere", "main", false));
  const std::string named = translate("error.git.failed", {{"command", "push"}}) + "\n";
  EXPECT_EQ(elsewhere.substr(0, named.size()), named) << elsewhere;
}
