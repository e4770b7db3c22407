// A repository of another user opened exactly where git works in it: git's reading of
// safe.directory (the user's files and the environment's entries, never the repository's;
// "*" lets every repository in, an empty entry forgets those before it, a path must match as
// written) and of who owns what (root under sudo acts for the user who called it). Each case
// is asked of git on the same folder, and the engine must answer alike: open, and its git
// runs work; or refused at the open, in the interface language, naming what git would name.
#include <ftw.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

uid_t g_uid;
gid_t g_gid;

// Every file below `folder` handed to the user "nobody".
void give_to_nobody(const fs::path& folder) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) throw std::runtime_error("no user nobody");
  g_uid = nobody->pw_uid;
  g_gid = nobody->pw_gid;
  ::nftw(
      folder.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::lchown(p, g_uid, g_gid) == 0 ? 0 : 1; },
      16, FTW_PHYS);
}

// An environment variable set for one case, put back as it was after.
class EnvFor {
 public:
  EnvFor(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* was = std::getenv(name)) before_ = was;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvFor() {
    if (before_)
      ::setenv(name_, before_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> before_;
};

}  // namespace

TEST(SafeDirectory, ARepositoryOfAnotherUserOpensExactlyWhereGitWorksInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a repository to another user needs root";
  // In the home folder, for the entry that names it from there.
  TestRepo work = TestRepo::init(testkit::IsolatedEnv::get().home() / "owned-elsewhere");
  work.commit("one", {{"a.txt", "1\n"}});
  TestRepo bare = work.bare_clone("owned-elsewhere-bare");
  const std::string work_path = fs::canonical(work.path()).string();
  const std::string bare_path = fs::canonical(bare.path()).string();
  // A setting the repository itself holds counts for nothing: written while it is ours.
  work.git({"config", "safe.directory", "*"});
  give_to_nobody(work.path());
  give_to_nobody(bare.path());
  fs::create_directories(work.path() / "sub");

  struct Case {
    std::string name;
    std::string global;                     // the [safe] lines of ~/.gitconfig
    std::optional<std::string> environment;  // a safe.directory entry of GIT_CONFIG_COUNT
    std::optional<std::string> sudo_uid;     // "nobody": SUDO_UID is nobody's user id
    bool work_opens, bare_opens;             // what git 2.39 does, checked against git below
  };
  const std::vector<Case> cases = {
      {"nothing listed", "", std::nullopt, std::nullopt, false, false},
      {"every repository", "directory = *\n", std::nullopt, std::nullopt, true, true},
      {"the working tree", "directory = " + work_path + "\n", std::nullopt, std::nullopt, true, false},
      {"a closing slash matches nothing", "directory = " + work_path + "/\n", std::nullopt, std::nullopt, false,
       false},
      {"a '.' in the path matches nothing",
       "directory = " + fs::path(work_path).parent_path().string() + "/./" + work.path().filename().string() + "\n",
       std::nullopt, std::nullopt, false, false},
      {"the git folder is not the working tree", "directory = " + work_path + "/.git\n", std::nullopt, std::nullopt,
       false, false},
      {"the bare repository's folder", "directory = " + bare_path + "\n", std::nullopt, std::nullopt, false, true},
      {"an empty entry forgets those before it", "directory = *\ndirectory =\n", std::nullopt, std::nullopt, false,
       false},
      {"a later entry after the empty one", "directory =\ndirectory = " + bare_path + "\n", std::nullopt,
       std::nullopt, false, true},
      {"a home folder named by ~", "directory = ~/owned-elsewhere\n", std::nullopt,
       std::nullopt, true, false},
      {"the environment's entry", "", work_path, std::nullopt, true, false},
      {"the environment's empty entry after the file's", "directory = *\n", "", std::nullopt, false, false},
      {"root for the user who called sudo", "", std::nullopt, "nobody", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig user;
    if (!c.global.empty()) testkit::write_file(testkit::IsolatedEnv::get().home() / ".gitconfig", "[safe]\n" + c.global);
    EnvFor count("GIT_CONFIG_COUNT", c.environment ? std::optional<std::string>("1") : std::nullopt);
    EnvFor key("GIT_CONFIG_KEY_0", c.environment ? std::optional<std::string>("safe.directory") : std::nullopt);
    EnvFor value("GIT_CONFIG_VALUE_0", c.environment);
    EnvFor sudo("SUDO_UID", c.sudo_uid ? std::optional<std::string>(std::to_string(g_uid)) : std::nullopt);
    for (const auto& [folder, from, shown, opens] :
         {std::tuple{work.path(), work.path() / "sub", work_path, c.work_opens},
          std::tuple{bare.path(), bare.path(), bare_path, c.bare_opens}}) {
      SCOPED_TRACE(folder.string());
      const auto git = testkit::git_run(folder, {"rev-parse", "--git-dir"});
      ASSERT_EQ(git.code == 0, opens) << git.err;  // the table is git's own answer
      auto opened = engine().open_at(from.string());
      if (!opens) {
        EXPECT_EQ(failure_text(opened), translate("error.repo.dubiousOwnership", {{"path", shown}}));
        continue;
      }
      ASSERT_GIT_OK(opened);
      // git's runs work in what was opened: the blame (and the stash list of the working
      // tree) start git.
      if (folder == work.path()) EXPECT_GIT_OK(engine().stash_entries(opened.value()));
      EXPECT_GIT_OK(engine().blame_file_at_revision(opened.value(), "a.txt", "HEAD"));
    }
  }
}
