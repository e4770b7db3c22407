// The profiles folder rule, the reading of one profile file, and the listing of a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "tarnwick/core/review_profiles.h"

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::core::test;
namespace fs = std::filesystem;

namespace {

// Checks review profiles from the folder setting to the finished list. review_profiles_dir turns
// the setting into a folder under the working tree or refuses it, parse_review_profile splits one
// file's text into name and instructions, and list_review_profiles does the reading for a folder.
// The first two are tested on plain strings, the listing on a repository made on disk, where the
// files must be written before the call. refused_dir gives a marked text for an accepted folder or
// another error, so a wrong outcome shows up in the failed comparison.
std::string refused_dir(const Result<fs::path, AppError>& r) {
  if (r.ok()) return "<accepted " + r.value().string() + ">";
  auto* bad = r.error().as<AppError::InvalidProfilesDir>();
  return bad ? bad->dir : "<other error>";
}

}  // namespace

TEST(ReviewProfilesDir, AcceptsFoldersInsideTheWorkingTree) {
  const std::string wd = "/w/repo/";
  // No setting, an empty one and one of white space alone, the no-break space included, mean the
  // default folder. Backslashes separate like slashes. Only a part that is exactly two dots is a
  // parent, so "..." and "..b" are ordinary names.
  struct Case {
    std::optional<std::string> dir;
    const char* expected;
  } cases[] = {
      {std::nullopt, "/w/repo/.tarnwick/review-profiles"},
      {"", "/w/repo/.tarnwick/review-profiles"},
      {" \t\n\u00a0", "/w/repo/.tarnwick/review-profiles"},
      {"  profiles  ", "/w/repo/profiles"},
      {"a/b\\c", "/w/repo/a/b/c"},
      {"a//b/", "/w/repo/a/b"},
      {"a/./b", "/w/repo/a/b"},
      {"...", "/w/repo/..."},
      {"a/..b", "/w/repo/a/..b"},
  };
  for (const auto& c : cases) {
    auto r = review_profiles_dir(wd, c.dir);
    ASSERT_TRUE(r.ok()) << c.dir.value_or("<none>") << " " << refused_dir(r);
    // The normal form evens out doubled slashes and inner dots but keeps a slash at the end, so
    // the "a//b/" case also shows that the function drops that one.
    EXPECT_EQ(r.value().lexically_normal().string(), c.expected) << c.dir.value_or("<none>");
  }
}

TEST(ReviewProfilesDir, RefusesRootsDrivesDotStartsAndParents) {
  // A drive letter is refused in either case, even with no slash after it as in "z:rel". A first
  // part of one dot is refused although "a/./b" is accepted, and two dots are refused at any
  // depth. The error carries the setting trimmed but otherwise as written, with its backslashes.
  struct Case {
    const char* dir;
    const char* reported;
  } cases[] = {
      {"/etc", "/etc"},           {"\\\\server\\share", "\\\\server\\share"},
      {"//x", "//x"},             {"C:", "C:"},
      {"c:\\x", "c:\\x"},         {"z:rel", "z:rel"},
      {".", "."},                 {"./x", "./x"},
      {".\\x", ".\\x"},           {"..", ".."},
      {"../x", "../x"},           {"a/../b", "a/../b"},
      {"a\\..", "a\\.."},         {"  ../up  ", "../up"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused_dir(review_profiles_dir("/w/repo/", std::string(c.dir))), c.reported);
}

TEST(ReviewProfileFile, HeadingGivesTheNameAndTheRestTheInstructions) {
  // Only a first line that starts with "# " is a heading; a byte order mark or an empty line
  // before it makes the file one without a heading, named by its id. A heading with nothing after
  // the mark gives an empty name, not the id. Line ends become LF in the text under a heading,
  // while a text without one keeps its inner CR LF and is only trimmed.
  struct Case {
    const char* text;
    const char* name;
    const char* instructions;
  } cases[] = {
      {"# Security  \n\n  Look for injections.\nAnd secrets.\n", "Security", "Look for injections.\nAnd secrets."},
      {"# Only heading\n", "Only heading", ""},
      {"# Only heading", "Only heading", ""},
      {"#    \nbody\n", "", "body"},
      {"# CRLF\r\none\r\ntwo\r\n", "CRLF", "one\ntwo"},
      {"no heading\r\nkept\r\n", "the-id", "no heading\r\nkept"},
      {"#tag not a heading\nx", "the-id", "#tag not a heading\nx"},
      {"\xEF\xBB\xBF# Marked\nx\n", "the-id", "\xEF\xBB\xBF# Marked\nx"},
      {"", "the-id", ""},
      {"\n# late heading\n", "the-id", "# late heading"},
  };
  for (const auto& c : cases) {
    auto p = parse_review_profile("the-id", c.text);
    EXPECT_EQ(p.id, "the-id");
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.instructions, c.instructions) << c.text;
  }
}

TEST(ReviewProfileListing, KeepsReadableMarkdownFilesSortedByIdBytes) {
  auto repo = TestRepo::create("profiles");
  const std::string wd = repo.root();
  auto folder = review_profiles_dir(wd, std::nullopt).value();
  EXPECT_TRUE(list_review_profiles(wd, folder).empty());  // no folder yet

  write_file(folder / "security.md", "# Security\n\nCheck input.\n");
  write_file(folder / "Zeta.md", "zeta body");
  write_file(folder / "9first.md", "# Nine\n");
  write_file(folder / "my.notes.md", "# Dotted\nx");
  // The extension is matched in lower case only, so this file is not listed.
  write_file(folder / "LOUD.MD", "# caps extension\n");
  // The name has nothing before the extension that could serve as an id, and the file is left out.
  write_file(folder / ".md", "# hidden\n");
  write_file(folder / "x.md.txt", "# other\n");
  fs::create_directories(folder / "dir.md");
  // These bytes are not valid UTF-8: the whole file is left out, not shown with replacement
  // characters.
  write_file(folder / "broken.md", "# Broken\n\xff\xfe\n");
  // 7 characters of heading and 7000 of text are over the limit; such a file is cut, not dropped.
  write_file(folder / "long.md", "# Long\n" + std::string(7000, 'a'));
  std::string accents;  // two bytes per character: the limit counts characters
  for (int i = 0; i < 7000; ++i) accents += "\xC3\xA9";
  write_file(folder / "wide.md", "# W\n" + accents);
  write_file(repo.file("outside.txt"), "# Private\nsecret\n");
  // The target is a readable file of the same repository, so its absence from the list is due to
  // the link alone.
  fs::create_symlink(repo.file("outside.txt"), folder / "link.md");

  auto list = list_review_profiles(wd, folder);
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p.id);
  // Byte order puts digits before capitals and capitals before small letters, so Zeta comes ahead
  // of long. The id loses only the last extension: my.notes.md gives my.notes.
  EXPECT_EQ(ids, (std::vector<std::string>{"9first", "Zeta", "long", "my.notes", "security", "wide"}));
  for (const auto& p : list) {
    if (p.id == "security") EXPECT_EQ(p.name + "|" + p.instructions, "Security|Check input.");
    if (p.id == "Zeta") EXPECT_EQ(p.name + "|" + p.instructions, "Zeta|zeta body");
    if (p.id == "9first") EXPECT_EQ(p.instructions, "");
    if (p.id == "my.notes") EXPECT_EQ(p.name, "Dotted");
    // Heading and instructions together come from the first 6144 characters.
    if (p.id == "long") EXPECT_EQ(p.instructions, std::string(6144 - 7, 'a'));
    // The heading line takes 4 of the 6144 characters, which leaves 6140 of two bytes each, or
    // 12280 bytes. A limit counted in bytes would keep about half of that.
    if (p.id == "wide") EXPECT_EQ(p.instructions.size(), (6144u - 4u) * 2u);
  }
}

TEST(ReviewProfileListing, AFolderThatIsAFileOrALinkListsEmpty) {
  auto repo = TestRepo::create("profiles");
  const std::string wd = repo.root();
  write_file(repo.file("plain"), "not a folder");
  // The folder rule accepts the name, since it judges the setting's text; it is the listing that
  // finds no folder there and answers with an empty list.
  EXPECT_TRUE(list_review_profiles(wd, review_profiles_dir(wd, "plain").value()).empty());

  write_file(repo.file("real/p.md"), "# P\n");
  // The same folder under its real name lists its profile, so the empty lists below come from the
  // links and not from the content.
  EXPECT_EQ(list_review_profiles(wd, review_profiles_dir(wd, "real").value()).size(), 1u);
  fs::create_symlink(repo.file("real"), repo.file("linked"));
  EXPECT_TRUE(list_review_profiles(wd, review_profiles_dir(wd, "linked").value()).empty());
  fs::create_directories(repo.file("deep"));
  // Here the link lies below a real folder, so looking at the first part of the path alone would
  // miss it.
  fs::create_symlink(repo.file("real"), repo.file("deep/via"));
  EXPECT_TRUE(list_review_profiles(wd, review_profiles_dir(wd, "deep/via").value()).empty());
}
