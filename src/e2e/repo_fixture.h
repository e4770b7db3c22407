#pragma once
// What every window test stands on: git run in the test kit's isolated environment, repositories built
// from a short description with a bare remote beside them, gnome-keyring of its own, the
// page driven as a user would (open a repository, click, type, answer a confirmation,
// wait for an operation), and one program start shared by the tests of a suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarnwick/base/process.h"
#include "tarnwick/git/testkit.h"
#include "webdriver.h"

namespace tarnwick::e2e {

namespace fs = std::filesystem;

using git::testkit::Args;
using git::testkit::read_file;
using git::testkit::write_file;

// git in a folder, in the test kit's isolated environment; true on exit status 0.
inline bool run_git(const fs::path& dir, const Args& args) { return git::testkit::git_run(dir, args).code == 0; }

// git's standard output, without the last line break.
inline std::string git_output(const fs::path& dir, const Args& args) {
  return git::testkit::trimmed(git::testkit::git_run(dir, args).out);
}

// A program's standard output, "" when it cannot start; whether it ended with status 0.
inline std::pair<bool, std::string> run_command(const Args& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  auto r = run_process(spec);
  if (!r.ok()) return {false, ""};
  return {r->success(), r->out};
}

// A folder of the temporary directory for one test's program files, emptied first.
inline fs::path fresh_home(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("tarnwick-e2e-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// When the first commit of a made repository was written (2023-11-14); the further commits
// of repo_with_remote follow a day apart, so blame and history see commits of different
// ages. Commits a test makes later are dated now.
inline constexpr long first_commit_time = 1700000000L;
inline constexpr long commit_spacing = 86400L;

// A repository in `dir` on "main" with the identity commits need and `files` (path,
// contents) in its first commit, "Commit 1".
inline fs::path make_repo(const fs::path& dir, const Files& files = {{"notes.txt", "first line\n"}}) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_TRUE(run_git(dir, {"init", "-q", "-b", "main"}));
  EXPECT_TRUE(run_git(dir, {"config", "user.name", "Tester"}));
  EXPECT_TRUE(run_git(dir, {"config", "user.email", "t@example.com"}));
  for (const auto& [path, text] : files) write_file(dir / path, text);
  EXPECT_TRUE(run_git(dir, {"add", "-A"}));
  const std::string date = "@" + std::to_string(first_commit_time) + " +0000";
  EXPECT_EQ(git::testkit::git_run(dir, {"commit", "-q", "-m", "Commit 1"}, std::nullopt,
                                  {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}})
                .code,
            0);
  return dir;
}

// A repository in `dir` as `git init` leaves it where git's default branch is `branch`, with
// the identity commits need and `files` (path, contents) written but no commit yet.
inline fs::path fresh_repo(const fs::path& dir, const std::string& branch, const Files& files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_TRUE(run_git(dir, {"-c", "init.defaultBranch=" + branch, "init", "-q"}));
  EXPECT_TRUE(run_git(dir, {"config", "user.name", "Tester"}));
  EXPECT_TRUE(run_git(dir, {"config", "user.email", "t@example.com"}));
  for (const auto& [path, text] : files) write_file(dir / path, text);
  return dir;
}

// `root`/`name` with notes.txt and `commits` commits on main ("Commit 1" .. "Commit N",
// each after the first adding a line "line N"), all pushed to the bare
// `root`/`name`-remote.git as origin.
inline fs::path repo_with_remote(const fs::path& root, const std::string& name, int commits = 1) {
  fs::path repo = make_repo(root / name);
  fs::path bare = root / (name + "-remote.git");
  if (commits > 1) {
    // Written in one run of git fast-import.
    std::string stream, content = "first line\n";
    for (int i = 2; i <= commits; ++i) {
      content += "line " + std::to_string(i) + "\n";
      std::string msg = "Commit " + std::to_string(i) + "\n";
      stream += "commit refs/heads/main\ncommitter Tester <t@example.com> " + std::to_string(first_commit_time + (i - 1) * commit_spacing) +
                " +0000\n";
      stream += "data " + std::to_string(msg.size()) + "\n" + msg;
      if (i == 2) stream += "from refs/heads/main^0\n";
      stream += "M 100644 inline notes.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    EXPECT_EQ(git::testkit::git_run(repo, {"fast-import", "--quiet"}, stream).code, 0);
    EXPECT_TRUE(run_git(repo, {"reset", "-q", "--hard", "main"}));
  }
  fs::remove_all(bare);
  EXPECT_TRUE(run_git(root, {"init", "-q", "--bare", "-b", "main", bare.string()}));
  EXPECT_TRUE(run_git(repo, {"remote", "add", "origin", bare.string()}));
  EXPECT_TRUE(run_git(repo, {"push", "-q", "-u", "origin", "main"}));
  return repo;
}

// A repository in `dir` stopped in a merge: "a.txt" changed on "main" and on "topic" since
// their base, and "topic" merged into "main" with that conflict left.
inline fs::path merge_stopped_repo(const fs::path& dir) {
  fs::path repo = make_repo(dir, {{"a.txt", "base\n"}});
  EXPECT_TRUE(run_git(repo, {"checkout", "-q", "-b", "topic"}));
  write_file(repo / "a.txt", "base\ntheirs\n");
  EXPECT_TRUE(run_git(repo, {"commit", "-q", "-am", "topic"}));
  EXPECT_TRUE(run_git(repo, {"checkout", "-q", "main"}));
  write_file(repo / "a.txt", "base\nours\n");
  EXPECT_TRUE(run_git(repo, {"commit", "-q", "-am", "main"}));
  EXPECT_FALSE(run_git(repo, {"merge", "-q", "topic"}));
  return repo;
}

// gnome-keyring's Secret Service on the session bus of this test process, unlocked, with
// its keyrings in a folder of its own; started only when no Secret Service answers yet.
// Every run starts it before the first test (below), so a program that looks for a secret
// never has the bus start one on the user's own keyrings.
class Keyring {
 public:
  // The one of this test process, started when first asked for.
  static Keyring& get() {
    static Keyring keyring;
    return keyring;
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  // The process that owns the Secret Service's name on the session bus; 0 when none does.
  static pid_t owner() {
    auto [ok, out] = run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    auto at = out.find("uint32 ");
    return ok && at != std::string::npos ? static_cast<pid_t>(std::stol(out.substr(at + 7))) : 0;
  }
  static bool owned() { return owner() != 0; }
  // Whether the Secret Service the tests reach is the one meant: the one this process
  // started, or the one that already answered before it would have started one. Another
  // process holding the name after this one started its own (the bus starting one by
  // activation, on the keyrings of the home the bus was started with) is not.
  bool ready() const { return started_ ? pid_ > 0 && owner() == pid_ : owned(); }
  // Whether this process started the daemon (and so may stop it, below).
  bool started() const { return started_; }
  // What the started daemon said, for a failure's message.
  std::string log() const { return started_ ? read_file(root_ / "keyring.log") : std::string(); }
  // The secret stored under these attributes (name, value, ...); whether one was found.
  static std::pair<bool, std::string> find(const Args& attributes) {
    return run_command(git::testkit::concat({"secret-tool", "lookup"}, attributes));
  }
  // The secret stored for one account of the program, or "" when there is none.
  static std::string lookup(const std::string& account) {
    return find({"service", "dev.tarnwick.desktop", "username", account}).second;
  }
  // Removes what is stored for one account of the program (secret-tool fails when there
  // is nothing: look it up to know).
  static void clear(const std::string& account) {
    run_command({"secret-tool", "clear", "service", "dev.tarnwick.desktop", "username", account});
  }

  // Holds the started daemon stopped while it lives, as a keyring that is slow to answer
  // (still starting, or waiting to be unlocked): calls to it wait until it goes on. Only
  // for the daemon this process started.
  class Paused {
   public:
    Paused() : pid_(get().pid_) {
      if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~Paused() {
      if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

   private:
    pid_t pid_;
  };

 private:
  Keyring() {
    if (owned()) return;
    root_ = fresh_home("keyring");
    for (auto* d : {"home/data", "home/config", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    started_ = pid_ > 0;
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::setenv("HOME", (root_ / "home").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root_ / "home/data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root_ / "home/config").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
      FILE* log = std::fopen((root_ / "keyring.log").c_str(), "w");
      if (log) {
        ::dup2(fileno(log), 1);
        ::dup2(fileno(log), 2);
      }
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    (void)!::write(in[1], "tarnwick-test", 13);
    ::close(in[1]);
    // Until the name is taken (by this daemon, or by another: ready() tells), or the daemon
    // has ended; a loaded machine may take long to start it, so the bound is one of time,
    // with a count beside it in case each question itself takes long.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 1200 && std::chrono::steady_clock::now() < end && !owned(); ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // reaped: its id may be another process's by now
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Keyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (started_) fs::remove_all(root_);
  }
 private:
  fs::path root_;
  bool started_ = false;
  pid_t pid_ = -1;  // while the started daemon has not been reaped
};

// Starts the test process's Secret Service before the first test.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Keyring::get(); }
};
inline const bool kKeyringEnvironment = (::testing::AddGlobalTestEnvironment(new KeyringEnvironment), true);

// The page of one program start, driven as a user would.
class Page {
 public:
  explicit Page(Session* s) : win_(s) {}
  Session& s() const {
    if (!win_) throw std::runtime_error("the window did not start");
    return *win_;
  }

  // Opens the repository as the page's only remembered one and reloads the page on it,
  // with the given local-storage entries (name: text) set first; `forget` clears the rest
  // of local storage. Answers the repository's key.
  std::string open(const fs::path& repo, const Json& storage = Json::object(), bool forget = true) const {
    Json opened = s().invoke("open_repository", {{"path", repo.string()}});
    EXPECT_EQ(opened["ok"], true) << opened;
    std::string key = opened["value"].is_string() ? opened["value"].get<std::string>() : std::string();
    s().script(
        "if (arguments[2]) localStorage.clear();"
        "localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([arguments[0]]));"
        "localStorage.setItem('tarnwick.activeRepoPath', arguments[0]);"
        "for (const [name, text] of Object.entries(arguments[1])) localStorage.setItem(name, text);"
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0);",
        Json::array({key, storage, forget}));
    EXPECT_TRUE(s().wait_for("!window.__beforeReload && document.querySelector('.status-bar')", std::chrono::seconds(30)));
    return key;
  }

  // Clicks the first element matching the selector; false when there is none or it is
  // disabled.
  bool click(const std::string& selector) const { return act("click", selector, nullptr, false); }
  // The same for the first one whose trimmed text is `text`, or holds it.
  bool click_text(const std::string& selector, const std::string& text) const { return act("click", selector, text, false); }
  bool click_holding(const std::string& selector, const std::string& text) const { return act("click", selector, text, true); }
  // Opens the secondary menu of the first element matching the selector (whose trimmed
  // text is `text`, when given).
  bool right_click(const std::string& selector, const std::string& text = "") const {
    return act("menu", selector, text.empty() ? Json() : Json(text), false);
  }
  // Picks the entry of the open secondary menu whose text is `entry`.
  bool pick(const std::string& entry) const {
    return s().wait_for("document.querySelector('.ctx-menu')") && click_text(".ctx-menu .ctx-item", entry);
  }
  // Types a value into a field as the user would, optionally leaving it afterwards.
  void type(const std::string& selector, const std::string& value, bool leave = false) const {
    s().script(
        "const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1];"
        "el.dispatchEvent(new Event('input', {bubbles: true}));"
        "if (arguments[2]) { el.dispatchEvent(new FocusEvent('blur')); el.blur(); }",
        Json::array({selector, value, leave}));
  }
  // Chooses a value of a select.
  void choose(const std::string& selector, const std::string& value) const {
    s().script(
        "const el = document.querySelector(arguments[0]); el.value = arguments[1];"
        "el.dispatchEvent(new Event('change', {bubbles: true}));",
        Json::array({selector, value}));
  }
  std::string text(const std::string& selector) const { return read(selector, "textContent"); }
  std::string value(const std::string& selector) const { return read(selector, "value"); }
  int count(const std::string& selector) const {
    return s().script("return document.querySelectorAll(arguments[0]).length;", Json::array({selector})).get<int>();
  }

  // Waits for the confirmation with this title, ticks its "do not ask again" box when
  // asked to, and answers it with its last button.
  void confirm(const std::string& title, bool skip = false) const {
    ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.sheet-title')].some(e => e.textContent === " +
                             to_json_text(Json(title)) + ")"))
        << title;
    s().script(
        "const card = [...document.querySelectorAll('.sheet-card')].at(-1);"
        "if (arguments[0]) card.querySelector('input[type=checkbox]').click();"
        "const buttons = card.querySelectorAll('.sheet-actions .btn'); buttons[buttons.length - 1].click();",
        Json::array({skip}));
  }
  // Waits until no operation runs and answers the last toast's class and text.
  std::string settled() const {
    EXPECT_TRUE(s().wait_for("!document.querySelector('.toast.running') && !document.querySelector('.sync-fetch .spin-slow')",
                             std::chrono::seconds(30)));
    return s().script("const t = [...document.querySelectorAll('.toast')].at(-1); return t ? t.className + '|' + t.textContent : '';")
        .get<std::string>();
  }
  // Waits until an operation has ended with a toast; answers its class and text.
  std::string outcome() const {
    EXPECT_TRUE(s().wait_for("!document.querySelector('.toast.running') && document.querySelector('.toast')",
                             std::chrono::seconds(30)));
    return settled();
  }
  // Waits until a toast holding the text has shown and no operation runs (success toasts
  // leave after a few seconds, so it is watched for while the operation runs).
  bool toast_shown(const std::string& text) const {
    bool seen = s().wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes(" +
                                 to_json_text(Json(text)) + "))",
                             std::chrono::seconds(30));
    settled();
    return seen;
  }
  void dismiss_toasts() const {
    s().script("document.querySelectorAll('.toast:not(.running) .toast-actions > .icon-btn:last-child').forEach(b => b.click());");
  }
  // Presses and releases one key (a WebDriver key value).
  void press(const std::string& key) const {
    Json actions = {{"actions",
                     Json::array({{{"type", "key"},
                                   {"id", "kb"},
                                   {"actions", Json::array({{{"type", "keyDown"}, {"value", key}},
                                                            {{"type", "keyUp"}, {"value", key}}})}}})}};
    http("POST", s().url("/actions"), &actions);
  }
  // Writes a PNG of the window for a person to look at, into one folder for every test.
  fs::path shot(const std::string& name) const {
    // After two frames, so the picture shows what the page has drawn by now.
    s().async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    fs::path out = fs::temp_directory_path() / "tarnwick-screenshots" / (name + ".png");
    fs::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary) << s().screenshot();
    std::cout << name << " screenshot: " << out.string() << "\n";
    return out;
  }

 private:
  // Clicks (or opens the secondary menu of) the first enabled element matching the
  // selector whose trimmed text is `text` or holds it; any element when `text` is null.
  bool act(const char* how, const std::string& selector, const Json& text, bool holding) const {
    return s().script(
               "const [sel, text, holding, how] = arguments;"
               "const el = [...document.querySelectorAll(sel)].find(e => text === null ||"
               "  (holding ? e.textContent.includes(text) : e.textContent.trim() === text));"
               "if (!el || el.disabled) return false;"
               "if (how === 'click') { el.click(); return true; }"
               "const r = el.getBoundingClientRect();"
               "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
               "  clientX: r.left + Math.min(20, r.width / 2), clientY: r.top + Math.min(8, r.height / 2)}));"
               "return true;",
               Json::array({selector, text, holding, how})) == true;
  }
  std::string read(const std::string& selector, const char* property) const {
    Json v = s().script("const el = document.querySelector(arguments[0]); return el ? el[arguments[1]] : null;",
                        Json::array({selector, property}));
    return v.is_string() ? v.get<std::string>() : std::string();
  }

  Session* win_;
};

// One program start for every test of a suite, its files in a home named after the suite;
// each test builds its own repositories under work().
class WindowSuite : public ::testing::Test, public Page {
 protected:
  WindowSuite() : Page(session_) {}
  static void SetUpTestSuite() {
    home_ = new fs::path(fresh_home(::testing::UnitTest::GetInstance()->current_test_suite()->name()));
    driver_ = new Driver(*home_);
    session_ = new Session(*driver_, program_path());
    ASSERT_TRUE(session_->wait_for("document.querySelector('.app-shell')"));
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    fs::remove_all(*home_);
    delete home_;
    home_ = nullptr;
  }
  static const fs::path& home() { return *home_; }
  static fs::path work() { return *home_ / "work"; }

  inline static fs::path* home_ = nullptr;
  inline static Driver* driver_ = nullptr;
  inline static Session* session_ = nullptr;
};

}  // namespace tarnwick::e2e
