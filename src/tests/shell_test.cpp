/*
 * Runs commands in two ways and compares the JSON text they answer with. Some tests send a name
 * and arguments through a Harness, so lookup, argument reading and the reply are covered together.
 * Others build a Call by hand in DirectCall, pass it to a small command such as echo, and wait on
 * a future for its one answer. The current language is state shared by the whole process, and
 * message texts depend on it, so tests that compare translated texts set it first through Lang.
 */
#include <gtest/gtest.h>

#include "commands/families.h"
#include "dispatch_helper.h"
#include "lib/command_error.h"
#include "tarnwick/base/i18n.h"

using tarnwick::testing::Harness;
namespace core = tarnwick::core;
using tarnwick::app::CommandError;

namespace {

// Sets the language for one scope. The destructor goes back to "es", not to whatever was set
// before, so a guard nested in another one would not restore the outer language. As a destructor
// it also runs when an ASSERT or an exception leaves the test early.
struct Lang {
  explicit Lang(const char* code) { tarnwick::set_locale(code); }
  ~Lang() { tarnwick::set_locale("es"); }
};

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Harness h;
  // Near misses of a real name: another letter case, a trailing space, a hyphen for the
  // underscore. Lookup has to be exact, and an unknown name shows as handled == false instead of
  // as a failed answer.
  for (const char* name : {"Get_status", "get_status ", "get-status", "", "a_name_that_is_far_too_long_x", "nope"})
    EXPECT_FALSE(h.dispatch(name).handled) << name;
}

TEST(Dispatcher, SynchronousWindowAndLanguageCommands) {
  Harness h;
  auto r = h.dispatch("core_version");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json_text, "\"tarnwick-core v1.2.1\"");
  EXPECT_EQ(h.dispatch("has_mica").json_text, "false");
  EXPECT_EQ(h.dispatch("available_languages").json_text,
            R"([{"code":"es","nativeName":"Español"},{"code":"en","nativeName":"English"},{"code":"fr","nativeName":"Français"}])");

  // dark, light, system, system
  EXPECT_EQ(h.dispatch("set_window_theme", R"({"dark":true})").json_text, "null");
  // The theme has three states: true is dark, false is light, and nullopt follows the system.
  EXPECT_EQ(h.window->theme, std::optional<bool>(true));
  h.dispatch("set_window_theme", R"({"dark":false})");
  EXPECT_EQ(h.window->theme, std::optional<bool>(false));
  h.dispatch("set_window_theme", "{}");
  EXPECT_EQ(h.window->theme, std::nullopt);
  // The step before already left nullopt, so a null that did nothing would pass unnoticed.
  // Starting from true proves that an explicit null resets the theme just as a missing key does.
  h.window->theme = true;
  h.dispatch("set_window_theme", R"({"dark":null})");
  EXPECT_EQ(h.window->theme, std::nullopt);
  EXPECT_EQ(h.window->calls, 4);

  // An argument of the wrong type is answered with a bare JSON string, not with an object holding
  // a code and a message.
  auto bad = h.dispatch("set_window_theme", R"({"dark":"yes"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json().get<std::string>(),
            "invalid args `dark` for command `set_window_theme`: invalid type: string \"yes\", expected a boolean");
  // Still the four calls from above: the bad argument was refused before the window was touched.
  EXPECT_EQ(h.window->calls, 4);

  // Here the arguments are valid and the window itself refuses, so the answer is the object form,
  // read through code() and message().
  h.window->fail = true;
  auto refused = h.dispatch("set_window_theme", R"({"dark":true})");
  EXPECT_EQ(refused.code(), "internal");
  EXPECT_EQ(refused.message(), "theme refused");
}

TEST(Dispatcher, SetLocaleTakesTheCodesOfTheThreeLanguages) {
  Harness h;
  // The test leaves "fr" set when it succeeds; the guard's destructor puts "es" back for the tests
  // that run after it.
  Lang guard("es");
  EXPECT_EQ(h.dispatch("set_locale", R"({"code":"fr"})").json_text, "null");
  EXPECT_EQ(tarnwick::current_locale_code(), "fr");
  // Another code, also one of another letter case, is refused and changes nothing.
  for (const std::string code : {"FR", "", "de", "en "}) {
    // q() turns the text into a quoted JSON string. The same quoted form is expected back in the
    // rejection, so an empty code shows up there as a pair of quotes.
    auto refused = h.dispatch("set_locale", R"({"code":)" + tarnwick::testing::q(code) + "}");
    EXPECT_FALSE(refused.ok) << code;
    EXPECT_EQ(refused.json().get<std::string>(), "invalid args `code` for command `set_locale`: invalid value: string " +
                                                     tarnwick::testing::q(code) + ", expected one of es, en, fr");
  }
  // "fr" comes from the accepted call above, so a refused code that fell back to some default
  // language would be noticed here.
  EXPECT_EQ(tarnwick::current_locale_code(), "fr");
  auto missing = h.dispatch("set_locale", "{}");
  EXPECT_EQ(missing.json().get<std::string>(),
            "invalid args `code` for command `set_locale`: command set_locale missing required key code");
  EXPECT_EQ(tarnwick::current_locale_code(), "fr");
}

// Every argument kind through a command of the test family below.
namespace testcmds {
using tarnwick::app::Call;
using tarnwick::app::CommandDef;
// "kind" picks the reader that is applied to "v", and the value read goes back under "v". A reader
// that refuses its argument throws ArgError, so resolve() is not reached and the caller has to
// turn the exception into a rejection. For the optional kinds nullopt is written as null, which
// makes a missing key and an explicit null look the same in the answer. An unknown kind answers
// with an empty object.
void echo(Call& c) {
  tarnwick::Json out = tarnwick::Json::object();
  const std::string kind = c.text("kind");
  if (kind == "text") out["v"] = c.text("v");
  else if (kind == "opt_text") out["v"] = c.opt_text("v") ? tarnwick::Json(*c.opt_text("v")) : tarnwick::Json(nullptr);
  else if (kind == "bool") out["v"] = c.boolean("v");
  else if (kind == "opt_bool") out["v"] = c.opt_boolean("v") ? tarnwick::Json(*c.opt_boolean("v")) : tarnwick::Json(nullptr);
  else if (kind == "u32") out["v"] = c.u32("v");
  else if (kind == "opt_u32") out["v"] = c.opt_u32("v") ? tarnwick::Json(*c.opt_u32("v")) : tarnwick::Json(nullptr);
  else if (kind == "texts") out["v"] = c.texts("v");
  else if (kind == "record") out["v"] = c.record("v").text("language");
  c.resolve(out);
}
// Fails by throwing inside the job instead of returning an error. The quotes and the newline in
// the text are there to show how the message is escaped in the answer.
void job_fails(Call& c) {
  tarnwick::app::run_blocking(c, []() -> tarnwick::Result<tarnwick::Json, core::AppError> {
    throw std::runtime_error("lock \"poisoned\"\n");
  });
}
// Fails by returning an error value. The argument is read before the job is started, and the job
// captures its own copy of the string, so it needs neither the Call nor this function's frame.
void job_errs(Call& c) {
  std::string id = c.text("repo");
  tarnwick::app::run_blocking(c, [id]() -> tarnwick::Result<tarnwick::Json, core::AppError> {
    return tarnwick::err(core::AppError(core::AppError::NotOpen{id}));
  });
}
}  // namespace testcmds

// A call made straight to one command (not through the dispatcher), and its one answer.
struct DirectCall {
  // Members are initialised in the order of declaration: reply has to come first, because both the
  // future and the Call are made from it.
  std::shared_ptr<tarnwick::testing::RecordingReply> reply = std::make_shared<tarnwick::testing::RecordingReply>();
  std::future<std::pair<bool, std::string>> answer = reply->future();
  tarnwick::app::Call call;
  // The name is only a label here and selects no function; the test calls the command itself. It
  // matters because rejection texts quote it, as in "for command `echo`".
  DirectCall(const std::string& name, tarnwick::Json args) : call(invoke(name, std::move(args), reply)) {}

 private:
  static tarnwick::fw::Invoke invoke(const std::string& name, tarnwick::Json args, std::shared_ptr<tarnwick::fw::Reply> reply) {
    tarnwick::fw::Invoke inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.reply = std::move(reply);
    return inv;
  }
};

TEST(ArgumentReaders, KindsAndTheirRejections) {
  // The rows sit on the edges of each kind. For u32, 4294967295 (2^32 - 1) is the largest value
  // taken and 4294967296 is refused; 1e2 is refused too, although it is a whole number, because
  // JSON reads it as floating point. Null is refused by a required reader and accepted by an
  // optional one.
  struct Case {
    std::string kind, args;  // args without the kind
    bool ok;
    std::string expect;  // answer's "v" as JSON text, or the rejection text
  } cases[] = {
      {"text", R"("v":"a")", true, R"("a")"},
      {"text", R"("v":null)", false, "invalid type: null, expected a string"},
      {"text", "", false, "command echo missing required key v"},
      {"opt_text", R"("v":null)", true, "null"},
      {"opt_text", "", true, "null"},
      {"opt_text", R"("v":3)", false, "invalid type: integer `3`, expected a string"},
      {"bool", R"("v":true)", true, "true"},
      {"bool", R"("v":1)", false, "invalid type: integer `1`, expected a boolean"},
      {"opt_bool", R"("v":"yes")", false, "invalid type: string \"yes\", expected a boolean"},
      {"u32", R"("v":4294967295)", true, "4294967295"},
      {"u32", R"("v":4294967296)", false, "invalid value: integer `4294967296`, expected u32"},
      {"u32", R"("v":-1)", false, "invalid value: integer `-1`, expected u32"},
      {"u32", R"("v":1.5)", false, "invalid type: floating point `1.5`, expected u32"},
      {"u32", R"("v":1e2)", false, "invalid type: floating point `100.0`, expected u32"},
      {"opt_u32", R"("v":null)", true, "null"},
      {"texts", R"("v":[])", true, "[]"},
      {"texts", R"("v":["a","b"])", true, R"(["a","b"])"},
      {"texts", R"("v":["a",1])", false, "invalid type: integer `1`, expected a string"},
      {"texts", R"("v":"a")", false, "invalid type: string \"a\", expected a sequence"},
      {"record", R"("v":{"language":"en"})", true, R"("en")"},
      {"record", R"("v":{})", false, "missing field `language`"},
      {"record", R"("v":{"language":7})", false, "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    // A row of "bool" and "v":1 gives {"kind":"bool","v":1}. With empty args the comma is left out
    // as well, which keeps the JSON valid and leaves "v" missing altogether.
    std::string args = "{\"kind\":\"" + c.kind + "\"" + (c.args.empty() ? "" : "," + c.args) + "}";
    DirectCall direct("echo", tarnwick::Json::parse(args));
    // No dispatcher stands between the test and the command, so the test itself catches ArgError
    // and rejects the call. Without that the exception would end the test and the future would get
    // no answer.
    try {
      testcmds::echo(direct.call);
    } catch (const tarnwick::app::ArgError& e) {
      direct.call.reject_plain(e.text);
    }
    auto [ok, text] = direct.answer.get();
    // Stops the test at the first mismatch, since the branches below read the text as an object or
    // as a string depending on ok.
    ASSERT_EQ(ok, c.ok) << args << " -> " << text;
    if (ok) {
      EXPECT_EQ(tarnwick::to_json_text(tarnwick::Json::parse(text)["v"]), c.expect) << args;
    } else {
      // The prefix names `v` even when the fault lies in a field inside the record: the missing
      // `language` is still reported against the argument that holds it.
      EXPECT_EQ(tarnwick::Json::parse(text).get<std::string>(), "invalid args `v` for command `echo`: " + c.expect)
          << args;
    }
  }
}

TEST(ArgumentReaders, ArgumentsThatAreNotAnObjectMissEveryKey) {
  // Valid JSON, but an array has no keys: a required reader throws and an optional one reports
  // nullopt.
  DirectCall direct("echo", tarnwick::Json::array());
  EXPECT_THROW(direct.call.text("repo"), tarnwick::app::ArgError);
  EXPECT_EQ(direct.call.opt_text("repo"), std::nullopt);
}

TEST(BlockingJobs, FailureIsInternalAndErrorsAreConverted) {
  using tarnwick::app::Call;
  Lang spanish("es");  // whatever language a test run before it left set
  // Waiting inside the lambda keeps the DirectCall, and with it the Call and the reply, alive
  // until the job has answered.
  auto run = [](void (*cmd)(Call&), const char* args) {
    DirectCall direct("job", tarnwick::Json::parse(args));
    cmd(direct.call);
    return direct.answer.get();
  };
  auto [ok, text] = run(testcmds::job_fails, "{}");
  EXPECT_FALSE(ok);
  auto j = tarnwick::Json::parse(text);
  EXPECT_EQ(j["code"], "internal");
  std::string msg = j["message"];
  EXPECT_TRUE(msg.starts_with("task ")) << msg;
  // The text between "task " and this part is left open. The thrown message appears in quotes with
  // its own quotes and newline escaped, so the search looks for a backslash followed by n, not for
  // a real line break.
  EXPECT_NE(msg.find(" panicked with message \"lock \\\"poisoned\\\"\\n\""), std::string::npos) << msg;

  auto [ok2, text2] = run(testcmds::job_errs, R"({"repo":"/r/"})");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(text2, R"({"code":"operation","message":"Repositorio no abierto: /r/"})");
}

TEST(CommandErrors, ConversionInThreeLanguages) {
  using A = core::AppError;
  using G = tarnwick::git::GitError;
  using I = tarnwick::ai::AiError;
  using W = core::WorktreeError;
  // One error with its expected message in each language. The errors are built once, before any
  // language is chosen, so the texts can only come right if the translation happens at conversion.
  struct Case {
    A error;
    const char *es, *en, *fr;
  } cases[] = {
      {A::NotOpen{"k"}, "Repositorio no abierto: k", "Repository not open: k", "Dépôt non ouvert : k"},
      {A::SanitizerBlocked{{"aws", "pem"}}, "Contenido bloqueado por el sanitizador (secretos detectados)",
       "Content blocked by the sanitizer (secrets detected)", "Contenu bloqué par le nettoyeur (secrets détectés)"},
      {A::NoCommitsAhead{"main"}, "La rama no tiene commits propios respecto a main",
       "The branch has no commits of its own compared to main", "La branche n'a aucun commit propre par rapport à main"},
      {I(I::Provider{"quota exceeded", 429}), "Error del proveedor (429) — quota exceeded",
       "Provider error (429) — quota exceeded", "Erreur du fournisseur (429) — quota exceeded"},
      {I(I::Auth{""}), "Error de autenticación (revisa tu API key) — ", "Authentication error (check your API key) — ",
       "Erreur d'authentification (vérifie ta clé API) — "},
      {G(G::RepoNotFound{"/x"}), "No se encontró un repositorio en /x", "No repository found at /x",
       "Aucun dépôt trouvé à /x"},
      {W(W::PathEncoding{"p"}), "Error de codificación de la ruta: p", "Path encoding error: p",
       "Erreur d'encodage du chemin : p"},
      // Texts of git, libgit2 and the system pass unchanged.
      {G(G::Git{3, "reference 'refs/heads/x' not found"}), "reference 'refs/heads/x' not found",
       "reference 'refs/heads/x' not found", "reference 'refs/heads/x' not found"},
      {G(G::Message{"fatal: bad revision"}), "fatal: bad revision", "fatal: bad revision", "fatal: bad revision"},
      {G(G::Io{tarnwick::IoError::from_errno(2)}), "No such file or directory (os error 2)",
       "No such file or directory (os error 2)", "No such file or directory (os error 2)"},
      {G(G::Utf8{{7, 2}}), "invalid utf-8 sequence of 2 bytes from index 7", "invalid utf-8 sequence of 2 bytes from index 7",
       "invalid utf-8 sequence of 2 bytes from index 7"},
      {G(G::Utf8{{7, std::nullopt}}), "incomplete utf-8 byte sequence from index 7",
       "incomplete utf-8 byte sequence from index 7", "incomplete utf-8 byte sequence from index 7"},
      {W(W::Json{"expected value at line 1 column 1"}), "expected value at line 1 column 1",
       "expected value at line 1 column 1", "expected value at line 1 column 1"},
  };
  for (const char* lang : {"es", "en", "fr"}) {
    // Has to be set before from_app_error runs, which produces the message in the language current
    // at that moment.
    Lang guard(lang);
    for (const auto& c : cases) {
      CommandError e = CommandError::from_app_error(c.error);
      EXPECT_EQ(e.code, "operation");
      // The std::string is needed for comparing contents; == on two const char* would compare
      // addresses.
      const char* want = std::string(lang) == "es" ? c.es : std::string(lang) == "en" ? c.en : c.fr;
      EXPECT_EQ(e.message, want) << lang;
    }
  }
  EXPECT_EQ(tarnwick::to_json_text(CommandError{"operation", "m"}.to_json()), R"({"code":"operation","message":"m"})");
}

}  // namespace
