// The files of the git folder the engine reads itself: a sparse checkout's patterns and the
// records its own writes leave. Whatever stands at one's place (a named pipe, a link, a
// folder), the command that needs it gets a refusal naming it at once, nothing is changed,
// and every later command still answers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "engine/write_safety/set_aside.h"
#include "engine/write_safety/switch_record.h"
#include "gone_owner.h"
#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// Runs `call`, which must not wait on the named pipe at `pipe`. Should it still be waiting
// after far longer than any answer takes, the pipe is opened and closed for writing, which
// ends the wait, and the test fails.
template <class Call>
auto without_waiting_on(const fs::path& pipe, Call call) {
  auto answer = std::async(std::launch::async, call);
  if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on the named pipe " << pipe;
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return answer.get();
}

void make_pipe(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}


std::string not_a_file(const fs::path& path) {
  return translate("error.gitFolder.notAFile", {{"path", path.string()}});
}

}  // namespace

TEST(GitFolderFiles, SparsePatternsThatAreNoRegularFileRefuseTheSwitchAndLaterCommandsAnswer) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& patterns)> put;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [](const fs::path& p) { make_pipe(p); }},
      {"a link to patterns",
       [](const fs::path& p) {
         testkit::write_file(p.string() + "-real", "/*\n!/*/\n/in/\n");
         fs::create_symlink(p.filename().string() + "-real", p);
       }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = TestRepo::create("sparse-pipe");
    repo.commit("base", {{"top.txt", "top\n"}, {"in/a.txt", "a\n"}, {"out/b.txt", "b\n"}});
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit("other", {{"top.txt", "other\n"}, {"in/a.txt", "other a\n"}});
    repo.git({"checkout", "-q", "main"});
    repo.git({"sparse-checkout", "set", "--cone", "in"});
    ASSERT_FALSE(repo.exists("out/b.txt"));
    // Taken before the pipe is there: git itself waits on it.
    const std::string before = status_and_index(repo);
    const fs::path patterns = repo.path() / ".git/info/sparse-checkout";
    const std::string cone = testkit::read_file(patterns);
    fs::remove(patterns);
    c.put(patterns);

    auto handle = open(repo);
    auto switched = without_waiting_on(patterns, [&] { return engine().switch_branch(handle, "other"); });
    ASSERT_FALSE(switched.ok());
    EXPECT_EQ(text_of(switched.error()), not_a_file(fs::path(handle.git_dir()) / "info/sparse-checkout"));
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
    // Later commands answer: the status at once, the switch once the patterns are a file.
    EXPECT_TRUE(without_waiting_on(patterns, [&] { return engine().status_entries(handle); }).ok());
    fs::remove_all(patterns);
    testkit::write_file(patterns, cone);
    EXPECT_EQ(repo.head_target(), "refs/heads/main");
    EXPECT_EQ(status_and_index(repo), before);
    auto again = engine().switch_branch(handle, "other");
    ASSERT_TRUE(again.ok()) << text_of(again.error());
    EXPECT_EQ(repo.read("in/a.txt"), "other a\n");
    EXPECT_FALSE(repo.exists("out/b.txt"));
  }
}

// A write of ours killed after it set a.txt's edit aside and wrote HEAD's a.txt, its record
// left by a process that has ended. One of the record's files is a named pipe: the open and
// the status answer, every write is refused naming it and the record stays with the edit it
// holds; once the file is whole again, the next write puts the edit back first.
TEST(GitFolderFiles, ARecordFileThatIsNoRegularFileRefusesWritesAndKeepsTheRecord) {
  for (const std::string file : {"record", "written", "kept", SwitchNote::kName}) {
    SCOPED_TRACE(file);
    auto repo = TestRepo::create("record-pipe");
    repo.commit("base", {{"a.txt", "a head\n"}, {"b.txt", "b\n"}});
    repo.write("a.txt", "a edit\n").write("b.txt", "b edit\n");
    {
      auto begun = SetAside::begin((repo.path() / ".git").string(), repo.path().string() + "/",
                                   {{SetAside::Kind::kAside, "a.txt", trimmed(repo.rev("HEAD:a.txt"))}});
      ASSERT_TRUE(begun.ok());
      SetAside aside = std::move(begun).value();
      ASSERT_TRUE(aside.move(0).ok());
      aside.sync();
      repo.write("a.txt", "a head\n");
      aside.note_written("a.txt");
      aside.sync_written();
    }
    const fs::path parent = repo.path() / ".git" / "tarnwick-aside";
    ASSERT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
    const fs::path made = fs::directory_iterator(parent)->path();
    const std::string name = made.filename().string();
    const fs::path record = parent / (gone_mark() + name.substr(name.rfind('.')));
    fs::rename(made, record);
    const fs::path pipe = record / file;
    const fs::path whole = record / (file + ".whole");
    if (fs::exists(pipe)) fs::rename(pipe, whole);
    make_pipe(pipe);

    auto handle = without_waiting_on(pipe, [&] { return open(repo); });
    EXPECT_TRUE(without_waiting_on(pipe, [&] { return engine().status_entries(handle); }).ok());
    auto staged = without_waiting_on(pipe, [&] { return engine().stage_paths(handle, {"b.txt"}); });
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(text_of(staged.error()), not_a_file(fs::path(handle.git_dir()) / "tarnwick-aside" /
                                                  record.filename() / file));
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
    EXPECT_FALSE(repo.exists(".git/index.lock"));
    EXPECT_EQ(testkit::read_file(record / "0"), "a edit\n");
    EXPECT_EQ(repo.read("a.txt"), "a head\n");

    fs::remove(pipe);
    if (fs::exists(whole)) fs::rename(whole, pipe);
    auto later = engine().stage_paths(handle, {"b.txt"});
    ASSERT_TRUE(later.ok()) << text_of(later.error());
    EXPECT_EQ(repo.read("a.txt"), "a edit\n");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "b.txt\n");
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
  }
}
