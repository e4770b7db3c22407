// The local tag list and the remote list against git's own view of the same repositories.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helpers.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

std::string show(const std::vector<TagInfo>& tags) {
  std::string s;
  for (const auto& t : tags)
    s += t.name + " " + t.target_oid + " " + t.short_oid + (t.is_annotated ? " annotated" : " light") + " [" +
         t.message.value_or("<none>") + "]\n";
  return s;
}

// What git says of each tag, in git's descending refname order: the commit it leads to, or
// for a tag object that leads to none, the object it names directly; the message trimmed.
std::string git_tags(const TestRepo& repo) {
  std::string s;
  for (const auto& name : lines(repo.git({"for-each-ref", "--sort=-refname", "--format=%(refname:strip=2)", "refs/tags"}))) {
    const std::string ref = "refs/tags/" + name;
    const bool annotated = trimmed(repo.git({"cat-file", "-t", ref})) == "tag";
    auto commit = repo.git_run({"rev-parse", "--verify", "-q", ref + "^{commit}"});
    std::string target = trimmed(commit.out);
    if (commit.code != 0) {
      target = annotated ? lines(repo.git({"cat-file", "-p", ref})).front().substr(7)  // "object <id>"
                         : trimmed(repo.git({"rev-parse", ref}));
    }
    std::string message;
    if (annotated) {
      message = repo.git({"for-each-ref", "--format=%(contents)", ref});
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      while (!message.empty() && message.front() == ' ') message.erase(0, 1);
    }
    s += name + " " + target + " " + target.substr(0, 7) + (annotated ? " annotated" : " light") + " [" + message +
         "]\n";
  }
  return s;
}

}  // namespace

TEST(TagList, EveryKindOfTagAsGitSeesItInDescendingByteOrder) {
  auto repo = TestRepo::create("tags");
  repo.commit("root", {{"a.txt", "a\n"}});
  for (const char* n : {"release-1", "release-10", "2.0", "1.9", "1.10", "1.0", "1", "beta", "Alpha"})
    repo.git({"tag", n});
  repo.commit("second", {{"a.txt", "b\n"}});
  repo.git({"tag", "-a", "-m", "Release\n\n", "release-2"});
  repo.git({"tag", "-a", "-m", "  outer \n", "nested", "release-2"});   // a tag of a tag of a commit
  repo.git({"tag", "-a", "-m", "of a tree", "treetag", "HEAD^{tree}"});
  repo.git({"tag", "tree-light", "HEAD^{tree}"});
  auto r = open(repo);

  auto tags = engine().list_tags(r);
  ASSERT_GIT_OK(tags);
  EXPECT_EQ(show(tags.value()), git_tags(repo));
  // The orders that matter to the page, spelled out.
  std::vector<std::string> names;
  for (const auto& t : tags.value()) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"treetag", "tree-light", "release-2", "release-10", "release-1", "nested",
                                             "beta", "Alpha", "2.0", "1.9", "1.10", "1.0", "1"}));
  const auto& release2 = tags.value()[2];
  EXPECT_EQ(release2.message, std::optional<std::string>("Release"));
  EXPECT_EQ(release2.target_oid, repo.head());
  EXPECT_EQ(tags.value()[5].target_oid, repo.head());  // nested: the commit at the end of the chain
  EXPECT_EQ(tags.value()[1].message, std::optional<std::string>(""));  // lightweight
}

TEST(TagList, UnreadableTagsAreLeftOutAndOddBytesKept) {
  auto repo = TestRepo::create("oddtags");
  repo.commit("root", {{"a.txt", "a\n"}});
  auto r = open(repo);
  EXPECT_TRUE(engine().list_tags(r).value().empty());

  repo.git({"tag", "good"});
  // A reference whose object is not in the database.
  {
    std::ofstream ghost(repo.path() / ".git/refs/tags/ghost");
    ghost << "0123456789012345678901234567890123456789\n";
  }
  // A reference name holding a byte that is not UTF-8.
  repo.git({"update-ref", "refs/tags/bad\xff" "name", "HEAD"});
  // An annotated tag whose message is not UTF-8.
  const std::string tag_object = "object " + repo.head() + "\ntype commit\ntag latin\ntagger T <t@e> 1700000000 +0000\n\ncaf\xe9\n";
  auto written = testkit::git_run(repo.path(), {"hash-object", "-t", "tag", "-w", "--stdin"}, tag_object);
  ASSERT_EQ(written.code, 0) << written.err;
  repo.git({"update-ref", "refs/tags/latin", trimmed(written.out)});

  auto tags = engine().list_tags(r);
  ASSERT_GIT_OK(tags);
  EXPECT_EQ(show(tags.value()), "latin " + repo.head() + " " + repo.head().substr(0, 7) + " annotated []\n" +
                                    "good " + repo.head() + " " + repo.head().substr(0, 7) + " light []\n" +
                                    "bad\xEF\xBF\xBDname " + repo.head() + " " + repo.head().substr(0, 7) +
                                    " light []\n");
}

TEST(RemoteList, NamesInByteOrderWithTheirFetchUrls) {
  auto repo = TestRepo::create("remotes");
  repo.commit("root");
  auto r = open(repo);
  auto empty = engine().list_remotes(r);
  ASSERT_GIT_OK(empty);
  EXPECT_TRUE(empty.value().empty());

  repo.git({"remote", "add", "zeta", "https://example.invalid/zeta.git"});
  repo.git({"remote", "add", "alpha", "/srv/alpha with space"});
  repo.git({"config", "remote.pushonly.pushurl", "https://example.invalid/push.git"});
  auto got = engine().list_remotes(r);
  ASSERT_GIT_OK(got);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(got.value(), (Pairs{{"alpha", "/srv/alpha with space"}, {"pushonly", ""},
                                {"zeta", "https://example.invalid/zeta.git"}}));
  // git's fetch URLs agree.
  for (const auto& line : lines(repo.git({"remote", "-v"}))) {
    if (line.find("(fetch)") == std::string::npos) continue;
    const std::string name = line.substr(0, line.find('\t'));
    const std::string url = line.substr(name.size() + 1, line.rfind(" (fetch)") - name.size() - 1);
    bool found = false;
    for (const auto& [n, u] : got.value()) found = found || (n == name && u == url);
    EXPECT_TRUE(found) << line;
  }

  // A remote name that is not UTF-8 fails the whole list.
  repo.git({"config", "remote.bad\xff.url", "https://example.invalid/bad.git"});
  auto bad = engine().list_remotes(r);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().as<GitError::Utf8>(), nullptr) << failure_text(bad);
}
