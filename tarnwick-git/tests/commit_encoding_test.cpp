// Commits whose header names another encoding than UTF-8: the log's record, the branch
// comparison's and the blame summary against what git log and git blame print for a UTF-8
// reader; and the commits the program makes under i18n.commitEncoding, whose bytes agree
// with their header.
#include <gtest/gtest.h>

#include "helpers.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

struct Case {
  const char* label;
  const char* encoding;  // i18n.commitEncoding; null: no header
  std::string author;     // in that encoding
  std::string subject;    // in that encoding
  std::string shown_author, shown_subject;  // what a UTF-8 reader sees
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"latin1", "ISO-8859-1", "Jos\xE9", "Caf\xE9 cr\xE8me na\xEFve", "José", "Café crème naïve"},
      {"latin1 spelled latin-1", "latin-1", "Jos\xE9", "Caf\xE9", "José", "Café"},
      {"windows-1252", "windows-1252", "\xD1" "and\xFA", "Precio: 5\x80 \x96 \x93ok\x94", "Ñandú",
       "Precio: 5€ – “ok”"},
      // The second byte of 表 is a backslash.
      {"shift_jis", "Shift_JIS", "\x95\x5C\x8E\xA6",
       "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57", "表示", "日本語のメッセージ"},
      {"utf-8 named utf8", "utf8", "José", "Café", "José", "Café"},
      // What cannot be converted is shown as stored, each invalid byte as U+FFFD.
      {"unknown encoding", "x-no-such-encoding", "Jos\xE9", "Caf\xE9", "Jos\xEF\xBF\xBD", "Caf\xEF\xBF\xBD"},
      {"invalid in its encoding", "Shift_JIS", "Jos\xE9", "ok \x81\x20 end", "Jos\xEF\xBF\xBD",
       "ok \xEF\xBF\xBD  end"},
      {"no header, not utf-8", nullptr, "Jos\xE9", "Caf\xE9", "Jos\xEF\xBF\xBD", "Caf\xEF\xBF\xBD"},
  };
  return all;
}

// One commit per case on a line of history, each changing its own line of f.txt; answers the
// commits' ids in order.
void commit_cases(TestRepo& repo, std::vector<std::string>& ids) {
  std::string text;
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    text += "line " + std::to_string(i) + "\n";
    repo.write("f.txt", text).add({"f.txt"});
    // -F takes the message's bytes as they are; the body checks that only the first
    // paragraph makes the summary.
    const std::string message = c.subject + "\n\n" + c.subject + " body\n";
    if (!c.encoding) {
      // git commit would store bytes that are not UTF-8 as Latin-1 turned into UTF-8: the
      // object is written as it stands.
      const std::string tree = trimmed(repo.git({"write-tree"}));
      const std::string sig = c.author + " <" + c.author + "@x.invalid> 1700000000 +0000\n";
      const std::string object =
          "tree " + tree + "\nparent " + repo.head() + "\nauthor " + sig + "committer " + sig + "\n" + message;
      auto made = testkit::git_run(repo.path(), {"hash-object", "-t", "commit", "-w", "--stdin"}, object);
      ASSERT_EQ(made.code, 0) << made.err;
      repo.git({"update-ref", "HEAD", trimmed(made.out)});
      ids.push_back(repo.head());
      continue;
    }
    repo.write(".git/msg-" + std::to_string(i), message);
    Args args;
    if (c.encoding) args = {"-c", std::string("i18n.commitEncoding=") + c.encoding};
    args = concat(args, {"commit", "-q", "--author=" + c.author + " <" + c.author + "@x.invalid>", "-F",
                         (repo.path() / ".git" / ("msg-" + std::to_string(i))).string()});
    repo.git(args);
    ids.push_back(repo.head());
  }
}

// git log's name, address and message of one commit, as a UTF-8 reader gets them.
struct GitShown {
  std::string author, email, message;
};
GitShown git_shown(const TestRepo& repo, const std::string& id) {
  auto fields = split_nul(repo.git({"log", "-1", "--format=%an%x00%ae%x00%B", id}));
  GitShown s{lossy_utf8(fields.at(0)), lossy_utf8(fields.at(1)), lossy_utf8(fields.at(2))};
  while (!s.message.empty() && (s.message.back() == '\n' || s.message.back() == ' ')) s.message.pop_back();
  return s;
}

}  // namespace

TEST(CommitEncodings, LogComparisonAndBlameShowWhatGitShows) {
  auto repo = TestRepo::create("encodings");
  repo.commit("root", {{"base.txt", "base\n"}});
  repo.branch("base");
  std::vector<std::string> ids;
  ASSERT_NO_FATAL_FAILURE(commit_cases(repo, ids));
  ASSERT_NE(repo.git({"cat-file", "commit", ids[0]}).find("\nencoding ISO-8859-1\n"), std::string::npos);
  Repository handle = open(repo);

  auto log = engine().log_commits(handle, 0, 100);
  ASSERT_GIT_OK(log);
  ASSERT_EQ(log->size(), cases().size() + 1);
  auto comparison = engine().compare_branch(handle, "base");
  ASSERT_GIT_OK(comparison);
  ASSERT_EQ(comparison->ahead.size(), cases().size());
  auto blame = engine().blame_file_at_revision(handle, "f.txt", "HEAD");
  ASSERT_GIT_OK(blame);
  ASSERT_EQ(blame->size(), cases().size());
  // git blame's summary of each line's commit.
  std::map<std::string, std::string> git_summary;
  {
    std::string current;
    for (const std::string& line : lines(repo.git({"blame", "--porcelain", "HEAD", "--", "f.txt"}))) {
      if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40)
        current = line.substr(0, 40);
      else if (line.rfind("summary ", 0) == 0)
        git_summary[current] = lossy_utf8(line.substr(8));
    }
  }

  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.label);
    const GitShown git = git_shown(repo, ids[i]);
    const std::string shown_message = c.shown_subject + "\n\n" + c.shown_subject + " body";
    EXPECT_EQ(git.author, c.shown_author);
    EXPECT_EQ(git.message, shown_message);
    // The log lists the newest first; the comparison too.
    const CommitInfo& listed = (*log)[cases().size() - 1 - i];
    ASSERT_EQ(listed.oid, ids[i]);
    EXPECT_EQ(listed.author, git.author);
    EXPECT_EQ(listed.email, git.email);
    EXPECT_EQ(listed.message, git.message);
    const CommitInfo& ahead = comparison->ahead[cases().size() - 1 - i];
    ASSERT_EQ(ahead.oid, ids[i]);
    EXPECT_EQ(ahead.author, git.author);
    EXPECT_EQ(ahead.message, git.message);
    const BlameLine& line = (*blame)[i];
    ASSERT_EQ(line.oid, ids[i]);
    EXPECT_EQ(line.summary, c.shown_subject);
    EXPECT_EQ(line.summary, git_summary[ids[i]]);
    EXPECT_EQ(line.author, git.author);
  }
}

// A commit and an amend made under i18n.commitEncoding store the message in that encoding,
// the header naming it: git log shows what was typed, and the bytes are the encoding's. What
// the encoding cannot hold is refused before git runs, and so is an encoding nobody knows.
TEST(CommitEncodings, CommitsMadeUnderACommitEncodingStoreItsBytes) {
  struct Made {
    const char* encoding;
    std::string message, stored;  // the message typed, and its bytes in the encoding
    std::string amended, amended_stored;
    std::string refused;  // a character the encoding cannot hold
  } cases[] = {
      {"ISO-8859-1", "Café crème", "Caf\xE9 cr\xE8me", "Naïve", "Na\xEFve", "€"},
      {"windows-1252", "Café – 5€", "Caf\xE9 \x96 5\x80", "“ok”", "\x93ok\x94", "ő"},
      {"Shift_JIS", "日本語のメッセージ", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57",
       "表示", "\x95\x5C\x8E\xA6", "é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto repo = TestRepo::create("made-encoded");
    repo.commit("root", {{"a.txt", "1\n"}});
    repo.git({"config", "i18n.commitEncoding", c.encoding});
    auto r = open(repo);
    repo.write("a.txt", "2\n").add({"a.txt"});
    auto made = engine().commit_staged(r, c.message, false);
    ASSERT_GIT_OK(made);
    EXPECT_EQ(*made, repo.head());
    // git log shows a UTF-8 reader what was typed, and gives the commit's own bytes in its
    // encoding (its output encoding defaults to the commit encoding).
    EXPECT_EQ(repo.git({"log", "-1", "--encoding=UTF-8", "--format=%s"}), c.message + "\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), c.stored + "\n");
    const std::string raw = repo.git({"cat-file", "commit", "HEAD"});
    EXPECT_NE(raw.find("\nencoding " + std::string(c.encoding) + "\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), c.stored + "\n");
    // Our own log reads it back as typed.
    auto log = engine().log_commits(r, 0, 1);
    ASSERT_GIT_OK(log);
    EXPECT_EQ(log->front().message, c.message);

    ASSERT_GIT_OK(engine().amend_head(r, c.amended, false));
    const std::string amended = repo.git({"cat-file", "commit", "HEAD"});
    EXPECT_EQ(repo.git({"log", "-1", "--encoding=UTF-8", "--format=%s"}), c.amended + "\n") << amended;
    EXPECT_EQ(amended.substr(amended.find("\n\n") + 2), c.amended_stored + "\n");

    const std::string head = repo.head();
    repo.write("a.txt", "3\n").add({"a.txt"});
    GitShim::get().clear();
    for (const char* lang : {"es", "en", "fr"}) {
      set_locale(lang);
      EXPECT_EQ(failure_text(engine().commit_staged(r, "x " + c.refused + " y", false)),
                translate("error.commit.encodingCannotHold", {{"encoding", c.encoding}, {"character", c.refused}}));
      EXPECT_EQ(failure_text(engine().amend_head(r, c.refused, false)),
                translate("error.commit.encodingCannotHold", {{"encoding", c.encoding}, {"character", c.refused}}));
    }
    set_locale("es");
    EXPECT_TRUE(GitShim::get().calls().empty());
    EXPECT_EQ(repo.head(), head);
  }

  auto repo = TestRepo::create("made-unknown-encoding");
  repo.commit("root", {{"a.txt", "1\n"}});
  repo.git({"config", "i18n.commitEncoding", "x-no-such-encoding"});
  repo.write("a.txt", "2\n").add({"a.txt"});
  auto r = open(repo);
  EXPECT_EQ(failure_text(engine().commit_staged(r, "plain", false)),
            translate("error.commit.encodingUnknown", {{"encoding", "x-no-such-encoding"}}));
  // UTF-8 by any spelling is stored as typed.
  repo.git({"config", "i18n.commitEncoding", "UTF8"});
  ASSERT_GIT_OK(engine().commit_staged(r, "Café", false));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Café\n\n");
}

// A commit whose header names UTF-16 or UTF-32 (git commit writes one under such an
// i18n.commitEncoding, with the message's bytes as typed): git converts the whole commit
// or, where its length does not fit the encoding, none of it. Converted, no header line is
// left and git shows no name and no message; as stored, it shows the bytes. The log and the
// blame show what git log shows, the same in both.
TEST(CommitEncodings, ACommitNamingAnEncodingOfWideCharactersReadsAsGitLogReadsIt) {
  auto repo = TestRepo::create("wide-encodings");
  repo.commit("root", {{"base.txt", "base\n"}});
  std::vector<std::string> ids;
  std::string text;
  for (const char* encoding : {"UTF-16", "UTF-32"})
    for (const std::string subject : {"Café", "Cafés", "Cafése", "Cafésen"}) {
      text += std::string(encoding) + " " + subject + "\n";
      repo.write("f.txt", text).add({"f.txt"});
      repo.git({"-c", std::string("i18n.commitEncoding=") + encoding, "commit", "-q", "--author=José <j@x.invalid>",
                "-m", subject});
      ids.push_back(repo.head());
    }
  Repository handle = open(repo);
  auto log = engine().log_commits(handle, 0, 100);
  ASSERT_GIT_OK(log);
  ASSERT_EQ(log->size(), ids.size() + 1);
  auto blame = engine().blame_file_at_revision(handle, "f.txt", "HEAD");
  ASSERT_GIT_OK(blame);
  ASSERT_EQ(blame->size(), ids.size());
  std::size_t unreadable = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const GitShown git = git_shown(repo, ids[i]);
    const std::string subject = lossy_utf8(trimmed(repo.git({"log", "-1", "--format=%s", ids[i]})));
    if (git.author.empty()) ++unreadable;
    const CommitInfo& listed = (*log)[ids.size() - 1 - i];
    ASSERT_EQ(listed.oid, ids[i]);
    EXPECT_EQ(listed.author, git.author);
    EXPECT_EQ(listed.email, git.email);
    EXPECT_EQ(listed.message, git.message);
    const BlameLine& line = (*blame)[i];
    ASSERT_EQ(line.oid, ids[i]);
    EXPECT_EQ(line.author, git.author);
    EXPECT_EQ(line.summary, subject);
  }
  // Both of git's readings are among the cases.
  EXPECT_GT(unreadable, 0u);
  EXPECT_LT(unreadable, ids.size());
}
