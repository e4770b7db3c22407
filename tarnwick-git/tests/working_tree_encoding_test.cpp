// The attribute working-tree-encoding, judged against git on twin repositories: what stage
// keeps in the object store, what discard, a branch switch and a conflict's side write to
// the disk, what status and the working diff show, and the files git refuses to stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/filters/working_tree_encoding.h"
#include "engine/foundation/libgit2.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

std::string le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}
std::string be(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xff));
  }
  return out;
}
const std::string kLeBom = "\xFF\xFE", kBeBom = "\xFE\xFF";
const std::u16string kText = u"h\u00e9llo\nw\u00f6rld\n";
const std::string kUtf8 = "h\xC3\xA9llo\nw\xC3\xB6rld\n";
// "日本\n" in Shift_JIS.
const std::string kShiftJis = "\x93\xFA\x96\x7B\n";

// A repository whose committed .gitattributes holds `attributes`, with the filter "z" of
// its configuration: clean drops the last two bytes, smudge appends "Z" in UTF-16LE; which
// of them meets the converted bytes shows in the result.
TestRepo encoded_repo(const std::string& hint, const std::string& attributes) {
  auto r = TestRepo::create(hint);
  r.git({"config", "filter.z.clean", "head -c -2"});
  r.git({"config", "filter.z.smudge", "cat; printf 'Z\\000'"});
  r.commit("attributes", {{".gitattributes", attributes}, {"keep.md", "k\n"}});
  return r;
}

std::string blob_of(const TestRepo& r, const std::string& path) {
  const auto entry = r.git({"ls-files", "-s", "--", path});
  if (entry.size() < 48) return "<none>";
  return r.git({"cat-file", "blob", entry.substr(7, 40)});
}

}  // namespace

// Staging a file in its encoding: what git keeps, or git's refusal (nothing staged).
TEST(WorkingTreeEncoding, StageTableAgainstGit) {
  const auto failed = [](const std::string& enc) {
    return "git:" + translate("error.encoding.failed", {{"path", "f.txt"}, {"from", enc}, {"to", "UTF-8"}});
  };
  struct Case {
    const char* name;
    std::string attributes, bytes;
    std::string refusal;  // ours, where git refuses
  } cases[] = {
      {"UTF-16LE", "*.txt text working-tree-encoding=UTF-16LE\n", le(kText), ""},
      {"UTF-16BE, lower case", "*.txt working-tree-encoding=utf-16be\n", be(kText), ""},
      {"UTF-16 with its mark", "*.txt text working-tree-encoding=UTF-16\n", kBeBom + be(kText), ""},
      {"UTF-16LE-BOM", "*.txt text working-tree-encoding=UTF-16LE-BOM\n", kLeBom + le(kText), ""},
      {"UTF-16LE and line endings", "*.txt text eol=crlf working-tree-encoding=UTF-16LE\n",
       le(u"h\u00e9llo\r\nw\u00f6rld\r\n"), ""},
      {"Shift_JIS, checked both ways", "*.txt text working-tree-encoding=SHIFT-JIS\n", kShiftJis, ""},
      {"UTF-8 named: left alone", "*.txt text working-tree-encoding=utf8\n", le(kText), ""},
      {"an empty file", "*.txt text working-tree-encoding=UTF-16LE\n", "", ""},
      {"clean before the conversion", "*.txt filter=z working-tree-encoding=UTF-16LE\n", le(kText) + "Z" + '\0', ""},
      {"a mark where UTF-16LE forbids it", "*.txt text working-tree-encoding=UTF-16LE\n", kLeBom + le(kText),
       "git:" + translate("error.encoding.bomProhibited",
                          {{"path", "f.txt"}, {"encoding", "UTF-16LE"}, {"suggested", "UTF-16"}})},
      {"no mark where UTF-16 needs one", "*.txt text working-tree-encoding=UTF-16\n", le(kText),
       "git:" + translate("error.encoding.bomRequired",
                          {{"path", "f.txt"}, {"encoding", "UTF-16"}, {"suggested", "UTF-16"}})},
      {"bytes that are no UTF-16LE", "*.txt text working-tree-encoding=UTF-16LE\n", le(kText) + "x", failed("UTF-16LE")},
      {"bytes that are no Shift_JIS", "*.txt text working-tree-encoding=SHIFT-JIS\n", "\x93\n", failed("SHIFT-JIS")},
      {"an encoding iconv does not know", "*.txt text working-tree-encoding=NO-SUCH-42\n", "abc\n",
       failed("NO-SUCH-42")},
      {"unset: left alone", "*.txt text -working-tree-encoding\n", le(kText), ""},
      {"set without a value", "*.txt text working-tree-encoding\n", "abc\n",
       "git:" + translate("error.encoding.notAName", {{"path", "f.txt"}})},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = "wte" + std::to_string(n++);
    auto ours = encoded_repo(hint + "-ours", c.attributes);
    auto theirs = encoded_repo(hint + "-git", c.attributes);
    for (auto* r : {&ours, &theirs}) r->write("f.txt", c.bytes);
    auto repo = open(ours);
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status before";
    auto staged = engine().stage_paths(repo, {"f.txt"});
    auto git = theirs.git_run({"add", "--", "f.txt"});
    if (c.refusal.empty()) {
      EXPECT_TRUE(staged.ok()) << failure_text(staged);
      EXPECT_EQ(git.code, 0) << git.err;
    } else {
      EXPECT_EQ(failure_text(staged), c.refusal);
      EXPECT_NE(git.code, 0);
    }
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
    // A read runs no driver that only the repository's configuration names.
    if (c.attributes.find("filter=") == std::string::npos)
      EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status after";
    EXPECT_EQ(git_status_lines(ours), git_status_lines(theirs)) << "git's status of both";
  }
  // What the first case keeps is UTF-8.
  auto r = encoded_repo("wte-blob", "*.txt text working-tree-encoding=UTF-16LE\n");
  r.write("f.txt", le(kText));
  auto repo = open(r);
  ASSERT_GIT_OK(engine().stage_paths(repo, {"f.txt"}));
  EXPECT_EQ(blob_of(r, "f.txt"), kUtf8);
}

// core.checkRoundtripEncoding as git reads it, the working tree's own file (under
// extensions.worktreeConfig) above the repository's: CP932's 0x87 0x90 converts to UTF-8 but
// comes back as 0x81 0xE0, so a stage that checks CP932 refuses the file and one that does
// not keeps it, as git does on a twin.
TEST(WorkingTreeEncoding, TheRoundTripListIsReadAsGitReadsIt) {
  struct Case {
    const char* name, *repository, *worktree;
    bool refused;
  } cases[] = {
      {"the working tree's file names CP932", "SHIFT-JIS", "CP932", true},
      {"the working tree's file leaves it out", "CP932", "SHIFT-JIS", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = "wte-rt" + std::to_string(n++);
    auto ours = encoded_repo(hint + "-ours", "*.txt text working-tree-encoding=CP932\n");
    auto theirs = encoded_repo(hint + "-git", "*.txt text working-tree-encoding=CP932\n");
    for (auto* r : {&ours, &theirs}) {
      r->git({"config", "core.repositoryformatversion", "1"});
      r->git({"config", "extensions.worktreeConfig", "true"});
      r->git({"config", "core.checkRoundtripEncoding", c.repository});
      r->git({"config", "--worktree", "core.checkRoundtripEncoding", c.worktree});
      r->write("f.txt", "\x87\x90\n");
    }
    auto repo = open(ours);
    auto staged = engine().stage_paths(repo, {"f.txt"});
    auto git = theirs.git_run({"add", "--", "f.txt"});
    EXPECT_EQ(git.code != 0, c.refused) << git.err;
    if (c.refused)
      EXPECT_EQ(failure_text(staged),
                "git:" + translate("error.encoding.roundtrip", {{"path", "f.txt"}, {"from", "CP932"}, {"to", "UTF-8"}}));
    else
      EXPECT_TRUE(staged.ok()) << failure_text(staged);
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
  }
}

// Discarding an edit writes HEAD's version in the file's encoding, byte for byte as git's
// checkout does; afterwards neither status lists the file.
TEST(WorkingTreeEncoding, DiscardTableAgainstGit) {
  struct Case {
    const char* name;
    std::string attributes, bytes;  // the file as it is committed through the attributes
  } cases[] = {
      {"UTF-16LE", "*.txt text working-tree-encoding=UTF-16LE\n", le(kText)},
      {"UTF-16", "*.txt text working-tree-encoding=UTF-16\n", kLeBom + le(kText)},
      {"UTF-16LE-BOM", "*.txt text working-tree-encoding=UTF-16LE-BOM\n", kLeBom + le(kText)},
      {"Shift_JIS", "*.txt text working-tree-encoding=SHIFT-JIS\n", kShiftJis},
      {"line endings before the conversion", "*.txt text eol=crlf working-tree-encoding=UTF-16LE\n",
       le(u"h\u00e9llo\r\nw\u00f6rld\r\n")},
      {"smudge after the conversion", "*.txt filter=z working-tree-encoding=UTF-16LE\n", le(kText) + "Z" + '\0'},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = "wtd" + std::to_string(n++);
    auto ours = encoded_repo(hint + "-ours", c.attributes);
    auto theirs = encoded_repo(hint + "-git", c.attributes);
    for (auto* r : {&ours, &theirs}) {
      r->commit("f", {{"f.txt", c.bytes}});
      r->write("f.txt", "edited\n");
    }
    auto repo = open(ours);
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs)) << "status of the edit";
    ASSERT_GIT_OK(engine().discard_paths(repo, {"f.txt"}));
    theirs.git({"checkout", "HEAD", "--", "f.txt"});
    EXPECT_EQ(ours.read("f.txt"), theirs.read("f.txt"));
    // A read runs no driver that only the repository's configuration names: where status
    // hashes the file again (written in the index's second), it sees the smudged bytes.
    if (c.attributes.find("filter=") == std::string::npos) EXPECT_EQ(status_lines(repo), std::vector<std::string>{});
    EXPECT_EQ(git_status_lines(ours), std::vector<std::string>{});
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
  }
}

// A stored blob that does not convert is written as it is, as git writes it.
TEST(WorkingTreeEncoding, ABlobThatDoesNotConvertIsWrittenAsItIs) {
  auto make = [](const std::string& hint) {
    auto r = TestRepo::create(hint);
    r.commit("raw", {{"f.txt", "\xFF\xFE not utf-8\n"}});
    r.commit("attributes", {{".gitattributes", "*.txt text working-tree-encoding=UTF-16LE\n"}});
    r.remove("f.txt");
    return r;
  };
  auto ours = make("wtraw-ours");
  auto theirs = make("wtraw-git");
  auto repo = open(ours);
  ASSERT_GIT_OK(engine().discard_paths(repo, {"f.txt"}));
  theirs.git_run({"checkout", "HEAD", "--", "f.txt"});
  EXPECT_EQ(ours.read("f.txt"), "\xFF\xFE not utf-8\n");
  EXPECT_EQ(ours.read("f.txt"), theirs.read("f.txt"));
}

// A file above the size that discard streams from the object store takes the converting
// road: git's UTF-16LE bytes, twice the stored UTF-8.
TEST(WorkingTreeEncoding, ALargeFileIsConvertedNotStreamed) {
  std::u16string text;
  for (int i = 0; i < 5 * 1024 * 1024 / 100; ++i) text += std::u16string(99, u'a' + i % 26) + u"\n";
  const std::string bytes = le(text);
  auto make = [&](const std::string& hint) {
    auto r = encoded_repo(hint, "*.txt text working-tree-encoding=UTF-16LE\n");
    r.commit("big", {{"big.txt", bytes}});
    r.remove("big.txt");
    return r;
  };
  auto ours = make("wtbig-ours");
  auto theirs = make("wtbig-git");
  auto repo = open(ours);
  ASSERT_GIT_OK(engine().discard_paths(repo, {"big.txt"}));
  theirs.git({"checkout", "HEAD", "--", "big.txt"});
  EXPECT_EQ(fs::file_size(ours.file("big.txt")), fs::file_size(theirs.file("big.txt")));
  EXPECT_EQ(fs::file_size(ours.file("big.txt")), bytes.size());
  EXPECT_TRUE(ours.read("big.txt") == bytes);
  EXPECT_EQ(status_lines(repo), std::vector<std::string>{});
  EXPECT_EQ(git_status_lines(ours), std::vector<std::string>{});
}

// A branch switch and a conflict's side write the file in its encoding, as git does; the
// working diff shows the edit as text.
TEST(WorkingTreeEncoding, SwitchSideAndWorkingDiffAgainstGit) {
  const std::string attributes = "*.txt text working-tree-encoding=UTF-16LE\n";
  auto make = [&](const std::string& hint) {
    auto r = encoded_repo(hint, attributes);
    r.fork({.base = {{"f.txt", le(u"base\n")}}, .side = {{"f.txt", le(u"th\u00e9irs\n")}},
            .main = {{"f.txt", le(u"\u00f6urs\n")}}});
    return r;
  };
  {
    auto ours = make("wtsw-ours");
    auto theirs = make("wtsw-git");
    auto repo = open(ours);
    ASSERT_GIT_OK(engine().switch_branch(repo, "side"));
    theirs.git({"checkout", "-q", "side"});
    EXPECT_EQ(ours.read("f.txt"), le(u"th\u00e9irs\n"));
    EXPECT_EQ(ours.read("f.txt"), theirs.read("f.txt"));
    EXPECT_EQ(status_lines(repo), std::vector<std::string>{});
    EXPECT_EQ(git_status_lines(ours), std::vector<std::string>{});
  }
  {
    auto ours = make("wtside-ours");
    auto theirs = make("wtside-git");
    for (auto* r : {&ours, &theirs}) stop_in(*r, "merge");
    auto repo = open(ours);
    ASSERT_GIT_OK(engine().resolve_with_side(repo, "f.txt", true));
    theirs.git({"checkout", "--theirs", "--", "f.txt"});
    theirs.git({"add", "f.txt"});
    EXPECT_EQ(ours.read("f.txt"), le(u"th\u00e9irs\n"));
    EXPECT_EQ(ours.read("f.txt"), theirs.read("f.txt"));
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
    EXPECT_EQ(status_lines(repo), git_status_lines(theirs));
  }
  {
    auto r = make("wtdiff");
    r.write("f.txt", le(u"\u00f6urs\nmore\n"));
    auto repo = open(r);
    EXPECT_EQ(status_lines(repo), git_status_lines(r));
    auto diff = engine().working_file_diff(repo, "f.txt", false, std::nullopt);
    ASSERT_GIT_OK(diff);
    ASSERT_TRUE(diff.value().has_value());
    EXPECT_FALSE(diff.value()->is_binary);
    std::string added;
    for (const auto& h : diff.value()->hunks)
      for (const auto& l : h.lines)
        if (l.kind == DiffLineKind::Add) added += l.content;
    EXPECT_EQ(added, "more");
  }
}

namespace {

// The most content converted whole, lowered for a test.
struct LargestConverted {
  explicit LargestConverted(std::size_t bytes) : saved(largest_converted()) { set_largest_converted(bytes); }
  ~LargestConverted() { set_largest_converted(saved); }
  std::size_t saved;
};

// The stream after the conversion: it refuses every write and counts its closes.
struct RefusingStream {
  git_writestream base;  // first: libgit2 holds a pointer to it
  int closes = 0;
};
int refuse_write(git_writestream*, const char*, size_t) {
  git_error_set_str(GIT_ERROR_FILTER, "the stream refuses");
  return -1;
}
int count_close(git_writestream* s) {
  ++reinterpret_cast<RefusingStream*>(s)->closes;
  return 0;
}
void free_nothing(git_writestream*) {}

}  // namespace

// Content past the bound of what is converted whole: a stage refuses it, a file written to
// the working tree is refused and nothing is written, and the status takes it as it is.
TEST(WorkingTreeEncoding, ContentPastTheBoundIsNeverHeldWhole) {
  std::u16string text;
  while (text.size() < (1u << 20)) text += u"h\u00e9llo w\u00f6rld\n";
  const std::string big = le(text);  // 2 MiB in UTF-16LE, over 1 MiB in UTF-8
  auto r = encoded_repo("wte-bound", "*.txt text working-tree-encoding=UTF-16LE\n");
  r.write("big.txt", big).write("small.txt", le(kText)).add({"big.txt", "small.txt"});
  r.git({"commit", "-q", "-m", "files"});
  LargestConverted bound(1u << 20);
  const std::string too_large =
      "git:" + translate("error.encoding.tooLarge", {{"path", "big.txt"}, {"mib", "1"}, {"encoding", "UTF-16LE"}});

  auto repo = open(r);
  r.write("big.txt", big + le(u"more\n")).write("small.txt", le(u"small\n"));
  const std::string index_before = r.git({"ls-files", "-s"});
  EXPECT_EQ(failure_text(engine().stage_paths(repo, {"big.txt"})), too_large);
  EXPECT_EQ(r.git({"ls-files", "-s"}), index_before);
  ASSERT_GIT_OK(engine().stage_paths(repo, {"small.txt"}));
  EXPECT_EQ(blob_of(r, "small.txt"), "small\n");

  EXPECT_EQ(failure_text(engine().discard_paths(repo, {"big.txt"})), too_large);
  EXPECT_TRUE(r.read("big.txt") == big + le(u"more\n"));

  // Unconverted, the bytes on disk are not the stored ones.
  EXPECT_EQ(status_lines(repo), (std::vector<std::string>{"big.txt unstaged", "small.txt staged"}));
}

// A failure after the conversion, where the next stream refuses the converted bytes, and a
// refusal of content past the bound both close the next stream, once: a checkout's file
// waits for it.
TEST(WorkingTreeEncoding, EveryFailureClosesTheNextStreamOnce) {
  auto r = encoded_repo("wte-close", "*.txt text working-tree-encoding=UTF-16LE\n");
  auto repo = open(r);
  git_filter_list* raw_filters = nullptr;
  ASSERT_EQ(git_filter_list_load(&raw_filters, raw(repo), nullptr, "f.txt", GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT),
            0);
  ASSERT_NE(raw_filters, nullptr);
  FilterListHandle filters(raw_filters);
  for (std::size_t largest : {std::size_t(1) << 20, std::size_t(4)}) {
    SCOPED_TRACE(largest);
    LargestConverted bound(largest);
    RefusingStream next{};
    next.base.write = refuse_write;
    next.base.close = count_close;
    next.base.free = free_nothing;
    EXPECT_LT(git_filter_list_stream_buffer(raw_filters, kUtf8.data(), kUtf8.size(), &next.base), 0);
    git_error_clear();
    EXPECT_EQ(next.closes, 1);
  }
}
