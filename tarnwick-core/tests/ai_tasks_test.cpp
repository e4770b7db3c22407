// The diff budget, reasoning-block removal, the commit-message prompt and cleaning, and
// the runners' failures before any provider is reached.
#include <gtest/gtest.h>

#include "tarnwick/base/i18n.h"
#include "tarnwick/core/ai_tasks.h"

using namespace tarnwick;
using namespace tarnwick::core;
using git::FilePatch;

namespace {

// A patch of `lines` lines of `width` bytes each (the line feed included).
std::string lines_of(std::size_t lines, std::size_t width = 4) {
  std::string out;
  // A line is the plus sign, width - 2 letters and the line feed, so width must be at least 2 or
  // the unsigned subtraction wraps. The plus makes each one count as an added line.
  for (std::size_t i = 0; i < lines; ++i) out += "+" + std::string(width - 2, 'x') + "\n";
  return out;
}

// Stands once at the very end of the output, after the last file, when at least one diff was
// summarised for its size or for the budget.
const std::string kNote =
    "\n# Nota: algunos diffs se resumieron por tamaño. Para esos archivos, básate en la ruta y las estadísticas "
    "+/-.\n";

// The text expected in place of a diff that is left out. The reason tells the limit for one file
// from the budget for all of them; lines counts the whole patch, headers included, while add and
// del leave the headers out.
std::string summary(const std::string& path, const std::string& reason, int add, int del, int lines) {
  return "diff --git a/" + path + " b/" + path + "\n# " + reason + ": +" + std::to_string(add) + " -" +
         std::to_string(del) + " (" + std::to_string(lines) + " líneas de diff). Contenido omitido para ahorrar tokens.\n";
}

}  // namespace

TEST(BudgetDiffs, LineAndByteLimits) {
  EXPECT_EQ(budget_diffs({}), "");
  EXPECT_EQ(budget_diffs({{"a", lines_of(300)}}), lines_of(300));
  // 301 lines of 4 bytes are only 1204 bytes, so it is the line limit that cuts here.
  EXPECT_EQ(budget_diffs({{"a", lines_of(301)}}), summary("a", "diff omitido por tamaño", 301, 0, 301) + kNote);
  // 12288 bytes exactly pass; one more is summarised (no final line feed: one line more).
  std::string exact = lines_of(200, 61) + std::string(12288 - 200 * 61, 'y');
  // 200 lines of 61 bytes make 12200, and 88 more letters reach 12288; the checks below mean
  // nothing if this sum is off.
  ASSERT_EQ(exact.size(), 12288u);
  // The line feed added at the end is not held against the byte limit.
  EXPECT_EQ(budget_diffs({{"a", exact}}), exact + "\n");
  // The last line starts with y, not a plus, so it counts among the 201 lines but not among the
  // 200 added.
  EXPECT_EQ(budget_diffs({{"a", exact + "z"}}), summary("a", "diff omitido por tamaño", 200, 0, 201) + kNote);
  // Line feeds: added only when missing; an empty patch becomes a lone line feed.
  EXPECT_EQ(budget_diffs({{"a", "x"}, {"b", "y\n"}, {"c", ""}}), "x\ny\n\n");
}

TEST(BudgetDiffs, TotalBudgetSkipsOnlyWhatDoesNotFit) {
  std::string big = lines_of(100, 120);  // 12000 bytes, 100 lines
  std::string small = lines_of(25, 4);   // 100 bytes
  // The first two files take 24000 bytes. The third would bring the total to 36000 and is
  // summarised, yet the small one after it still fits at 24100, so running out for one file does
  // not end the loop for the rest.
  std::string out = budget_diffs({{"a", big}, {"b", big}, {"c", big}, {"d", small}});
  EXPECT_EQ(out, big + big + summary("c", "presupuesto de diff agotado", 100, 0, 100) + small + kNote);
  // Header lines are not counted; CR LF endings are.
  std::string headers = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n-old\r\n+new\r\n+more\n";
  // 7 lines of headers and changes plus 300 make 307. Added are +new, +more and the 300, so 302;
  // removed is -old alone, as the --- and +++ lines do not count.
  EXPECT_EQ(budget_diffs({{"f", headers + lines_of(300)}}),
            summary("f", "diff omitido por tamaño", 302, 1, 307) + kNote);
}

TEST(BudgetDiffs, AFileThatHoldsCredentialsIsOnlyNamed) {
  const std::string env = "diff --git a/.env b/.env\n--- a/.env\n+++ b/.env\n@@ -1 +1,2 @@\n-A=1\n+A=2\n+B=3\n";
  // The path shown is the one handed in with the patch, deploy/.env, not the .env of its own
  // header. The files around it pass whole, and the size note is not added, since nothing was cut
  // for size.
  EXPECT_EQ(budget_diffs({{"a", "x\n"}, {"deploy/.env", env}, {"b", "y\n"}}),
            "x\ndiff --git a/deploy/.env b/deploy/.env\n# contenido omitido: archivo de credenciales (+2 -1); su "
            "contenido no se envía.\ny\n");
  // The rule does not reach .env.example, whose content goes out as it is.
  EXPECT_EQ(budget_diffs({{".env.example", "A=1\n"}}), "A=1\n");
}

TEST(StripThink, Blocks) {
  struct Case { std::string in, stripped, trimmed; };
  // A block ends at the first closing tag, even when a second opening tag stands inside it, so the
  // later closing tag stays as text. A block that is never closed takes everything up to the end.
  // A closing tag alone is kept, and tags match only in lower case.
  std::vector<Case> cases = {
      {"uno<think>x</think>dos", "unodos", "unodos"},
      {"<think>sin cierre\nfin", "", ""},
      {"solo </think> aquí", "solo </think> aquí", "solo </think> aquí"},
      {"a<think>1<think>2</think>b</think>c", "ab</think>c", "ab</think>c"},
      {"<think>r</think>\n\n  respuesta \n", "\n\n  respuesta \n", "respuesta"},
      {"x<Think>y</Think>", "x<Think>y</Think>", "x<Think>y</Think>"},
  };
  for (const auto& c : cases) {
    // Stripping leaves the white space around a block as it was; only the trimming variant takes
    // it off both ends.
    EXPECT_EQ(strip_think_blocks(c.in), c.stripped) << c.in;
    EXPECT_EQ(strip_think_and_trim(c.in), c.trimmed) << c.in;
  }
}

TEST(CommitMessage, SystemPromptPerConvention) {
  const std::string conventional = commit_message_system_prompt("conventional", false);
  EXPECT_TRUE(conventional.starts_with("Escribe el resumen siguiendo Conventional Commits"));
  EXPECT_TRUE(conventional.ends_with("no debe repetir el resumen."));
  EXPECT_NE(conventional.find("revert. El `scope` entre paréntesis es opcional. No pongas punto final en el "
                              "resumen. Responde únicamente con el mensaje, sin etiquetas"),
            std::string::npos);
  // The convention is matched exactly: another case, a trailing space, an empty or an unknown name
  // all fall back to the conventional prompt.
  for (const char* other : {"Conventional", "", "otra", "gitmoji "})
    EXPECT_EQ(commit_message_system_prompt(other, false), conventional) << other;
  EXPECT_TRUE(commit_message_system_prompt("libre", false)
                  .starts_with("Escribe mensajes de commit claros en estilo libre. Responde únicamente con el mensaje"));
  EXPECT_TRUE(commit_message_system_prompt("gitmoji", false)
                  .starts_with("Escribe el resumen estilo gitmoji: comienza con el emoji apropiado seguido del tipo y un "
                               "scope opcional, por ejemplo `\xE2\x9C\xA8 feat(scope): resumen` o "
                               "`\xF0\x9F\x90\x9B fix: resumen`. Responde"));
  // The flag only appends a sentence, so the prompt for the convention stays whole in front of it.
  const std::string breaking = commit_message_system_prompt("libre", true);
  EXPECT_EQ(breaking, commit_message_system_prompt("libre", false) +
                          " Este cambio ROMPE compatibilidad: añade `!` justo antes de los dos puntos del resumen (por "
                          "ejemplo `feat!: \xE2\x80\xA6` o `feat(api)!: \xE2\x80\xA6`) y, tras una línea en blanco al "
                          "final, agrega una línea `BREAKING CHANGE: <qué se rompe y cómo migrar>`.");
}

TEST(CommitMessage, CleaningTheReply) {
  struct Case { std::string reply, message; };
  // Lines before the first one that opens with a commit type and colon are dropped, and a label
  // such as Resumen: is taken off before that search, so "Resumen: docs: ..." is found. The type
  // must match exactly: "feat" with no colon, "feature:" and "Fix:" do not, and that reply stays
  // whole. Fence marks go, but a word after the opening fence stays as text. CR LF becomes LF, and
  // a run of blank lines shrinks to one.
  std::vector<Case> cases = {
      {"Aquí tienes el mensaje:\n\nfeat(ui): añade botón\n\nCuerpo del cambio.", "feat(ui): añade botón\n\nCuerpo del cambio."},
      {"```\nfix: corrige fallo\n\ndetalle\n```", "fix: corrige fallo\n\ndetalle"},
      {"```text\nlibre\n```", "text\nlibre"},
      {"Intro\nResumen: docs: actualiza guía\nDescripción: explica el uso", "docs: actualiza guía\nexplica el uso"},
      {"<resumen imperativo de máximo 72 caracteres>\nchore: limpia\n<sin_blanco>", "chore: limpia\n<sin_blanco>"},
      {"refactor!: cambia api\r\n\r\n\r\n\r\ncuerpo\r\n\n\n", "refactor!: cambia api\n\ncuerpo"},
      {"feat\nfeature: algo\nFix: otro\nprimera", "feat\nfeature: algo\nFix: otro\nprimera"},
      {"Summary:\n\n  resumen libre  \n\n\ncuerpo", "resumen libre\n\ncuerpo"},
      {"", ""},
      {"```\n```", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_commit_message(c.reply), c.message) << c.reply;
  EXPECT_EQ(clean_commit_line("  ```Resumen: x```  "), "x");
  // Only one label is removed from a line; a second one stays as part of the text.
  EXPECT_EQ(clean_commit_line("Summary: Descripción: y"), "Descripción: y");
}

TEST(AiRunners, FailuresBeforeAnyProvider) {
  // The error text compared below comes in the language of the locale, so it has to be set before
  // the runners are called.
  set_locale("es");
  AppStateInner s;
  // The state has no provider either, yet the answer is NoStaged: the empty list of diffs is found
  // first.
  auto no_staged = run_ai_with_diff_budget(s, "S", "T", {}, std::nullopt);
  ASSERT_FALSE(no_staged.ok());
  EXPECT_TRUE(no_staged.error().as<AppError::NoStaged>());
  for (auto r : {run_ai_task(s, "S", "T", "c", std::nullopt), run_ai_prompt(s, {"S", "T", "c", std::nullopt})}) {
    ASSERT_FALSE(r.ok());
    // The failure is nested, an AiError within the AppError and Other within that. as gives null
    // for another kind, so each step is asserted before it is read.
    auto* e = r.error().as<ai::AiError>();
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->as<ai::AiError::Other>());
    EXPECT_EQ(e->as<ai::AiError::Other>()->text, "No hay un proveedor de IA activo");
  }
  // With no provider the stream call fails in its own result, so the caller learns of it without
  // waiting for any piece of the reply.
  auto stream = stream_ai_task(s, {"S", "T", "c", std::nullopt});
  ASSERT_FALSE(stream.ok());
  EXPECT_TRUE(stream.error().as<ai::AiError>());
  // No session was opened under this key. That is reported, with the key, ahead of the missing
  // provider.
  auto unopened = generate_commit_message(s, "/nope", false);
  ASSERT_FALSE(unopened.ok());
  ASSERT_TRUE(unopened.error().as<AppError::NotOpen>());
  EXPECT_EQ(unopened.error().as<AppError::NotOpen>()->id, "/nope");
}
