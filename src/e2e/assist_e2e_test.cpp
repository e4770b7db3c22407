// The assistant and the conflict editor in the real window: an AI provider on a loopback
// server that speaks both protocols (streamed and whole), its key in gnome-keyring on the
// test's private session bus, and repositories made with git.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "../../tarnwick-ai/tests/loopback_server.h"
#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::Received;
using tarnwick::testing::Reply;

namespace {

const std::string kKey = "sk-loopback-7Qx2Vb9Lm4Tz8Rk1";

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

void open_ai_settings(const Page& p) {
  ASSERT_TRUE(p.click(".top-bar-actions .icon-btn[aria-label='Ajustes']"));
  ASSERT_TRUE(p.pick("Inteligencia artificial"));
  ASSERT_TRUE(p.s().wait_for("document.querySelector('.sheet-card .ai-settings')"));
}

// The loopback provider of this test process.
Provider& provider() {
  static Provider one;
  return one;
}

// Every file under a folder that holds the text.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
    if (e.is_regular_file() && read_file(e.path()).find(text) != std::string::npos) out.push_back(e.path());
  return out;
}

// The keyring the tests meant, with nothing stored yet for the account the sheet's default
// preset keeps its key under.
void keyring_without_the_key() {
  ASSERT_TRUE(Keyring::get().ready()) << "not the Secret Service meant on the session bus: " << Keyring::get().log();
  Keyring::clear("ai.openai");
  ASSERT_EQ(Keyring::lookup("ai.openai"), "");
}

// In the sheet of a fresh start: the loopback provider on the Anthropic protocol with the
// key typed, and its models loaded.
void type_the_provider_and_load_its_models(const Page& p) {
  open_ai_settings(p);
  p.choose(".ai-protocol", "anthropic");
  p.type(".ai-base-url", provider().base());
  p.type(".ai-api-key", kKey);
  ASSERT_TRUE(p.click(".ai-load-models"));
  ASSERT_TRUE(p.s().wait_for("document.querySelectorAll('.ai-model option').length === 2"))
      << p.s().script("return [...document.querySelectorAll('.toast')].map(t => t.textContent);");
}

// Saves the sheet as the user does, and waits for it to close with "Listo".
void save_the_sheet(const Page& p) {
  ASSERT_TRUE(p.click(".ai-save"));
  ASSERT_TRUE(p.s().wait_for("document.querySelector('.sheet-card') === null"))
      << p.s().script("return [...document.querySelectorAll('.toast')].map(t => t.textContent);");
  EXPECT_TRUE(p.toast_shown("Listo"));
}

// Calls a command until it answers without failing: what the page's start configures is
// there only once the start has run, which takes its time on a loaded machine.
Json first_success(Session& s, const std::string& cmd) {
  Json answer;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 600 && std::chrono::steady_clock::now() < end; ++i) {
    answer = s.invoke(cmd);
    if (answer["ok"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return answer;
}

// A custom provider on the Anthropic protocol: its models listed, saved, and found again
// after a restart, with the key in the Secret Service and nowhere in the program's files.
TEST(AssistE2E, CustomProviderSurvivesARestartWithTheKeyOnlyInTheSecretService) {
  keyring_without_the_key();
  if (HasFatalFailure()) return;
  Driver d(fresh_home("assist-settings"));
  {
    Session s(d, program_path());
    Page p(&s);
    ASSERT_TRUE(s.wait_for("document.querySelector('.app-shell')"));
    type_the_provider_and_load_its_models(p);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.script("return [...document.querySelectorAll('.ai-model option')].map(o => o.value);"),
              Json::array({"m-large", "m-small"}));
    p.choose(".ai-model", "m-large");
    p.type(".ai-extra", "Menciona el ticket.");
    p.shot("assist-ai-settings");
    save_the_sheet(p);
    if (HasFatalFailure()) return;

    Received models = provider().requests().at(0);
    EXPECT_EQ(models.target, "/v1/models");
    EXPECT_EQ(models.header("anthropic-version"), "2023-06-01");
    // "Listo" comes once the store has the key: a user who quits now keeps it.
    EXPECT_EQ(Keyring::lookup("ai.openai"), kKey);
    EXPECT_EQ(s.script("return Object.keys(localStorage).filter(k => localStorage.getItem(k).includes(arguments[0]));",
                       Json::array({kKey})),
              Json::array());
    EXPECT_EQ(s.script("return localStorage.getItem('tarnwick.aiProtocol');"), "anthropic");
    EXPECT_EQ(s.script("return document.body.textContent.includes(arguments[0]);", Json::array({kKey})), false);
    // Quit at once, as a user may: what the program writes on its way out is written once
    // its processes have ended.
    EXPECT_EQ(s.quit(), std::vector<std::string>()) << "still running after the window closed";
  }
  EXPECT_EQ(files_holding(d.home(), kKey), std::vector<fs::path>());

  Session again(d, program_path());
  Page q(&again);
  ASSERT_TRUE(again.wait_for("document.querySelector('.app-shell')"));
  // The start sends the stored provider with the key read from the Secret Service.
  Json listed = first_success(again, "list_ai_models");
  EXPECT_EQ(listed["value"], Json::array({"m-large", "m-small"})) << listed;
  open_ai_settings(q);
  EXPECT_EQ(q.value(".ai-protocol"), "anthropic");
  EXPECT_EQ(q.value(".ai-base-url"), provider().base());
  EXPECT_EQ(q.value(".ai-model"), "m-large");
  EXPECT_EQ(q.value(".ai-extra"), "Menciona el ticket.");
  EXPECT_TRUE(again.wait_for("document.querySelector('.ai-configured')"));
}

// A keyring slow to answer the start's lookup of the stored key (one still starting, or
// waiting to be unlocked) while the user types a key, loads the models and saves: the
// start's late answer, that no key is stored, clears neither the key typed nor the models
// loaded, and the key saved is the one typed.
TEST(AssistE2E, KeyTypedWhileTheKeyringIsSlowToAnswerTheStartIsTheKeySaved) {
  keyring_without_the_key();
  if (HasFatalFailure()) return;
  if (!Keyring::get().started()) GTEST_SKIP() << "the Secret Service is not this test's own, so it is not stopped";
  Driver d(fresh_home("assist-slow-keyring"));
  std::unique_ptr<Session> s;
  // Goes on before the program ends, whatever fails.
  std::optional<Keyring::Paused> paused(std::in_place);
  s = std::make_unique<Session>(d, program_path());
  Page p(s.get());
  ASSERT_TRUE(s->wait_for("document.querySelector('.app-shell')"));
  type_the_provider_and_load_its_models(p);
  if (HasFatalFailure()) return;
  paused.reset();
  // A lookup asked after the start's own: once it is answered the keyring answers again,
  // and the start's, asked first, has in all likelihood been answered before it.
  EXPECT_EQ(s->invoke("secret_get", {{"account", "ai.openai"}}), Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(p.value(".ai-api-key"), kKey);
  EXPECT_EQ(p.count(".ai-model option"), 2);
  p.choose(".ai-model", "m-large");
  save_the_sheet(p);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Keyring::lookup("ai.openai"), kKey);
  EXPECT_EQ(s->quit(), std::vector<std::string>());
}

// One program start for the repository flows, its provider on the OpenAI protocol (the
// key put in the Secret Service through the page's own channel) and each repository
// opened the way a restart reopens the last session.
class AssistRepoE2E : public WindowSuite {
 protected:
  static void SetUpTestSuite() {
    WindowSuite::SetUpTestSuite();
    Session& s = *session_;
    ASSERT_EQ(s.invoke("secret_set", {{"account", "ai.openai"}, {"value", kKey}})["ok"], true);
    s.script(
        "localStorage.setItem('tarnwick.aiPreset', 'openai'); localStorage.setItem('tarnwick.aiProtocol', 'openai');"
        "localStorage.setItem('tarnwick.aiBaseUrl', arguments[0]); localStorage.setItem('tarnwick.aiModel', 'm-large');",
        Json::array({provider().base()}));
  }
  // Opens the repository as the only one of the session and reloads the page, whose start
  // configures the provider on the given protocol.
  std::string open_repo(const fs::path& repo, const std::string& protocol = "openai") {
    return open(repo, {{"tarnwick.aiProtocol", protocol}}, false);
  }
};

// A merge stopped on three files: one taken from the incoming side, one written by hand,
// one from the AI's proposal once the user applies it; then the merge is committed.
TEST_F(AssistRepoE2E, MergeConflictsResolvedBySideByEditAndByAiProposalThenContinued) {
  fs::path repo = make_repo(work() / "merge", {{"a.txt", "base\n"}, {"b.txt", "base\n"}, {"c.txt", "base\n"}});
  run_git(repo, {"checkout", "-q", "-b", "topic"});
  for (auto* f : {"a.txt", "b.txt", "c.txt"}) write_file(repo / f, "base\ntheirs\n");
  run_git(repo, {"commit", "-q", "-am", "topic"});
  run_git(repo, {"checkout", "-q", "main"});
  for (auto* f : {"a.txt", "b.txt", "c.txt"}) write_file(repo / f, "base\nours\n");
  run_git(repo, {"commit", "-q", "-am", "main"});
  ASSERT_FALSE(run_git(repo, {"merge", "topic"}));

  // The proposal streams over the Anthropic protocol.
  open_repo(repo, "anthropic");
  // The shell opens the editor by itself when conflicts appear.
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.cf-file').length === 3"));
  EXPECT_EQ(text(".sheet-subtitle"), "Merge · 3 archivo(s) pendiente(s)");
  EXPECT_EQ(text(".cf-version.incoming .cf-version-text"), "base\ntheirs\n");
  EXPECT_EQ(value(".cf-result"), "base\nours\n");
  shot("assist-conflict-editor");

  ASSERT_TRUE(click(".cf-use-incoming"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.cf-file').length === 2 && !document.querySelector('.cf-use-current').disabled"));
  EXPECT_EQ(s().script("return document.querySelector('.cf-file.selected').title;"), "b.txt");
  type(".cf-result", "base\nours and theirs\n");
  ASSERT_TRUE(click(".cf-mark-resolved"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.cf-file').length === 1 && !document.querySelector('.cf-suggest').disabled"));

  ASSERT_TRUE(click(".cf-suggest"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.cf-ai-code')", std::chrono::seconds(30))) << text(".cf-ai");
  EXPECT_EQ(text(".cf-ai-code"), "base\nours\ntheirs\n");
  // The whole reply stays readable (the back end trims its ends).
  std::string whole = Provider::conflict_reply();
  EXPECT_EQ(text(".cf-ai-explanation .cf-ai-text"), whole.substr(0, whole.size() - 1));
  shot("assist-conflict-ai-proposal");
  Received asked = provider().requests().back();
  EXPECT_EQ(asked.header("x-api-key"), kKey);
  EXPECT_NE(asked.body.find("\"stream\":true"), std::string::npos) << asked.body;
  // Nothing is written before the user applies it.
  EXPECT_NE(read_file(repo / "c.txt").find("<<<<<<<"), std::string::npos);
  ASSERT_TRUE(click(".cf-ai-apply"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.cf-resolved') && !document.querySelector('.cf-continue').disabled"));
  EXPECT_EQ(text(".cf-continue"), "Continuar Merge");
  ASSERT_TRUE(click(".cf-continue"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));

  EXPECT_EQ(read_file(repo / "a.txt"), "base\ntheirs\n");
  EXPECT_EQ(read_file(repo / "b.txt"), "base\nours and theirs\n");
  EXPECT_EQ(read_file(repo / "c.txt"), "base\nours\ntheirs\n");
  EXPECT_TRUE(run_git(repo, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}) == false);
  std::istringstream ids(git_output(repo, {"rev-list", "--parents", "-n", "1", "HEAD"}));
  EXPECT_EQ(std::distance(std::istream_iterator<std::string>(ids), {}), 3);
  EXPECT_EQ(git_output(repo, {"status", "--porcelain"}), "");
}

// A rebase stopped on a conflict, aborted after the question: the branch is back as it was.
TEST_F(AssistRepoE2E, RebaseConflictAborted) {
  fs::path repo = make_repo(work() / "rebase", {{"a.txt", "base\n"}});
  run_git(repo, {"checkout", "-q", "-b", "topic"});
  write_file(repo / "a.txt", "topic\n");
  run_git(repo, {"commit", "-q", "-am", "topic"});
  run_git(repo, {"checkout", "-q", "main"});
  write_file(repo / "a.txt", "main\n");
  run_git(repo, {"commit", "-q", "-am", "main"});
  run_git(repo, {"checkout", "-q", "topic"});
  std::string before = git_output(repo, {"rev-parse", "HEAD"});
  ASSERT_FALSE(run_git(repo, {"rebase", "main"}));

  open_repo(repo);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.cf-file').length === 1"));
  EXPECT_EQ(text(".sheet-subtitle"), "Rebase · 1 archivo(s) pendiente(s)");
  ASSERT_TRUE(click(".cf-abort"));
  ASSERT_TRUE(s().wait_for("document.querySelector('dialog.cf-confirm[open]')"));
  EXPECT_EQ(text(".cf-confirm-title"), "¿Abortar Rebase?");
  EXPECT_EQ(s().script("return document.activeElement === document.querySelector('.cf-confirm-cancel');"), true);
  ASSERT_TRUE(click(".cf-confirm-abort"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
  EXPECT_EQ(git_output(repo, {"rev-parse", "HEAD"}), before);
  EXPECT_FALSE(fs::exists(repo / ".git" / "rebase-merge"));
  EXPECT_EQ(read_file(repo / "a.txt"), "topic\n");
}



// The staged changes reviewed with a profile (the findings sorted by severity) and a
// suggested message taken into the commit box.
TEST_F(AssistRepoE2E, ReviewOfStagedChangesAndASuggestedMessage) {
  fs::path repo = make_repo(work() / "review", {{"app.js", "login();\n"}, {"notes.txt", "notes\n"}});
  write_file(repo / "app.js", "login();\nconst password = 'hunter2';\n");
  write_file(repo / "notes.txt", "notes\nchanged things\n");
  run_git(repo, {"add", "-A"});
  open_repo(repo);
  ASSERT_TRUE(s().wait_for("document.querySelector('.inspector .in-generate') && !document.querySelector('.in-generate').disabled"));

  size_t before = provider().requests().size();
  ASSERT_TRUE(click(".in-generate"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.in-suggested')", std::chrono::seconds(30)));
  EXPECT_EQ(text(".in-suggested"), "feat: add the login form\n\nRead the password from the environment.\nAdd the notes.");
  ASSERT_TRUE(click(".in-use-message"));
  EXPECT_TRUE(s().wait_for("document.querySelector('.commit-summary').value === 'feat: add the login form'"));
  EXPECT_EQ(value(".commit-description"), "Read the password from the environment.\nAdd the notes.");
  shot("assist-inspector-message");
  ASSERT_GT(provider().requests().size(), before);
  EXPECT_EQ(provider().requests().back().header("authorization"), "Bearer " + kKey);

  ASSERT_TRUE(click(".in-review"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.ctx-menu')"));
  ASSERT_TRUE(click_text(".ctx-menu .ctx-item", "Seguridad"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.in-card[class*=sev-]').length === 3", std::chrono::seconds(30)));
  EXPECT_EQ(s().script("return [...document.querySelectorAll('.in-finding-title')].map(e => e.textContent);"),
            Json::array({"Hard-coded password", "No tests", "Vague wording"}));
  EXPECT_EQ(s().script("return [...document.querySelectorAll('.in-location')].map(e => e.textContent);"),
            Json::array({"app.js:2", "notes.txt:1"}));
  EXPECT_NE(provider().requests().back().body.find("Céntrate en seguridad"), std::string::npos);
  shot("assist-inspector-review");
  // A finding leads to its file, selected on its staged side.
  ASSERT_TRUE(click(".in-goto"));
  EXPECT_TRUE(s().wait_for("document.querySelector('.ex-row.selected') && document.querySelector('.ex-row.selected').textContent.includes('app.js')"));
}

// A user profile created, edited and deleted in the AI settings sheet, and a repository
// profile saved as a file, edited and deleted.
TEST_F(AssistRepoE2E, UserAndRepositoryProfilesCreatedEditedAndDeleted) {
  fs::path repo = make_repo(work() / "profiles", {{"README.md", "profiles\n"}});
  open_repo(repo);
  open_ai_settings(*this);
  ASSERT_TRUE(click(".profile-pane.mine .profile-new"));
  type(".profile-pane.mine .profile-name", "Accesibilidad");
  type(".profile-pane.mine .profile-instructions", "Revisa etiquetas y contraste.");
  Json stored = Json::parse(s().script("return localStorage.getItem('tarnwick.review.profiles');").get<std::string>());
  ASSERT_EQ(stored.size(), 7u) << stored;
  EXPECT_EQ(stored[6]["name"], "Accesibilidad");
  EXPECT_EQ(stored[6]["instructions"], "Revisa etiquetas y contraste.");
  ASSERT_TRUE(click(".profile-pane.mine .profile-delete"));
  stored = Json::parse(s().script("return localStorage.getItem('tarnwick.review.profiles');").get<std::string>());
  EXPECT_EQ(stored.size(), 6u) << stored;

  ASSERT_TRUE(click_text(".profile-tabs button", "Repositorio"));
  ASSERT_TRUE(click(".profile-pane.repo .profile-new"));
  type(".profile-pane.repo .profile-name", "Reglas del equipo");
  type(".profile-pane.repo .profile-instructions", "Sin console.log.");
  ASSERT_TRUE(click(".profile-save"));
  fs::path file = repo / ".tarnwick" / "review-profiles" / "reglas-del-equipo.md";
  ASSERT_TRUE(s().wait_for("document.querySelector('.profile-file')"));
  EXPECT_EQ(text(".profile-file"), ".tarnwick/review-profiles/reglas-del-equipo.md");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_NE(read_file(file).find("Sin console.log."), std::string::npos) << read_file(file);

  type(".profile-pane.repo .profile-instructions", "Sin console.log ni debugger.");
  ASSERT_TRUE(click(".profile-save"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.profile-save').disabled"));
  EXPECT_NE(read_file(file).find("Sin console.log ni debugger."), std::string::npos) << read_file(file);
  ASSERT_TRUE(click(".profile-pane.repo .profile-delete"));
  ASSERT_TRUE(s().wait_for("!document.querySelector('.profile-file')"));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
