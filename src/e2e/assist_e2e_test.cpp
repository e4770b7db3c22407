// The assistant and the conflict editor in the real window: an AI provider on a loopback
// server that speaks both protocols (streamed and whole), its key in gnome-keyring on the
// test's private session bus, and repositories made with git.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "../../tarnwick-ai/tests/loopback_server.h"
#include "webdriver.h"

using namespace tarnwick::e2e;
using tarnwick::Json;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::Received;
using tarnwick::testing::Reply;

namespace {

const std::string kKey = "sk-loopback-7Qx2Vb9Lm4Tz8Rk1";

fs::path assist_home(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("tarnwick-assist-e2e-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

// Runs a shell command line; its standard output, and whether it ended with status 0.
std::pair<bool, std::string> shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {false, out};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

bool git(const fs::path& dir, const std::string& args) {
  return shell("git -C '" + dir.string() + "' " + args + " >/dev/null 2>&1").first;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// gnome-keyring's Secret Service on the session bus of this test process, unlocked, with
// its keyrings in a folder of its own; started only when no Secret Service answers yet.
class Keyring {
 public:
  Keyring() {
    if (owned()) return;
    root_ = assist_home("keyring");
    for (auto* d : {"home/data", "home/config", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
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
    for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Keyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  static bool owned() {
    auto [ok, out] = shell(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null");
    return ok && out.find("boolean true") != std::string::npos;
  }
  // The secret stored for one account of the program, or "" when there is none.
  static std::string lookup(const std::string& account) {
    return shell("secret-tool lookup service dev.tarnwick.desktop username '" + account + "' 2>/dev/null").second;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

// What the loopback provider answers: the models, and one reply chosen by what the request
// asks for, in the protocol it was asked in, streamed when asked to.
class Provider {
 public:
  Provider()
      : server_([this](const Received& r) { return answer(r); }) {}
  std::string base() const { return server_.url("/v1"); }
  std::vector<Received> requests() { return server_.requests(); }

  static std::string conflict_reply() {
    return "Both sides add a line; keep both.\n````tarnwick-resolution\nbase\nours\ntheirs\n````\n";
  }

 private:
  static bool anthropic(const Received& r) { return r.has("x-api-key"); }
  static bool authorised(const Received& r) {
    return anthropic(r) ? r.header("x-api-key") == kKey : r.header("authorization") == "Bearer " + kKey;
  }
  static std::string reply_text(const std::string& body) {
    if (body.find("tarnwick-resolution") != std::string::npos) return conflict_reply();
    // The review asks for a JSON array only; the findings come in no particular order.
    if (body.find("array JSON") != std::string::npos)
      return "Here you are:\n["
             R"({"severity":"low","file":"notes.txt","line":1,"title":"Vague wording","detail":"Say what changed."},)"
             R"({"severity":"high","file":"app.js","line":2,"title":"Hard-coded password","detail":"Read it from the environment."},)"
             R"({"severity":"medium","file":"","line":null,"title":"No tests","detail":"Add a test for the login."}])";
    return "feat: add the login form\n\nRead the password from the environment.\nAdd the notes.";
  }
  static std::string json_text(const std::string& s) { return tarnwick::to_json_text(Json(s)); }
  Reply answer(const Received& r) {
    if (!authorised(r)) return Reply::json(401, R"({"error":{"message":"bad key"}})");
    if (r.method == "GET" && r.target == "/v1/models")
      return Reply::json(200, R"({"data":[{"id":"m-small"},{"id":"m-large"}]})");
    std::string text = reply_text(r.body);
    bool stream = r.body.find("\"stream\":true") != std::string::npos || r.body.find("\"stream\": true") != std::string::npos;
    if (!stream) {
      if (anthropic(r)) return Reply::json(200, R"({"content":[{"type":"text","text":)" + json_text(text) + "}]}");
      return Reply::json(200, R"({"choices":[{"message":{"role":"assistant","content":)" + json_text(text) + "}}]}");
    }
    // Three pieces with pauses, so the page shows the reply growing.
    std::vector<tarnwick::testing::Piece> pieces;
    size_t third = text.size() / 3;
    for (size_t at = 0, i = 0; i < 3; ++i) {
      size_t len = i == 2 ? text.size() - at : third;
      std::string part = text.substr(at, len);
      at += len;
      if (anthropic(r))
        pieces.push_back({"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":" +
                              json_text(part) + "}}\n\n",
                          120});
      else
        pieces.push_back({"data: {\"choices\":[{\"delta\":{\"content\":" + json_text(part) + "}}]}\n\n", 120});
    }
    pieces.push_back({anthropic(r) ? "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n" : "data: [DONE]\n\n", 0});
    return Reply::sse(std::move(pieces));
  }
  LoopbackServer server_;
};

// Page actions by selector.
bool click(Session& s, const std::string& selector) {
  return s.script("const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;",
                  Json::array({selector})) == true;
}
bool click_text(Session& s, const std::string& selector, const std::string& label) {
  return s.script(
             "const el = [...document.querySelectorAll(arguments[0])].find(e => e.textContent.trim() === arguments[1]);"
             "if (!el || el.disabled) return false; el.click(); return true;",
             Json::array({selector, label})) == true;
}
// Sets a field's value as typing would and sends the event the page listens to.
void set_value(Session& s, const std::string& selector, const std::string& value, const std::string& event = "input") {
  s.script(
      "const el = document.querySelector(arguments[0]); el.value = arguments[1];"
      "el.dispatchEvent(new Event(arguments[2], {bubbles: true}));",
      Json::array({selector, value, event}));
}
std::string text_of(Session& s, const std::string& selector) {
  Json v = s.script("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;",
                    Json::array({selector}));
  return v.is_string() ? v.get<std::string>() : std::string();
}
std::string value_of(Session& s, const std::string& selector) {
  Json v = s.script("const el = document.querySelector(arguments[0]); return el ? el.value : null;", Json::array({selector}));
  return v.is_string() ? v.get<std::string>() : std::string();
}
fs::path screenshot(Session& s, const fs::path& folder, const std::string& name) {
  fs::path shot = folder / name;
  std::ofstream(shot, std::ios::binary) << s.screenshot();
  std::cout << name << " screenshot: " << shot.string() << "\n";
  return shot;
}
bool toast_shows(Session& s, const std::string& text) {
  return s.wait_for("[...document.querySelectorAll('.toast-message')].some(e => e.textContent.includes(" +
                    tarnwick::to_json_text(Json(text)) + "))");
}
void open_ai_settings(Session& s) {
  ASSERT_TRUE(click(s, ".top-bar-actions .icon-btn[aria-label='Ajustes']"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.ctx-menu')"));
  ASSERT_TRUE(click_text(s, ".ctx-menu .ctx-item", "Inteligencia artificial"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card .ai-settings')"));
}

// Every file under a folder that holds the text.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
    if (e.is_regular_file() && read(e.path()).find(text) != std::string::npos) out.push_back(e.path());
  return out;
}

class AssistE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new Keyring();
    provider_ = new Provider();
  }
  static void TearDownTestSuite() {
    delete provider_;
    delete keyring_;
  }
  static Keyring* keyring_;
  static Provider* provider_;
};
Keyring* AssistE2E::keyring_ = nullptr;
Provider* AssistE2E::provider_ = nullptr;

// A custom provider on the Anthropic protocol: its models listed, saved, and found again
// after a restart, with the key in the Secret Service and nowhere in the program's files.
TEST_F(AssistE2E, CustomProviderSurvivesARestartWithTheKeyOnlyInTheSecretService) {
  ASSERT_TRUE(Keyring::owned()) << "no Secret Service on the session bus";
  Driver d(assist_home("settings"));
  {
    Session s(d, program_path());
    ASSERT_TRUE(s.wait_for("document.querySelector('.app-shell')"));
    open_ai_settings(s);
    set_value(s, ".ai-protocol", "anthropic", "change");
    set_value(s, ".ai-base-url", provider_->base());
    set_value(s, ".ai-api-key", kKey);
    ASSERT_TRUE(click(s, ".ai-load-models"));
    ASSERT_TRUE(s.wait_for("document.querySelectorAll('.ai-model option').length === 2"));
    EXPECT_EQ(s.script("return [...document.querySelectorAll('.ai-model option')].map(o => o.value);"),
              Json::array({"m-large", "m-small"}));
    set_value(s, ".ai-model", "m-large", "change");
    set_value(s, ".ai-extra", "Menciona el ticket.");
    screenshot(s, d.home(), "ai-settings.png");
    ASSERT_TRUE(click(s, ".ai-save"));
    ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));
    EXPECT_TRUE(toast_shows(s, "Listo"));

    Received models = provider_->requests().at(0);
    EXPECT_EQ(models.target, "/v1/models");
    EXPECT_EQ(models.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(Keyring::lookup("ai.openai"), kKey);
    EXPECT_EQ(s.script("return Object.keys(localStorage).filter(k => localStorage.getItem(k).includes(arguments[0]));",
                       Json::array({kKey})),
              Json::array());
    EXPECT_EQ(s.script("return localStorage.getItem('tarnwick.aiProtocol');"), "anthropic");
    EXPECT_EQ(s.script("return document.body.textContent.includes(arguments[0]);", Json::array({kKey})), false);
    s.close();
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(files_holding(d.home(), kKey), std::vector<fs::path>());

  Session again(d, program_path());
  ASSERT_TRUE(again.wait_for("document.querySelector('.app-shell')"));
  // The start sends the stored provider with the key read from the Secret Service.
  Json listed;
  for (int i = 0; i < 50; ++i) {
    listed = again.invoke("list_ai_models");
    if (listed["ok"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(listed["value"], Json::array({"m-large", "m-small"})) << listed;
  open_ai_settings(again);
  EXPECT_EQ(value_of(again, ".ai-protocol"), "anthropic");
  EXPECT_EQ(value_of(again, ".ai-base-url"), provider_->base());
  EXPECT_EQ(value_of(again, ".ai-model"), "m-large");
  EXPECT_EQ(value_of(again, ".ai-extra"), "Menciona el ticket.");
  EXPECT_TRUE(again.wait_for("document.querySelector('.ai-configured')"));
}


// A repository made with git: "main" with the given files committed, and the identity the
// commits need.
fs::path make_repo(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  git(dir, "init -q -b main");
  git(dir, "config user.name Tester");
  git(dir, "config user.email tester@example.com");
  for (auto& [name, text] : files) write(dir / name, text);
  git(dir, "add -A");
  git(dir, "commit -q -m base");
  return dir;
}

// One program start for the repository flows, its provider on the OpenAI protocol (the
// key put in the Secret Service through the page's own channel) and each repository
// opened the way a restart reopens the last session.
class AssistRepoE2E : public AssistE2E {
 protected:
  static void SetUpTestSuite() {
    AssistE2E::SetUpTestSuite();
    driver_ = new Driver(assist_home("repos"));
    session_ = new Session(*driver_, program_path());
    Session& s = *session_;
    ASSERT_TRUE(s.wait_for("document.querySelector('.app-shell')"));
    ASSERT_EQ(s.invoke("secret_set", {{"account", "ai.openai"}, {"value", kKey}})["ok"], true);
    s.script(
        "localStorage.setItem('tarnwick.aiPreset', 'openai'); localStorage.setItem('tarnwick.aiProtocol', 'openai');"
        "localStorage.setItem('tarnwick.aiBaseUrl', arguments[0]); localStorage.setItem('tarnwick.aiModel', 'm-large');",
        Json::array({provider_->base()}));
  }
  static void TearDownTestSuite() {
    delete session_;
    delete driver_;
    AssistE2E::TearDownTestSuite();
  }
  // Opens the repository as the only one of the session and reloads the page, whose start
  // configures the provider on the given protocol.
  static std::string open_repo(const fs::path& repo, const std::string& protocol = "openai") {
    Session& s = *session_;
    Json opened = s.invoke("open_repository", {{"path", repo.string()}});
    EXPECT_EQ(opened["ok"], true) << opened;
    std::string key = opened["value"];
    s.script(
        "localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([arguments[0]]));"
        "localStorage.setItem('tarnwick.activeRepoPath', arguments[0]);"
        "localStorage.setItem('tarnwick.aiProtocol', arguments[1]);"
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0);",
        Json::array({key, protocol}));
    EXPECT_TRUE(s.wait_for("!window.__beforeReload && document.querySelector('.status-bar')", std::chrono::seconds(30)));
    return key;
  }
  static Driver* driver_;
  static Session* session_;
};
Driver* AssistRepoE2E::driver_ = nullptr;
Session* AssistRepoE2E::session_ = nullptr;


// A merge stopped on three files: one taken from the incoming side, one written by hand,
// one from the AI's proposal once the user applies it; then the merge is committed.
TEST_F(AssistRepoE2E, MergeConflictsResolvedBySideByEditAndByAiProposalThenContinued) {
  Session& s = *session_;
  fs::path repo = make_repo(driver_->home() / "work" / "merge",
                            {{"a.txt", "base\n"}, {"b.txt", "base\n"}, {"c.txt", "base\n"}});
  git(repo, "checkout -q -b topic");
  for (auto* f : {"a.txt", "b.txt", "c.txt"}) write(repo / f, "base\ntheirs\n");
  git(repo, "commit -q -am topic");
  git(repo, "checkout -q main");
  for (auto* f : {"a.txt", "b.txt", "c.txt"}) write(repo / f, "base\nours\n");
  git(repo, "commit -q -am main");
  ASSERT_FALSE(git(repo, "merge topic"));

  // The proposal streams over the Anthropic protocol.
  open_repo(repo, "anthropic");
  // The shell opens the editor by itself when conflicts appear.
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('.cf-file').length === 3"));
  EXPECT_EQ(text_of(s, ".sheet-subtitle"), "Merge · 3 archivo(s) pendiente(s)");
  EXPECT_EQ(text_of(s, ".cf-version.incoming .cf-version-text"), "base\ntheirs\n");
  EXPECT_EQ(value_of(s, ".cf-result"), "base\nours\n");
  screenshot(s, driver_->home(), "conflict-editor.png");

  ASSERT_TRUE(click(s, ".cf-use-incoming"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('.cf-file').length === 2 && !document.querySelector('.cf-use-current').disabled"));
  EXPECT_EQ(s.script("return document.querySelector('.cf-file.selected').title;"), "b.txt");
  set_value(s, ".cf-result", "base\nours and theirs\n");
  ASSERT_TRUE(click(s, ".cf-mark-resolved"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('.cf-file').length === 1 && !document.querySelector('.cf-suggest').disabled"));

  ASSERT_TRUE(click(s, ".cf-suggest"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.cf-ai-code')", std::chrono::seconds(30))) << text_of(s, ".cf-ai");
  EXPECT_EQ(text_of(s, ".cf-ai-code"), "base\nours\ntheirs\n");
  // The whole reply stays readable (the back end trims its ends).
  std::string whole = Provider::conflict_reply();
  EXPECT_EQ(text_of(s, ".cf-ai-explanation .cf-ai-text"), whole.substr(0, whole.size() - 1));
  screenshot(s, driver_->home(), "conflict-ai-proposal.png");
  Received asked = provider_->requests().back();
  EXPECT_EQ(asked.header("x-api-key"), kKey);
  EXPECT_NE(asked.body.find("\"stream\":true"), std::string::npos) << asked.body;
  // Nothing is written before the user applies it.
  EXPECT_NE(read(repo / "c.txt").find("<<<<<<<"), std::string::npos);
  ASSERT_TRUE(click(s, ".cf-ai-apply"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.cf-resolved') && !document.querySelector('.cf-continue').disabled"));
  EXPECT_EQ(text_of(s, ".cf-continue"), "Continuar Merge");
  ASSERT_TRUE(click(s, ".cf-continue"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));

  EXPECT_EQ(read(repo / "a.txt"), "base\ntheirs\n");
  EXPECT_EQ(read(repo / "b.txt"), "base\nours and theirs\n");
  EXPECT_EQ(read(repo / "c.txt"), "base\nours\ntheirs\n");
  EXPECT_TRUE(git(repo, "rev-parse -q --verify MERGE_HEAD") == false);
  EXPECT_EQ(shell("git -C '" + repo.string() + "' rev-list --parents -n 1 HEAD | wc -w").second, "3\n");
  EXPECT_EQ(shell("git -C '" + repo.string() + "' status --porcelain").second, "");
}

// A rebase stopped on a conflict, aborted after the question: the branch is back as it was.
TEST_F(AssistRepoE2E, RebaseConflictAborted) {
  Session& s = *session_;
  fs::path repo = make_repo(driver_->home() / "work" / "rebase", {{"a.txt", "base\n"}});
  git(repo, "checkout -q -b topic");
  write(repo / "a.txt", "topic\n");
  git(repo, "commit -q -am topic");
  git(repo, "checkout -q main");
  write(repo / "a.txt", "main\n");
  git(repo, "commit -q -am main");
  git(repo, "checkout -q topic");
  std::string before = shell("git -C '" + repo.string() + "' rev-parse HEAD").second;
  ASSERT_FALSE(git(repo, "rebase main"));

  open_repo(repo);
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('.cf-file').length === 1"));
  EXPECT_EQ(text_of(s, ".sheet-subtitle"), "Rebase · 1 archivo(s) pendiente(s)");
  ASSERT_TRUE(click(s, ".cf-abort"));
  ASSERT_TRUE(s.wait_for("document.querySelector('dialog.cf-confirm[open]')"));
  EXPECT_EQ(text_of(s, ".cf-confirm-title"), "¿Abortar Rebase?");
  EXPECT_EQ(s.script("return document.activeElement === document.querySelector('.cf-confirm-cancel');"), true);
  ASSERT_TRUE(click(s, ".cf-confirm-abort"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));
  EXPECT_EQ(shell("git -C '" + repo.string() + "' rev-parse HEAD").second, before);
  EXPECT_FALSE(fs::exists(repo / ".git" / "rebase-merge"));
  EXPECT_EQ(read(repo / "a.txt"), "topic\n");
}



// The staged changes reviewed with a profile (the findings sorted by severity) and a
// suggested message taken into the commit box.
TEST_F(AssistRepoE2E, ReviewOfStagedChangesAndASuggestedMessage) {
  Session& s = *session_;
  fs::path repo = make_repo(driver_->home() / "work" / "review", {{"app.js", "login();\n"}, {"notes.txt", "notes\n"}});
  write(repo / "app.js", "login();\nconst password = 'hunter2';\n");
  write(repo / "notes.txt", "notes\nchanged things\n");
  git(repo, "add -A");
  open_repo(repo);
  ASSERT_TRUE(s.wait_for("document.querySelector('.inspector .in-generate') && !document.querySelector('.in-generate').disabled"));

  size_t before = provider_->requests().size();
  ASSERT_TRUE(click(s, ".in-generate"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.in-suggested')", std::chrono::seconds(30)));
  EXPECT_EQ(text_of(s, ".in-suggested"), "feat: add the login form\n\nRead the password from the environment.\nAdd the notes.");
  ASSERT_TRUE(click(s, ".in-use-message"));
  EXPECT_TRUE(s.wait_for("document.querySelector('.commit-summary').value === 'feat: add the login form'"));
  EXPECT_EQ(value_of(s, ".commit-description"), "Read the password from the environment.\nAdd the notes.");
  screenshot(s, driver_->home(), "inspector-message.png");
  ASSERT_GT(provider_->requests().size(), before);
  EXPECT_EQ(provider_->requests().back().header("authorization"), "Bearer " + kKey);

  ASSERT_TRUE(click(s, ".in-review"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.ctx-menu')"));
  ASSERT_TRUE(click_text(s, ".ctx-menu .ctx-item", "Seguridad"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('.in-card[class*=sev-]').length === 3", std::chrono::seconds(30)));
  EXPECT_EQ(s.script("return [...document.querySelectorAll('.in-finding-title')].map(e => e.textContent);"),
            Json::array({"Hard-coded password", "No tests", "Vague wording"}));
  EXPECT_EQ(s.script("return [...document.querySelectorAll('.in-location')].map(e => e.textContent);"),
            Json::array({"app.js:2", "notes.txt:1"}));
  EXPECT_NE(provider_->requests().back().body.find("Céntrate en seguridad"), std::string::npos);
  screenshot(s, driver_->home(), "inspector-review.png");
  // A finding leads to its file, selected on its staged side.
  ASSERT_TRUE(click(s, ".in-goto"));
  EXPECT_TRUE(s.wait_for("document.querySelector('.ex-row.selected') && document.querySelector('.ex-row.selected').textContent.includes('app.js')"));
}

// A user profile created, edited and deleted in the AI settings sheet, and a repository
// profile saved as a file, edited and deleted.
TEST_F(AssistRepoE2E, UserAndRepositoryProfilesCreatedEditedAndDeleted) {
  Session& s = *session_;
  fs::path repo = make_repo(driver_->home() / "work" / "profiles", {{"README.md", "profiles\n"}});
  open_repo(repo);
  open_ai_settings(s);
  ASSERT_TRUE(click(s, ".profile-pane.mine .profile-new"));
  set_value(s, ".profile-pane.mine .profile-name", "Accesibilidad");
  set_value(s, ".profile-pane.mine .profile-instructions", "Revisa etiquetas y contraste.");
  Json stored = Json::parse(s.script("return localStorage.getItem('tarnwick.review.profiles');").get<std::string>());
  ASSERT_EQ(stored.size(), 7u) << stored;
  EXPECT_EQ(stored[6]["name"], "Accesibilidad");
  EXPECT_EQ(stored[6]["instructions"], "Revisa etiquetas y contraste.");
  ASSERT_TRUE(click(s, ".profile-pane.mine .profile-delete"));
  stored = Json::parse(s.script("return localStorage.getItem('tarnwick.review.profiles');").get<std::string>());
  EXPECT_EQ(stored.size(), 6u) << stored;

  ASSERT_TRUE(click_text(s, ".profile-tabs button", "Repositorio"));
  ASSERT_TRUE(click(s, ".profile-pane.repo .profile-new"));
  set_value(s, ".profile-pane.repo .profile-name", "Reglas del equipo");
  set_value(s, ".profile-pane.repo .profile-instructions", "Sin console.log.");
  ASSERT_TRUE(click(s, ".profile-save"));
  fs::path file = repo / ".tarnwick" / "review-profiles" / "reglas-del-equipo.md";
  ASSERT_TRUE(s.wait_for("document.querySelector('.profile-file')"));
  EXPECT_EQ(text_of(s, ".profile-file"), ".tarnwick/review-profiles/reglas-del-equipo.md");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_NE(read(file).find("Sin console.log."), std::string::npos) << read(file);

  set_value(s, ".profile-pane.repo .profile-instructions", "Sin console.log ni debugger.");
  ASSERT_TRUE(click(s, ".profile-save"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.profile-save').disabled"));
  EXPECT_NE(read(file).find("Sin console.log ni debugger."), std::string::npos) << read(file);
  ASSERT_TRUE(click(s, ".profile-pane.repo .profile-delete"));
  ASSERT_TRUE(s.wait_for("!document.querySelector('.profile-file')"));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
