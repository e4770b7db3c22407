#include <gtest/gtest.h>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/validate.h"

using namespace tarnwick;
using namespace tarnwick::git;

namespace {
// "" for acceptance, else the refusal's text.
template <class T>
std::string outcome(const Result<T, GitError>& r) {
  return r.ok() ? "" : test::text_of(r.error());
}
const std::string nul_text = "git:" + std::string(kNulByteMessage);
std::string too_long_text() {
  return translate("error.ref.tooLong",
                   {{"max", std::to_string(kMaxNameBytes)}, {"part", std::to_string(kMaxNamePartBytes)}});
}
}  // namespace

TEST(Validate, GitValueTable) {
  const std::string too_long = too_long_text();
  auto dash_with = [](const std::string& quoted) {
    std::string t = translate("error.ref.dash", {{"value", "@"}});
    return t.replace(t.find('@'), 1, quoted);
  };
  struct Case {
    std::string value, expected;
  } cases[] = {
      {"", translate("error.ref.empty")},
      {"-x", translate("error.ref.dash", {{"value", "-x"}})},
      {"-x\ny", translate("error.ref.dash", {{"value", "-x\ny"}})},
      {"main\n", translate("error.ref.invalidChars")},
      {"ma\rin", translate("error.ref.invalidChars")},
      {" main", ""},
      {"feature/x-1", ""},
      {"HEAD~2", ""},
      {std::string("a\0b", 3), nul_text},
      {std::string(kMaxNamePartBytes, 'b'), ""},
      {std::string(kMaxNamePartBytes + 1, 'b'), too_long},
      {std::string(kMaxNameBytes - 1, '/') + "b", ""},
      {std::string(kMaxNameBytes + 1, '/'), too_long},
      // A name of ten million bytes is refused, and the refusal quotes none of it.
      {"-" + std::string(10'000'000, 'b'), dash_with("-" + std::string(199, 'b') + "\u2026")},
      {std::string(10'000'000, 'b'), too_long},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_git_value(c.value)), c.expected) << c.value.substr(0, 40);
  EXPECT_EQ(outcome(check_name_length(std::string(kMaxNameBytes, 'x'))), too_long);
  EXPECT_EQ(outcome(check_name_length("release/" + std::string(kMaxNamePartBytes, 'x'))), "");
}

TEST(Validate, RemoteUrlTable) {
  struct Case {
    std::string url, expected;
  } cases[] = {
      {"  https://example.invalid/r.git  ", ""},
      {"   ", translate("error.url.empty")},
      {"", translate("error.url.empty")},
      {"\n", translate("error.url.empty")},
      {" -upload-pack=x", translate("error.url.dash")},
      {"https://a\n.invalid/x", translate("error.url.newline")},
      // A line break in the surrounding white space would reach git untrimmed: refused too.
      {"https://a.invalid/x\n", translate("error.url.newline")},
      {"\rhttps://a.invalid/x", translate("error.url.newline")},
      {"EXT::sh -c x", translate("error.url.transport", {{"transport", "ext"}})},
      {" Fd::3", translate("error.url.transport", {{"transport", "fd"}})},
      {"gCrypt::https://x", translate("error.url.transport", {{"transport", "gcrypt"}})},
      {"ssh://git@host/r.git", ""},
      {"http://host/r", ""},
      {"file:///srv/r.git", ""},
      {"git@host:owner/r.git", ""},
      {"/srv/repos/r", ""},
      {"C:\\repos\\r", ""},
      {std::string("https://a\0b", 11), nul_text},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_remote_url(c.url)), c.expected) << c.url;
}

// The password of a URL, cut where git's credential code cuts it; "" = none to take out.
TEST(Validate, UrlPasswordTable) {
  struct Case {
    std::string url, without, user, password;
  } cases[] = {
      {"http://me:s3cret@host/r.git", "http://me@host/r.git", "me", "s3cret"},
      {"https://me:pw@host:8443/a/b?x=1", "https://me@host:8443/a/b?x=1", "me", "pw"},
      {"https://a%40b:p%3Aw%25%20x@host/r", "https://a%40b@host/r", "a@b", "p:w% x"},
      // git's reading: the first '@' ends the user part, the first ':' the name.
      {"https://me:p@ss@host/r", "https://me@ss@host/r", "me", "p"},
      {"https://me:p:w@host/r", "https://me@host/r", "me", "p:w"},
      {"https://me:%zz@host", "https://me@host", "me", "%zz"},
      {"https://me@host/r", "", "", ""},
      {"https://me:@host/r", "", "", ""},
      {"https://host:8443/r@x:y", "", "", ""},
      {"https://host/r?u=a:b@c", "", "", ""},
      {"ssh://me:pw@host/r", "", "", ""},
      {"HTTPS://me:pw@host/r", "", "", ""},
      {"git@host:r.git", "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = split_url_password(c.url);
    ASSERT_EQ(got.has_value(), !c.without.empty()) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->url, c.without) << c.url;
    EXPECT_EQ(got->username, c.user) << c.url;
    EXPECT_EQ(got->password, c.password) << c.url;
  }
}

TEST(Validate, JoinRepoPathTable) {
  const std::string root = "/work/app/";
  auto absolute = [](std::string p) { return translate("error.path.absolute", {{"path", p}}); };
  auto traversal = [](std::string p) { return translate("error.path.traversal", {{"path", p}}); };
  struct Case {
    std::string rel, expected_path, expected_error;
  } cases[] = {
      {"src/main.cpp", "/work/app/src/main.cpp", ""},
      {"./a.txt", "/work/app/./a.txt", ""},
      {"dir//a.txt", "/work/app/dir//a.txt", ""},
      {"dir\\a.txt", "/work/app/dir\\a.txt", ""},  // a backslash is part of the name
      {"a..b/..c", "/work/app/a..b/..c", ""},
      {"../x", "", traversal("../x")},
      {"a/../../x", "", traversal("a/../../x")},
      {"a\\..\\x", "/work/app/a\\..\\x", ""},  // Linux paths: only '/' separates
      {"a/..", "", traversal("a/..")},
      {"/etc/passwd", "", absolute("/etc/passwd")},
      {"//x", "", absolute("//x")},
      // What Windows reads as a root, a share, a device or a drive is a name here.
      {"\\x", "/work/app/\\x", ""},
      {"\\\\server\\share\\x", "/work/app/\\\\server\\share\\x", ""},
      {"\\\\?\\C:\\x", "/work/app/\\\\?\\C:\\x", ""},
      {"C:\\x", "/work/app/C:\\x", ""},
      {"c:x", "/work/app/c:x", ""},
      {"C:", "/work/app/C:", ""},
      {"..\\x", "/work/app/..\\x", ""},
      // Nothing below the root: the root itself is no file to work on.
      {"", "", traversal("")},
      {".", "", traversal(".")},
      {"./", "", traversal("./")},
      {std::string("a\0b", 3), "", nul_text},
  };
  for (const auto& c : cases) {
    auto r = join_repo_path(root, c.rel);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r.ok()) << c.rel << ": " << outcome(r);
      EXPECT_EQ(*r, c.expected_path);
    } else {
      EXPECT_EQ(outcome(r), c.expected_error) << c.rel;
    }
  }
}

TEST(Validate, RefusalsFollowTheInterfaceLanguage) {
  set_locale("en");
  EXPECT_EQ(outcome(check_git_value("")), "Empty reference");
  EXPECT_EQ(outcome(join_repo_path("/r/", "/x")), "Absolute path not allowed: /x");
  set_locale("fr");
  EXPECT_EQ(outcome(check_remote_url(" ")), translate("error.url.empty"));
  set_locale("es");
  EXPECT_EQ(outcome(check_remote_url(" ")), "La URL está vacía");
}

// The paths every operation on working-tree paths refuses before touching anything, and
// look-alikes that are plain names git keeps.
TEST(Validate, WorktreePathTable) {
  auto traversal = [](std::string p) { return translate("error.path.traversal", {{"path", p}}); };
  auto absolute = [](std::string p) { return translate("error.path.absolute", {{"path", p}}); };
  auto odd_part = [](std::string p) { return translate("error.path.emptyPart", {{"path", p}}); };
  auto git_folder = [](std::string p) { return translate("error.path.gitFolder", {{"path", p}}); };
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"a b", ""},
      {"dir/new\nline.txt", ""},
      {"tab\there\r", ""},
      {"dir\\c.txt", ""},
      {"a..b/..c", ""},
      {".gitignore", ""},
      {"sub/.gitmodules", ""},
      {".git.x", ""},
      {"x.git", ""},
      {"git~2", ""},
      {"...", ""},
      {"", translate("error.path.empty")},
      {std::string("a\0b", 3), nul_text},
      {"../x", traversal("../x")},
      {"a/..", traversal("a/..")},
      {"/etc/passwd", absolute("/etc/passwd")},
      {"C:\\x", ""},
      {"c:notes.txt", ""},
      {"\\lead.txt", ""},
      {"a\\..\\b.txt", ""},
      {"\\\\server\\share\\x", ""},
      {".", odd_part(".")},
      {"./a b", odd_part("./a b")},
      {"a//b", odd_part("a//b")},
      {"x/", odd_part("x/")},
      {"a/./b", odd_part("a/./b")},
      {"a/.", odd_part("a/.")},
      {".git", git_folder(".git")},
      {".git/HEAD", git_folder(".git/HEAD")},
      {".git/config", git_folder(".git/config")},
      {".GIT/config", git_folder(".GIT/config")},
      {"sub/.Git/index", git_folder("sub/.Git/index")},
      {".git./config", git_folder(".git./config")},
      {".git . /config", git_folder(".git . /config")},
      {".git::$INDEX_ALLOCATION/config", git_folder(".git::$INDEX_ALLOCATION/config")},
      {"GIT~1/config", git_folder("GIT~1/config")},
      {"a\\.git\\config", git_folder("a\\.git\\config")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_worktree_path(c.path)), c.expected) << c.path;
}
