// Finding an installed tool and asking it for its version.
#include "providers/cli_process.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace fs = std::filesystem;

namespace tarnwick::ai {

// The first match wins, so PATH folders come before the usual install folders, and within one
// folder ".cmd" is tried before ".exe" and the bare name.
std::optional<std::string> find_cli_binary(CliToolKind kind) {
  std::string exe(cli_executable_name(kind));
  std::vector<fs::path> folders;
  for (auto& entry : absolute_path_entries()) folders.emplace_back(std::move(entry));
  if (auto home = user_folder()) {
    folders.push_back(*home / ".local" / "bin");
    folders.push_back(*home / ".npm-global" / "bin");
    folders.push_back(*home / ".volta" / "bin");
    std::error_code ec;
    // A missing folder sets `ec` and the loop runs zero times; increment(ec) reports a failure the
    // same way, where ++ would throw.
    for (fs::directory_iterator it(*home / ".nvm" / "versions" / "node", ec), end; !ec && it != end; it.increment(ec))
      folders.push_back(it->path() / "bin");
  }
  if (const char* appdata = std::getenv("APPDATA")) folders.push_back(fs::path(appdata) / "npm");
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  for (const auto& folder : folders)
    for (const auto& name : {exe + ".cmd", exe + ".exe", exe}) {
      // With `ec`, a folder that can't be read counts as no match and the search goes on.
      std::error_code ec;
      if (fs::is_regular_file(folder / name, ec)) return (folder / name).string();
    }
  return std::nullopt;
}

// The path is filled in before the probe, so a status with installed false still names the file
// that was tried.
CliToolStatus cli_tool_status(const std::string& executable) {
  CliToolStatus status;
  status.path = lossy_utf8(executable);
  auto run = run_probe(executable, "--version");
  if (!run.ok() || run.value().timed_out || !run.value().success()) return status;
  status.installed = true;
  std::string out = lossy_utf8(run.value().out);
  // Only the first line is kept: "1.2.3\nmore" gives "1.2.3". A tool that prints nothing is still
  // installed, with an empty version.
  auto first = split_lines(out, LineEnds::kCrLfOrFinalCr, 1);
  status.version = first.empty() ? std::string() : std::string(trim(first.front()));
  return status;
}

}  // namespace tarnwick::ai
