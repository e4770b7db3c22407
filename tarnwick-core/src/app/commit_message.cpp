// The commit-message task: the prompt for the chosen convention, and the cleaning of the
// model's reply into the message text.
#include <array>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/core/ai_tasks.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLibre = "Escribe mensajes de commit claros en estilo libre.";
constexpr std::string_view kGitmoji =
    "Escribe el resumen estilo gitmoji: comienza con el emoji apropiado seguido del tipo y un scope opcional, por "
    "ejemplo `\u2728 feat(scope): resumen` o `\U0001F41B fix: resumen`.";
constexpr std::string_view kConventional =
    "Escribe el resumen siguiendo Conventional Commits con el formato exacto `tipo(scope): resumen`. El `tipo` va "
    "en minúsculas y es uno de: feat, fix, docs, style, refactor, perf, test, build, ci, chore, revert. El `scope` "
    "entre paréntesis es opcional. No pongas punto final en el resumen.";
// The leading space matters, because commit_message_system_prompt appends this straight after the
// convention text. The markers between < and > contain spaces, which is how is_placeholder
// recognises one the model copied.
constexpr std::string_view kStructure =
    " Responde únicamente con el mensaje, sin etiquetas, análisis, comillas ni bloques `<think>`. Usa exactamente "
    "esta estructura:\n<resumen imperativo de máximo 72 caracteres>\n\n<descripción de qué cambió y por qué, entre "
    "1 y 10 líneas; usa varias líneas o viñetas si aporta claridad>\nLos textos entre <> son marcadores: "
    "sustitúyelos por el contenido real, nunca los copies literalmente. La descripción es obligatoria y no debe "
    "repetir el resumen.";
constexpr std::string_view kBreaking =
    "Este cambio ROMPE compatibilidad: añade `!` justo antes de los dos puntos del resumen (por ejemplo `feat!: "
    "\u2026` o `feat(api)!: \u2026`) y, tras una línea en blanco al final, agrega una línea `BREAKING CHANGE: <qué "
    "se rompe y cómo migrar>`.";

// The same types are spelled out in kConventional, so a change to one list belongs in the other.
// Keep the array size exact: a spare element would be an empty string, which every line starts
// with.
constexpr std::array<std::string_view, 11> kTypes = {"feat", "fix",  "docs",  "style", "refactor", "perf",
                                                     "test", "build", "ci",   "chore", "revert"};

// The type must be followed directly by ':', '(' or '!'. So "feat(api): x" and "fix!: x" count,
// but "fixes: x" does not, as the character after "fix" is 'e'. Case matters.
bool is_start_line(std::string_view line) {
  for (auto type : kTypes) {
    if (!line.starts_with(type) || line.size() == type.size()) continue;
    char next = line[type.size()];
    if (next == ':' || next == '(' || next == '!') return true;
  }
  return false;
}

// The space is required so that a one-word tag such as "<think>" is not taken for a copied marker.
bool is_placeholder(std::string_view line) {
  return !line.empty() && line.front() == '<' && line.back() == '>' && line.find(' ') != std::string_view::npos;
}

}  // namespace

std::string commit_message_system_prompt(std::string_view convention, bool breaking) {
  // Any other convention, an empty one included, falls back to the Conventional Commits text.
  std::string prompt(convention == "libre" ? kLibre : convention == "gitmoji" ? kGitmoji : kConventional);
  prompt += kStructure;
  if (breaking) {
    prompt += ' ';
    prompt += kBreaking;
  }
  return prompt;
}

// The fence goes before the label, so a fenced "Resumen: fix: x" still gives "fix: x". A line that
// is only a fence becomes empty, and at most one label is removed.
std::string clean_commit_line(std::string_view line) {
  std::string_view t = trim(line);
  if (t.starts_with("```")) t = trim(t.substr(3));
  if (t.ends_with("```")) t = trim(t.substr(0, t.size() - 3));
  for (std::string_view label : {"Resumen:", "Summary:", "Description:", "Descripción:"}) {
    if (t.starts_with(label)) {
      t.remove_prefix(label.size());
      break;
    }
  }
  return std::string(trim(t));
}

std::string clean_commit_message(std::string_view reply) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(reply, LineEnds::kCrLfOnly)) {
    std::string cleaned = clean_commit_line(line);
    if (!is_placeholder(cleaned)) lines.push_back(std::move(cleaned));
  }
  // Lines before the first one with a commit type are dropped: for "Claro:", "", "fix: x" start
  // becomes 2. If no line has a type, start stays 0 and nothing is cut.
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_start_line(lines[i])) {
      start = i;
      break;
    }
  }
  // These are views into the strings of lines, which must not change from here on.
  std::vector<std::string_view> kept;
  for (std::size_t i = start; i < lines.size(); ++i) {
    // Skips leading blanks and reduces a run of blanks to one: "a", "", "", "b" keeps "a", "",
    // "b".
    if (lines[i].empty() && (kept.empty() || kept.back().empty())) continue;
    kept.push_back(lines[i]);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

Result<std::string, AppError> generate_commit_message(AppStateInner& state, std::string_view repo, bool breaking) {
  TRY_ASSIGN(std::vector<git::FilePatch> patches, state.staged_patch(repo));
  std::string convention = state.prompt_config.with([](PromptConfig& c) { return c.commit_convention; });
  std::string system = commit_message_system_prompt(convention, breaking);
  TRY_ASSIGN(std::string reply,
             run_ai_with_diff_budget(state, system, std::string(kCommitTaskText), patches, std::nullopt));
  // A reply made only of blanks, fences or markers gives an empty string, which is still a success
  // here.
  return clean_commit_message(reply);
}

}  // namespace tarnwick::core
