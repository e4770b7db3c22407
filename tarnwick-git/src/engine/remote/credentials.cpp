// Our credential helper, where it was installed, and the credential helpers and the prompt
// program of a network run: the user's own, never the repository's. git would run every
// helper a repository's .git/config names, and hand each a password that worked; a cloned or
// downloaded repository is no party to trust with it.
#include "engine/remote/credentials.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "tarnwick/base/text.h"

namespace tarnwick::git {

namespace {

const char kHelperProgram[] = "tarnwick-credential-helper";
const char kHelperKeys[] = "^credential\\.(.*\\.)?helper$";

// Every entry of `config` whose name matches `pattern`, in the order git reads them (from the
// lowest level up, each file in its order, an included file where it is included). An entry
// without a value is no setting git could use and is left out.
std::vector<std::pair<std::string, std::string>> entries(const RepoConfig& config, const char* pattern) {
  std::vector<std::pair<std::string, std::string>> out;
  config.each(pattern, [&](std::string_view name, const char* value) {
    if (value) out.emplace_back(std::string(name), value);
  });
  return out;
}

}  // namespace

std::string installed_credential_helper() {
#ifdef _WIN32
  return "wincred";
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kHelperProgram;
  return (self.parent_path() / kHelperProgram).string();
#endif
}

std::string helper_setting(const std::string& program) {
  bool plain = !program.empty() && program.front() == '/' && std::all_of(program.begin(), program.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-@,", c);
  });
  if (plain || program.empty() || program.front() != '/') return program;
  return "!" + shell_quote(program);
}

bool names_our_helper(std::string_view setting) {
  const std::string name = std::string("/") + kHelperProgram;
  auto ends_with = [&](std::string_view tail) {
    return setting.size() >= tail.size() && setting.substr(setting.size() - tail.size()) == tail;
  };
  return ends_with(name) || (setting.rfind("!'", 0) == 0 && ends_with(name + "'"));
}

GitResult<CredentialAccess> credential_access(Repository& repo, const std::string& program) {
  CredentialAccess access;
  TRY_ASSIGN(RepoConfig user, RepoConfig::users_own(raw(repo)));
  access.helpers = entries(user, kHelperKeys);
  auto askpass = entries(user, "^core\\.askpass$");
  // What the user gave git through the environment comes after the files, as git reads it.
  for (auto& entry : environment_entries("credential", "helper")) access.helpers.push_back(std::move(entry));
  for (auto& entry : environment_entries("core", "askpass")) askpass.push_back(std::move(entry));
  if (!askpass.empty())
    access.askpass = askpass.back().second;
  else if (const char* ssh = std::getenv("SSH_ASKPASS"))
    access.askpass = ssh;

  // Ours, where the repository was set up for it (storing credentials writes it to the
  // repository's own configuration; git's tools may write it to the working tree's own
  // file), unless the user's own list ends up running it anyway.
  if (program.empty()) return access;
  const std::string ours = helper_setting(program);
  const auto named = entries(RepoConfig::as_git_reads(raw(repo)), kHelperKeys);
  const bool wanted = std::any_of(named.begin(), named.end(), [&](const auto& e) {
    return e.second == ours || names_our_helper(e.second);
  });
  bool listed = false;
  for (const auto& [key, value] : access.helpers)
    if (key == "credential.helper") listed = value.empty() ? false : (listed || value == ours);
  if (wanted && !listed) access.helpers.emplace_back("credential.helper", ours);
  return access;
}

}  // namespace tarnwick::git
