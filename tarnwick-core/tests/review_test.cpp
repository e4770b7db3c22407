// The staged review's pieces (the reading of the model's findings, the guideline files of
// the working tree) and the saving and deleting of review profiles, on real repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "tarnwick/core/review.h"
#include "tarnwick/core/review_profiles.h"

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::core::test;
namespace fs = std::filesystem;

namespace {

std::string items_text(const std::vector<ReviewItem>& items) {
  std::string out;
  for (const auto& i : items)
    out += i.severity + "|" + i.file + "|" + (i.line ? std::to_string(*i.line) : "null") + "|" + i.title + "|" +
           i.detail + ";";
  return out;
}

std::string error_kind(const AppError& e) {
  if (auto* v = e.as<AppError::InvalidProfileId>()) return "id:" + v->id;
  if (auto* v = e.as<AppError::InvalidProfilesDir>()) return "dir:" + v->dir;
  if (auto* v = e.as<AppError::NotOpen>()) return "notopen:" + v->id;
  if (e.as<AppError::ProfileTextNul>()) return "nul";
  if (e.as<AppError::ProfileNameLineBreak>()) return "line";
  if (auto* v = e.as<GitError>(); v && std::holds_alternative<GitError::Io>(v->kind)) return "io";
  return "other";
}

}  // namespace

TEST(ReviewItems, TheArrayIsFoundInProseAndFences) {
  struct Case {
    std::string reply, items;
  } cases[] = {
      {"[]", ""},
      {"no findings at all", ""},
      {"```json\n[{\"severity\":\"High \",\"file\":\"a.c\",\"line\":42,\"title\":\"t\",\"detail\":\"d\"}]\n```",
       "high|a.c|42|t|d;"},
      // a bracketed reference before the array: that slice fails, the array's own succeeds
      {"See [1] below:\n[{\"title\":\"x\",\"severity\":\"CRÍTICA\"}]\nthanks", "high||null|x|;"},
      // a bracketed word after the array: every slice runs to it, so nothing reads
      {"[{\"title\":\"x\"}] and [nota]", ""},
      // elements without a string title are skipped; the others still count
      {"[{\"detail\":\"no title\"},{\"title\":7},\"bare\",{\"title\":\"kept\",\"severity\":\"Media\",\"file\":3}]",
       "medium||null|kept|;"},
      {"[{\"title\":\"a\",\"line\":\"42\"},{\"title\":\"b\",\"line\":42.5},{\"title\":\"c\",\"line\":-1},"
       "{\"title\":\"d\",\"line\":null},{\"title\":\"e\",\"line\":4294967296},{\"title\":\"f\",\"line\":12.0}]",
       "info||null|a|;info||null|b|;info||null|c|;info||null|d|;info||0|e|;info||null|f|;"},
  };
  for (const auto& c : cases) EXPECT_EQ(items_text(parse_review_items(c.reply)), c.items) << c.reply;
}

TEST(ReviewItems, SeverityWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  High\t", "high"}, {"ALTA", "high"}, {"critical", "high"}, {"CR\xC3\x8DTICA", "high"}, {"error", "high"},
      {"Media", "medium"},  {"warning", "medium"}, {"low", "low"}, {"Baja", "low"}, {"minor", "low"},
      {"critica", "info"},  {"warn", "info"},  {"", "info"}, {"info", "info"}, {"Hígh", "info"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_severity(c.in), c.out) << c.in;
}

TEST(ReviewGuidelines, RegularFilesInsideTheTreeWithinTheLimits) {
  auto repo = TestRepo::create("guidelines");
  const std::string wd = repo.root();
  EXPECT_EQ(gather_review_guidelines(wd), "");

  // A link as a guideline file, or as the folder of one, is not followed: a cloned
  // repository must not make the program read a private file.
  auto outside = TestRepo::create("private");
  write_file(outside.file("notes.md"), "private notes");
  fs::create_symlink(outside.file("notes.md"), repo.file("CLAUDE.md"));
  fs::create_symlink(outside.path(), repo.file(".github"));
  write_file(outside.file("copilot-instructions.md"), "private too");
  // Not UTF-8: skipped, the next one is read.
  write_file(repo.file("AGENTS.md"), "bad \xff bytes");
  write_file(repo.file("CONTRIBUTING.md"), "Use tabs.");
  EXPECT_EQ(gather_review_guidelines(wd), "# CONTRIBUTING.md\nUse tabs.\n\n");

  // 6144 characters a file (a cut marked); a file that would pass 16384 in all ends the
  // gathering, even when a later one would fit.
  fs::remove(repo.file("CLAUDE.md"));
  std::string wide;
  for (int i = 0; i < 20000; ++i) wide += "\xC3\xA9";
  write_file(repo.file("CLAUDE.md"), wide);
  write_file(repo.file("AGENTS.md"), std::string(6000, 'a'));
  write_file(repo.file("CONTRIBUTING.md"), std::string(5000, 'c'));
  write_file(repo.file(".cursorrules"), "short");
  const std::string cut = wide.substr(0, 6144 * 2) + "\n# [recortado por tamaño]";
  EXPECT_EQ(gather_review_guidelines(wd),
            "# CLAUDE.md\n" + cut + "\n\n# AGENTS.md\n" + std::string(6000, 'a') + "\n\n");
}

TEST(ReviewProfileStore, SaveListDeleteRoundTrip) {
  AppStateInner state;
  auto repo = TestRepo::create("profilestore");
  repo.commit("base", {{"a.txt", "x\n"}});
  const std::string key = open_session(state, repo.path().string());
  const std::string id64(64, 'z');

  // Ids at the rule's edges, each failure before the folder is looked at.
  struct Case {
    std::string id, failure;
  } cases[] = {
      {"a", ""},           {id64, ""},          {"r_2-x", ""},           {id64 + "z", "id:" + id64 + "z"},
      {"", "id:"},         {"Caps", "id:Caps"}, {" lead", "id: lead"},   {"trail ", "id:trail "},
      {"a.b", "id:a.b"},   {"../x", "id:../x"},
  };
  for (const auto& c : cases) {
    auto saved = save_review_profile(state, key, std::string("../elsewhere"), c.id, "n", "i");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(error_kind(saved.error()), c.failure.empty() ? "dir:../elsewhere" : c.failure) << c.id;
    if (c.failure.empty()) {
      ASSERT_TRUE(save_review_profile(state, key, std::string(" team/rev "), c.id, "  Name ", "\n one\n two \n").ok());
    }
  }
  const fs::path folder = repo.file("team/rev");
  EXPECT_EQ(read_file(folder / "a.md"), "# Name\n\none\n two\n");
  // Saving again replaces the file whole; nothing temporary is left beside it.
  ASSERT_TRUE(save_review_profile(state, key, std::nullopt, "a", "Second", "body").ok());
  ASSERT_TRUE(save_review_profile(state, key, std::nullopt, "a", "Third", "new body").ok());
  const fs::path fallback = repo.file(".tarnwick/review-profiles");
  EXPECT_EQ(read_file(fallback / "a.md"), "# Third\n\nnew body\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(fallback), fs::directory_iterator()), 1);

  auto listed = list_review_profiles(repo.root(), folder);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[0].name + "|" + listed[0].instructions, "Name|one\n two");
  EXPECT_EQ(listed[2].id, id64);

  ASSERT_TRUE(delete_review_profile(state, key, std::string("team/rev"), "a").ok());
  EXPECT_FALSE(fs::exists(folder / "a.md"));
  auto again = delete_review_profile(state, key, std::string("team/rev"), "a");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(error_kind(again.error()), "io");
  EXPECT_EQ(error_kind(delete_review_profile(state, key, std::nullopt, "Bad").error()), "id:Bad");
  EXPECT_EQ(error_kind(save_review_profile(state, "/not/open", std::nullopt, "Bad", "", "").error()),
            "notopen:/not/open");
}

// A NUL in the folder, the name or the instructions is refused with nothing written, and
// no folder is left behind that a refused save made or that a delete emptied.
TEST(ReviewProfileStore, NulTextsAreRefusedAndNoEmptyFolderStays) {
  AppStateInner state;
  auto repo = TestRepo::create("profilenul");
  repo.commit("base", {{"a.txt", "x\n"}});
  const std::string key = open_session(state, repo.path().string());
  auto entries = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(repo.path()))
      if (e.path().string().find("/.git") == std::string::npos) out.push_back(e.path().lexically_relative(repo.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = entries();
  const std::string nul("\0", 1);
  struct Case {
    std::optional<std::string> dir;
    std::string name, instructions, failure;
  } cases[] = {
      {"sub" + nul + "nulid", "n", "i", "dir:sub\\0nulid"},
      {nul, "n", "i", "dir:\\0"},
      {"fresh/deep", "a" + nul + "b", "i", "nul"},
      {"fresh/deep", "n", "line" + nul, "nul"},
      {std::nullopt, nul, "", "nul"},
      // The name is the file's first line: a break inside it would move the rest into the
      // instructions. Line breaks around it are trimmed, as before.
      {"fresh/deep", "first\nsecond", "i", "line"},
      {std::nullopt, "first\r\nsecond", "i", "line"},
      // A folder name longer than the system takes: the folder made before it goes again.
      {"fresh/" + std::string(300, 'd'), "n", "i", "io"},
  };
  for (const auto& c : cases) {
    auto saved = save_review_profile(state, key, c.dir, "nulid", c.name, c.instructions);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(error_kind(saved.error()), c.failure) << c.dir.value_or("<default>").substr(0, 40);
    EXPECT_EQ(entries(), before);
  }
  // The listing refuses the folder too, rather than reading one cut at the NUL.
  auto listed = review_profiles_dir(repo.root(), "sub" + nul + "x");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(error_kind(listed.error()), "dir:sub\\0x");

  // The last profile deleted takes the folders it left empty, up to one that holds more.
  write_file(repo.file("docs/readme.md"), "docs\n");
  for (const std::optional<std::string> dir : {std::optional<std::string>(), std::optional<std::string>("brand/new/folder"),
                                               std::optional<std::string>("docs/reviews")}) {
    ASSERT_TRUE(save_review_profile(state, key, dir, "one", "One", "first").ok());
    ASSERT_TRUE(save_review_profile(state, key, dir, "two", "Two", "second").ok());
    ASSERT_TRUE(delete_review_profile(state, key, dir, "one").ok());
    EXPECT_TRUE(fs::exists(repo.file(dir.value_or(".tarnwick/review-profiles") + "/two.md")));
    ASSERT_TRUE(delete_review_profile(state, key, dir, "two").ok());
  }
  EXPECT_FALSE(fs::exists(repo.file(".tarnwick")));
  EXPECT_FALSE(fs::exists(repo.file("brand")));
  EXPECT_FALSE(fs::exists(repo.file("docs/reviews")));
  EXPECT_EQ(read_file(repo.file("docs/readme.md")), "docs\n");
}

TEST(ReviewProfileStore, AFolderReachedThroughALinkIsRefusedBeforeAnyChange) {
  AppStateInner state;
  auto repo = TestRepo::create("profilelinks");
  repo.commit("base", {{"a.txt", "x\n"}});
  const std::string key = open_session(state, repo.path().string());
  auto outside = TestRepo::create("target");
  write_file(outside.file("keep.md"), "# Keep\n");

  fs::create_symlink(outside.path(), repo.file("linked"));
  fs::create_directories(repo.file(".tarnwick"));
  fs::create_symlink(outside.path(), repo.file(".tarnwick/review-profiles"));
  for (const std::optional<std::string> dir : {std::optional<std::string>("linked"), std::optional<std::string>("linked/sub"),
                                               std::optional<std::string>()}) {
    auto saved = save_review_profile(state, key, dir, "new", "n", "i");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(error_kind(saved.error()), "dir:" + dir.value_or(".tarnwick/review-profiles"));
    auto removed = delete_review_profile(state, key, dir, "keep");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(error_kind(removed.error()), "dir:" + dir.value_or(".tarnwick/review-profiles"));
  }
  EXPECT_TRUE(fs::exists(outside.file("keep.md")));
  EXPECT_FALSE(fs::exists(outside.file("new.md")));
  EXPECT_FALSE(fs::exists(outside.file("sub")));

  // A profile file that is a link is replaced as a link, never written through.
  write_file(repo.file("real/x.md"), "# X\n");
  fs::create_symlink(outside.file("keep.md"), repo.file("real/keep.md"));
  ASSERT_TRUE(save_review_profile(state, key, std::string("real"), "keep", "Mine", "body").ok());
  EXPECT_EQ(read_file(outside.file("keep.md")), "# Keep\n");
  EXPECT_FALSE(fs::is_symlink(repo.file("real/keep.md")));
  EXPECT_EQ(read_file(repo.file("real/keep.md")), "# Mine\n\nbody\n");
}
