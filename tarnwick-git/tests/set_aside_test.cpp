// The record of what a write sets aside, when one of its files cannot be put back: the write
// is done, so the record narrows to that file alone, and the next open after its process
// has ended puts back that file and nothing else (what the write wrote stays as written).
//
// A put-back fails only when something stands in the file's way at that very moment, which
// a whole discard gives no test the moment to bring about; so the write here is the
// record's own steps, as the discard takes them, and the process that made the record is
// one that has ended (the record is named after it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/write_safety/set_aside.h"
#include "gone_owner.h"
#include "helpers.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

TEST(SetAside, AFailedPutBackKeepsOnlyThatFileForTheNextOpen) {
  struct Case {
    const char* name;
    bool way_cleared;  // what stood in the way is gone by the next open
  } cases[] = {{"its place free again", true}, {"its place still taken", false}};
  for (const auto& c : cases) {
    auto repo = TestRepo::create("aside");
    repo.commit("base", {{"a.txt", "a head\n"}, {"b.txt", "b head\n"}, {"c.txt", "c head\n"}});
    repo.write("a.txt", "a edit\n").write("b.txt", "b edit\n").remove("c.txt");
    const std::string git_dir = (repo.path() / ".git").string();
    const std::string workdir = repo.path().string() + "/";
    auto begun = SetAside::begin(git_dir, workdir,
                                 {{SetAside::Kind::kAside, "a.txt", trimmed(repo.rev("HEAD:a.txt"))},
                                  {SetAside::Kind::kAside, "b.txt", trimmed(repo.rev("HEAD:b.txt"))},
                                  {SetAside::Kind::kCreated, "c.txt", trimmed(repo.rev("HEAD:c.txt"))}});
    ASSERT_TRUE(begun.ok()) << c.name;
    SetAside aside = std::move(begun).value();
    ASSERT_TRUE(aside.move(0).ok() && aside.move(1).ok()) << c.name;
    aside.sync();
    // The write: HEAD's a.txt and c.txt, noted as they land; b.txt turns out not to be
    // needed, and someone has put a folder of their own at its place meanwhile.
    repo.write("a.txt", "a head\n");
    aside.note_written("a.txt");
    repo.write("c.txt", "c head\n");
    aside.note_written("c.txt");
    aside.sync_written();
    repo.write("b.txt/theirs.txt", "theirs\n");
    const auto back = aside.put_back(1);
    ASSERT_FALSE(back.ok()) << c.name;
    EXPECT_NE(text_of(back.error()).find("b.txt"), std::string::npos) << c.name << ": " << text_of(back.error());
    aside.drop_all_but({1});

    // Its process ends: the record is that of an owner gone.
    const fs::path parent = repo.path() / ".git" / "tarnwick-aside";
    std::vector<fs::path> records;
    for (const auto& e : fs::directory_iterator(parent)) records.push_back(e.path());
    ASSERT_EQ(records.size(), 1u) << c.name;
    const std::string name = records[0].filename().string();
    fs::rename(records[0], parent / (gone_mark() + name.substr(name.rfind('.'))));
    if (c.way_cleared) fs::remove_all(repo.file("b.txt"));

    open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << c.name;
    // What the write did stays ...
    EXPECT_EQ(repo.read("a.txt"), "a head\n") << c.name;
    EXPECT_EQ(repo.read("c.txt"), "c head\n") << c.name;
    // ... and the edit that could not come back does, at its place or beside what took it.
    if (c.way_cleared) {
      EXPECT_EQ(repo.read("b.txt"), "b edit\n") << c.name;
      EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), " M b.txt\n") << c.name;
    } else {
      EXPECT_EQ(repo.read("b.txt/theirs.txt"), "theirs\n") << c.name;
      EXPECT_EQ(repo.read("b.txt.tarnwick-original"), "b edit\n") << c.name;
    }
  }
}
