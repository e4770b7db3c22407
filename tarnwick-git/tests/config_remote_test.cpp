// Configuration values, new remotes and remote URLs, checked against git's own reading.
#include <gtest/gtest.h>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/validate.h"

using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// What git reads for the key from the repository's own file only; none when unset there.
std::optional<std::string> local_value(const TestRepo& repo, const std::string& key) {
  auto r = repo.git_run({"config", "--local", "--get", key});
  if (r.code != 0) return std::nullopt;
  return trimmed(r.out);
}

}  // namespace

TEST(ConfigValues, ReadOverAllLevelsAndWriteTheRepositorysOwn) {
  auto repo = TestRepo::create("config");
  repo.commit("root");
  auto r = open(repo);

  // Set only in the user-wide file: read all the same, and not in the repository's file.
  auto user = engine().config_string(r, "user.name");
  ASSERT_GIT_OK(user);
  EXPECT_EQ(user.value(), std::optional<std::string>("Tarnwick Test"));
  EXPECT_EQ(local_value(repo, "user.name"), std::nullopt);

  auto unset = engine().config_string(r, "tarnwick.nowhere");
  ASSERT_GIT_OK(unset);
  EXPECT_EQ(unset.value(), std::nullopt);

  // Written to the repository's file, exactly as given (blanks and non-ASCII included).
  for (const std::string value : {"Ana Peña", "   ", "", "x = \"y\" ; z"}) {
    ASSERT_GIT_OK(engine().set_config_string(r, "user.name", value));
    EXPECT_EQ(local_value(repo, "user.name"), value);
    auto back = engine().config_string(r, "user.name");
    ASSERT_GIT_OK(back);
    EXPECT_EQ(back.value(), std::optional<std::string>(value));
  }

  // A value that is not UTF-8, a NUL character, an invalid key.
  repo.git({"config", "tarnwick.latin", "Pe\xf1" "a"});
  auto latin = engine().config_string(r, "tarnwick.latin");
  ASSERT_FALSE(latin.ok());
  EXPECT_EQ(failure_text(latin), "git:configuration value is not valid utf8");
  const std::string nul_text = "git:" + std::string(kNulByteMessage);
  EXPECT_EQ(failure_text(engine().config_string(r, std::string("user\0name", 9))), nul_text);
  EXPECT_EQ(failure_text(engine().set_config_string(r, "user.name", std::string("a\0b", 3))), nul_text);
  EXPECT_EQ(local_value(repo, "user.name"), "x = \"y\" ; z");
  EXPECT_NE(engine().set_config_string(r, "nodot", "v").error().as<GitError::Git>(), nullptr);
}

TEST(Remotes, CreateAndChangeUrlAsGitSeesThem) {
  tarnwick::set_locale("en");
  auto repo = TestRepo::create("remotes-set");
  repo.commit("root");
  auto r = open(repo);

  // The URL is stored untrimmed; git then lists it with the default fetch refspec.
  ASSERT_GIT_OK(engine().create_remote(r, "origin", " https://example.invalid/a.git"));
  EXPECT_EQ(trimmed(repo.git({"config", "remote.origin.url"})), " https://example.invalid/a.git");
  EXPECT_EQ(trimmed(repo.git({"config", "remote.origin.fetch"})), "+refs/heads/*:refs/remotes/origin/*");
  ASSERT_GIT_OK(engine().set_remote_url(r, "origin", "/srv/b.git"));
  EXPECT_EQ(trimmed(repo.git({"remote", "get-url", "origin"})), "/srv/b.git");

  // Refusals before anything is written: the URL checks, then libgit2's own.
  // The transport refusal's wording comes from the locale table.
  auto transport = [](const char* t) { return tarnwick::translate("error.url.transport", {{"transport", t}}); };
  struct Case {
    std::string name, url, text;
  } cases[] = {
      {"other", "  ", "The URL is empty"},
      {"other", " -u", "Invalid URL: it can't start with “-”"},
      {"other", "https://x\n", "Invalid URL: it contains line breaks"},
      {"other", "EXT::sh -c id", transport("ext")},
      {"other", "gcrypt::/x", transport("gcrypt")},
      {"origin", "/srv/c.git", "git:remote 'origin' already exists"},
      {"", "/srv/c.git", "git:'' is not a valid remote name."},
      {"bad name", "/srv/c.git", "git:'bad name' is not a valid remote name."},
      {std::string("a\0b", 3), "/srv/c.git", "git:" + std::string(kNulByteMessage)},
      // A name git would read as an option, and one no file system could hold.
      {"-x", "/srv/c.git", "Invalid reference (can't start with “-”): -x"},
      {std::string(251, 'n'), "/srv/c.git", "Name too long: at most 1024 bytes, and 250 between two slashes"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(engine().create_remote(r, c.name, c.url)), c.text) << c.url;
  EXPECT_EQ(trimmed(repo.git({"remote"})), "origin");
  EXPECT_EQ(failure_text(engine().set_remote_url(r, "origin", "fd::3")), transport("fd"));
  EXPECT_EQ(failure_text(engine().set_remote_url(r, "bad name", "/srv/c.git")), "git:'bad name' is not a valid remote name.");
  EXPECT_EQ(trimmed(repo.git({"remote", "get-url", "origin"})), "/srv/b.git");
  EXPECT_EQ(repo.git_run({"config", "--get-regexp", "^remote\\.bad"}).code, 1);
}
