// The repository settings record through the real dispatcher, against what git reads from
// the repository's configuration, its remotes and its ".gitignore".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

struct Settings {
  std::string remote_name, remote_url, author_name, author_email, gitignore;
  std::string json() const {
    return Json{{"remoteName", remote_name}, {"remoteUrl", remote_url}, {"authorName", author_name},
                {"authorEmail", author_email}, {"gitignore", gitignore}}
        .dump();
  }
};

// git's view: the local user values and the fetch URLs of "git remote -v".
std::string git_view(const TestRepo& repo) {
  auto local = [&](const char* k) {
    auto r = repo.git_run({"config", "--local", "--get", k});
    return r.code == 0 ? trimmed(r.out) : std::string("<unset>");
  };
  std::string out = local("user.name") + "|" + local("user.email") + "|";
  std::istringstream in(repo.git({"remote", "-v"}));
  std::string line;
  while (std::getline(in, line))
    if (line.find("(fetch)") != std::string::npos) out += line.substr(0, line.rfind(" (fetch)")) + ";";
  return out;
}

}  // namespace

// English texts, and a harness to open each test's repository in.
struct RepositorySettings : ::testing::Test {
  RepositorySettings() { tarnwick::set_locale("en"); }
  CallResult read_settings(const std::string& key) { return h.dispatch("repository_settings", args(key)); }
  CallResult save(const std::string& key, const Settings& s) { return save_as_written(key, s.json()); }
  // The settings argument exactly as written: a record, an array of the five, anything.
  CallResult save_as_written(const std::string& key, const std::string& settings) {
    return h.dispatch("save_repository_settings", args(key, R"(,"settings":)" + settings));
  }
  Harness h;
};

TEST_F(RepositorySettings, ReadsTheRemoteShownAuthorAndIgnoreFile) {
  auto repo = TestRepo::create("settings-read");
  repo.commit("base");
  const std::string key = open_repo(h, repo);

  // No remote, no .gitignore; the author from the user-wide configuration.
  EXPECT_EQ(read_settings(key).json_text,
            R"({"remoteName":"origin","remoteUrl":"","authorName":"Tarnwick Test","authorEmail":"test@tarnwick.invalid","gitignore":""})");

  // Neither named exactly "origin": the first in byte order.
  repo.git({"remote", "add", "origiN", "https://example.invalid/case.git"});
  repo.git({"remote", "add", "alpha", "https://example.invalid/alpha.git"});
  repo.write(".gitignore", "build/\r\n*.o\r\n");
  auto first = read_settings(key).json();
  EXPECT_EQ(first["remoteName"], "alpha");
  EXPECT_EQ(first["remoteUrl"], "https://example.invalid/alpha.git");
  EXPECT_EQ(first["gitignore"], "build/\r\n*.o\r\n");
  repo.git({"remote", "add", "origin", "/srv/origin.git"});
  repo.git({"config", "user.name", "Local Name"});
  auto second = read_settings(key).json();
  EXPECT_EQ(second["remoteName"], "origin");
  EXPECT_EQ(second["remoteUrl"], "/srv/origin.git");
  EXPECT_EQ(second["authorName"], "Local Name");

  // An ignore file that is not UTF-8 reads as empty; a configuration value that is not
  // UTF-8 fails the read.
  repo.write(".gitignore", "caf\xe9\n");
  EXPECT_EQ(read_settings(key).json()["gitignore"], "");
  repo.git({"config", "user.email", "x\xff@y"});
  auto bad = read_settings(key);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message(), "configuration value is not valid utf8");

  EXPECT_EQ(read_settings("/not/open").message(), "Repository not open: /not/open");
}

TEST_F(RepositorySettings, SavesEachPartInOrder) {
  auto repo = TestRepo::create("settings-save");
  repo.commit("base");
  const std::string key = open_repo(h, repo);
  const fs::path ignore = repo.path() / ".gitignore";

  // Saving the record as read: the author is written to the repository's own file, a new
  // "origin" is not made (empty URL), and an empty .gitignore appears.
  Settings s{"origin", "", "Tarnwick Test", "test@tarnwick.invalid", ""};
  ASSERT_TRUE(save(key, s).ok);
  EXPECT_EQ(git_view(repo), "Tarnwick Test|test@tarnwick.invalid|");
  ASSERT_TRUE(fs::exists(ignore));
  EXPECT_EQ(read_file(ignore), "");

  // A URL for a remote that does not exist adds it; the same name again sets its URL; a
  // new name adds a second remote beside it. Blanks are written; empty fields keep theirs.
  s = {"origin", "https://example.invalid/one.git", "   ", "", "target/\r\n# kept\r\n"};
  auto saved = save(key, s);
  ASSERT_TRUE(saved.ok) << saved.json_text;
  EXPECT_EQ(saved.json_text, "null");
  EXPECT_EQ(git_view(repo), "   |test@tarnwick.invalid|origin\thttps://example.invalid/one.git;");
  EXPECT_EQ(read_file(ignore), "target/\r\n# kept\r\n");
  EXPECT_EQ(read_settings(key).json()["gitignore"], "target/\r\n# kept\r\n");
  ASSERT_TRUE(save(key, {"origin", "/srv/two.git", "", "", "x"}).ok);
  ASSERT_TRUE(save(key, {"mirror", "/srv/mirror.git", "", "", "x"}).ok);
  ASSERT_TRUE(save(key, {"", "", "", "", "x"}).ok);  // no URL: the remotes are left alone
  EXPECT_EQ(git_view(repo), "   |test@tarnwick.invalid|mirror\t/srv/mirror.git;origin\t/srv/two.git;");
  EXPECT_EQ(trimmed(repo.git({"config", "remote.mirror.fetch"})), "+refs/heads/*:refs/remotes/mirror/*");
  EXPECT_EQ(read_settings(key).json()["remoteName"], "origin");

  // A refused value is found before anything is written: the author values, the remotes
  // and .gitignore stay as they were.
  struct Failure {
    Settings settings;
    std::string message;
  } failures[] = {
      {{"", "/srv/x.git", "A1", "", "lost"}, "'' is not a valid remote name."},
      {{"bad name", "/srv/x.git", "A1", "", "lost"}, "'bad name' is not a valid remote name."},
      {{"-mirror", "/srv/x.git", "A1", "", "lost"}, "Invalid reference (can't start with “-”): -mirror"},
      {{std::string(300, 'r'), "/srv/x.git", "A1", "", "lost"},
       "Name too long: at most 1024 bytes, and 250 between two slashes"},
      {{"origin", "-uhack", "A2", "", "lost"}, "Invalid URL: it can't start with “-”"},
      {{"origin", " \t ", "A3", "", "lost"}, "The URL is empty"},
      {{"origin", "ext::sh -c id", "A4", "", "lost"}, tarnwick::translate("error.url.transport", {{"transport", "ext"}})},
      {{"origin", "/srv/y.git", "A5", std::string("e\0mail", 6), "lost"},
       "data contained a nul byte that could not be represented as a string"},
  };
  for (const auto& f : failures) {
    auto r = save(key, f.settings);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), "operation");
    EXPECT_EQ(r.message(), f.message);
    EXPECT_EQ(git_view(repo), "   |test@tarnwick.invalid|mirror\t/srv/mirror.git;origin\t/srv/two.git;");
    EXPECT_EQ(read_file(ignore), "x");
  }

  // The file keeps its mode when replaced, and no temporary file is left beside it.
  ::chmod(ignore.c_str(), 0640);
  ASSERT_TRUE(save(key, {"", "", "", "", "y\n"}).ok);
  EXPECT_EQ(fs::status(ignore).permissions() & fs::perms::all, fs::perms(0640));
  for (const auto& e : fs::directory_iterator(repo.path()))
    EXPECT_EQ(e.path().filename().string().find(".gitignore."), std::string::npos) << e.path();
}

// A committed ".gitignore" that is a symbolic link is never followed: it reads as empty,
// and a save puts a regular file in its place, leaving the link's target untouched.
TEST_F(RepositorySettings, AGitignoreLinkIsNeverFollowed) {
  auto repo = TestRepo::create("settings-link");
  const fs::path outside = repo.path().parent_path() / "settings-link-target";
  { std::ofstream(outside, std::ios::binary) << "secret outside\n"; }
  fs::create_symlink(outside, repo.path() / ".gitignore");
  repo.git({"add", ".gitignore"});
  repo.git({"commit", "-q", "-m", "link"});
  const std::string key = open_repo(h, repo);

  EXPECT_EQ(read_settings(key).json()["gitignore"], "");
  auto saved = save(key, {"", "", "", "", "*.o\n"});
  ASSERT_TRUE(saved.ok) << saved.json_text;
  EXPECT_FALSE(fs::is_symlink(repo.path() / ".gitignore"));
  EXPECT_EQ(read_file(repo.path() / ".gitignore"), "*.o\n");
  EXPECT_EQ(read_file(outside), "secret outside\n");
  EXPECT_EQ(read_settings(key).json()["gitignore"], "*.o\n");
}

TEST_F(RepositorySettings, BareRepositoriesAndTheRecordsShape) {
  auto bare = TestRepo::create("settings-bare", true);
  const std::string key = open_repo(h, bare);
  auto before = std::vector<fs::path>(fs::directory_iterator(bare.path()), fs::directory_iterator());

  EXPECT_EQ(read_settings(key).json()["gitignore"], "");
  ASSERT_TRUE(save(key, {"origin", "/srv/b.git", "Bare Author", "", "ignored"}).ok);
  EXPECT_EQ(trimmed(bare.git({"config", "--local", "user.name"})), "Bare Author");
  EXPECT_EQ(trimmed(bare.git({"remote", "get-url", "origin"})), "/srv/b.git");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(bare.path()), fs::directory_iterator()).size(), before.size());

  // The record: all five texts (further keys ignored), or an array of the five in order.
  auto extra =
      save_as_written(key, R"({"remoteName":"o","remoteUrl":"","authorName":"","authorEmail":"","gitignore":"","x":1})");
  EXPECT_TRUE(extra.ok) << extra.json_text;
  auto array = save_as_written(key, R"(["origin","","From Array","",""])");
  EXPECT_TRUE(array.ok) << array.json_text;
  EXPECT_EQ(trimmed(bare.git({"config", "--local", "user.name"})), "From Array");
  for (const std::string bad : {R"({"remoteName":"o","remoteUrl":"","authorName":"","authorEmail":""})",
                                R"({"remoteName":"o","remoteUrl":null,"authorName":"","authorEmail":"","gitignore":""})",
                                R"(["o","","",""])", R"("text")"}) {
    auto r = save_as_written(key, bad);
    EXPECT_FALSE(r.ok) << bad;
    ASSERT_TRUE(r.json().is_string()) << r.json_text;  // the framework's plain text
    EXPECT_NE(r.json_text.find("settings"), std::string::npos) << r.json_text;
  }
  EXPECT_TRUE(h.dispatch("save_repository_settings", args(key)).json().is_string());
}
