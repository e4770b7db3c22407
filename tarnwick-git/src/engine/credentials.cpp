// Our credential helper, where it was installed, and the credential helpers and the prompt
// program of a network run: the user's own, never the repository's. git would run every
// helper a repository's .git/config names, and hand each a password that worked; a cloned or
// downloaded repository is no party to trust with it.
#include "engine/credentials.h"

#include <strings.h>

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

#include "engine/libgit2.h"
#include "tarnwick/base/text.h"

namespace tarnwick::git {

namespace {

const char kHelperProgram[] = "tarnwick-credential-helper";
const char kHelperKeys[] = "^credential\\.(.*\\.)?helper$";

const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// git's reading of a true/false variable, for the values it takes as true.
bool env_true(const char* name) {
  const char* v = env_text(name);
  if (!v) return false;
  for (const char* no : {"0", "false", "no", "off"})
    if (::strcasecmp(v, no) == 0) return false;
  return true;
}

// The user's own configuration files in the order git reads them: the system file
// (GIT_CONFIG_SYSTEM, else the system's own; none under GIT_CONFIG_NOSYSTEM), then
// GIT_CONFIG_GLOBAL alone, or else the XDG file and ~/.gitconfig.
std::vector<std::pair<std::string, git_config_level_t>> user_files() {
  std::vector<std::pair<std::string, git_config_level_t>> files;
  auto found = [&](int (*find)(git_buf*), git_config_level_t level) {
    BufGuard path;
    if (find(&path.buf) == 0) files.emplace_back(path.str(), level);
    git_error_clear();
  };
  if (!env_true("GIT_CONFIG_NOSYSTEM")) {
    if (std::getenv("GIT_CONFIG_SYSTEM")) {
      if (const char* system = env_text("GIT_CONFIG_SYSTEM")) files.emplace_back(system, GIT_CONFIG_LEVEL_SYSTEM);
    } else {
      found(git_config_find_system, GIT_CONFIG_LEVEL_SYSTEM);
    }
  }
  if (std::getenv("GIT_CONFIG_GLOBAL")) {
    if (const char* global = env_text("GIT_CONFIG_GLOBAL")) files.emplace_back(global, GIT_CONFIG_LEVEL_GLOBAL);
  } else {
    found(git_config_find_xdg, GIT_CONFIG_LEVEL_XDG);
    found(git_config_find_global, GIT_CONFIG_LEVEL_GLOBAL);
  }
  return files;
}

// Every entry of `config` whose name matches `pattern`, in the order git reads them (from the
// lowest level up, each file in its order, an included file where it is included). An entry
// without a value is no setting git could use and is left out.
GitResult<std::vector<std::pair<std::string, std::string>>> entries(git_config* config, const char* pattern) {
  std::vector<std::pair<std::string, std::string>> out;
  git_config_iterator* raw_iter = nullptr;
  TRY(check(git_config_iterator_glob_new(&raw_iter, config, pattern)));
  ConfigIteratorHandle iter(raw_iter);
  git_config_entry* entry = nullptr;
  int rc;
  while ((rc = git_config_next(&entry, iter.get())) == 0)
    if (entry->value) out.emplace_back(entry->name, entry->value);
  if (rc != GIT_ITEROVER) return err(last_git_error());
  git_error_clear();
  return out;
}

// The entries the program's own environment gives git (GIT_CONFIG_COUNT, then
// GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>), which git reads after every file, whose
// name is `section`.`name` or `section`.<subsection>.`name`: the user's own settings. The
// name as git reads it (section and name in lower case), and the value. A count git would
// refuse gives none.
std::vector<std::pair<std::string, std::string>> environment_entries(std::string_view section, std::string_view name) {
  std::vector<std::pair<std::string, std::string>> out;
  const char* count_text = env_text("GIT_CONFIG_COUNT");
  if (!count_text) return out;
  char* end = nullptr;
  errno = 0;
  unsigned long long count = std::strtoull(count_text, &end, 10);
  if (errno != 0 || *end != '\0' || count_text[0] == '-' || count > 1'000'000) return out;
  for (unsigned long long i = 0; i < count; ++i) {
    const char* key = std::getenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
    const char* value = std::getenv(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
    if (!key || !value) break;  // git refuses the whole run then
    std::string_view k(key);
    const std::size_t first = k.find('.'), last = k.rfind('.');
    if (first == std::string_view::npos || !ascii_iequals(k.substr(0, first), section) ||
        !ascii_iequals(k.substr(last + 1), name))
      continue;
    std::string normal = ascii_lower(k.substr(0, first));
    if (last > first) normal.append(k.substr(first, last - first));
    normal.append(".").append(ascii_lower(k.substr(last + 1)));
    out.emplace_back(std::move(normal), value);
  }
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
  git_config* user_raw = nullptr;
  TRY(check(git_config_new(&user_raw)));
  ConfigHandle user(user_raw);
  for (const auto& [path, level] : user_files())
    TRY(check(git_config_add_file_ondisk(user.get(), path.c_str(), level, raw(repo), 0)));
  TRY_ASSIGN(access.helpers, entries(user.get(), kHelperKeys));
  TRY_ASSIGN(auto askpass, entries(user.get(), "^core\\.askpass$"));
  // What the user gave git through the environment comes after the files, as git reads it.
  for (auto& entry : environment_entries("credential", "helper")) access.helpers.push_back(std::move(entry));
  for (auto& entry : environment_entries("core", "askpass")) askpass.push_back(std::move(entry));
  if (!askpass.empty())
    access.askpass = askpass.back().second;
  else if (const char* ssh = std::getenv("SSH_ASKPASS"))
    access.askpass = ssh;

  // Ours, where the repository was set up for it (storing credentials writes it to the
  // repository's own configuration), unless the user's own list ends up running it anyway.
  if (program.empty()) return access;
  const std::string ours = helper_setting(program);
  git_config* all_raw = nullptr;
  TRY(check(git_repository_config(&all_raw, raw(repo))));
  ConfigHandle all(all_raw);
  TRY_ASSIGN(auto named, entries(all.get(), kHelperKeys));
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
