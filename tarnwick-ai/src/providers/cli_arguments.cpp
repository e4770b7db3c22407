// What a tool is given: the prompt on its standard input and its command line.
#include "tarnwick/ai/cli.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::ai {

// System messages are gathered first wherever they stand in the chat; the other roles go into the
// task in their order, without a role label. System "A" with user "B" and "C" gives
// "INSTRUCCIONES:\nA\n\nTAREA:\nB\n\nC\n". Both headings are printed even when a part is empty.
std::string flatten_prompt(const std::vector<ChatMessage>& messages) {
  std::string instructions, task;
  for (const auto& m : messages) {
    std::string& into = m.role == ChatRole::System ? instructions : task;
    if (!into.empty()) into += "\n\n";
    into += m.content;
  }
  return "INSTRUCCIONES:\n" + instructions + "\n\nTAREA:\n" + task + "\n";
}

std::vector<std::string> cli_arguments(CliToolKind kind, std::string_view model, bool streaming, bool ws) {
  std::vector<std::string> a;
  switch (kind) {
    case CliToolKind::Claude:
      // The element after --tools is that flag's value, chosen by `ws`, so the streaming flags
      // below may only be appended after it.
      a = {"-p", "--output-format", streaming ? "stream-json" : "json", "--strict-mcp-config", "--tools",
           ws ? "Read,Grep,Glob" : ""};
      if (streaming) a.insert(a.end(), {"--include-partial-messages", "--verbose"});
      break;
    case CliToolKind::Codex:
      a = {"exec", "--skip-git-repo-check", "-s", "read-only", "--ephemeral", "--color", "never",
           "--ignore-user-config", "--json"};
      break;
    case CliToolKind::Copilot: a = {"-s", "--no-ask-user"}; break;
    case CliToolKind::Cursor:
      a = {"-p", "--mode", "ask", "--trust", "--output-format", streaming ? "stream-json" : "text"};
      if (streaming) a.push_back("--stream-partial-output");
      break;
  }
  // A blank model leaves the flag out. emplace_back is needed because a std::string is built from
  // a string_view only explicitly.
  std::string_view m = trim(model);
  if (!m.empty()) {
    a.push_back(kind == CliToolKind::Codex ? "-m" : "--model");
    a.emplace_back(m);
  }
  return a;
}

}  // namespace tarnwick::ai
