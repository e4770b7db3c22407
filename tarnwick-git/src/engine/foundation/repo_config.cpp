#include "engine/foundation/repo_config.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/files.h"
#include "tarnwick/base/text.h"

namespace tarnwick::git {
namespace {

// libgit2 1.5 has no level for the working tree's file: its application level, the one
// above the repository's own file, holds nothing else of ours, and is where git reads it.
constexpr git_config_level_t kWorktreeLevel = GIT_CONFIG_LEVEL_APP;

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

// Whether a configuration file of the git folder may be handed to libgit2, which opens it
// without O_NONBLOCK (a named pipe there would hold the read until something writes to it):
// a regular file, a link to one followed as git follows it, or nothing.
bool config_file_readable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(st.st_mode);
}

// The user's global files in the order git reads them, each with its level: GIT_CONFIG_GLOBAL
// alone, or else the XDG file and ~/.gitconfig.
std::vector<std::pair<std::string, git_config_level_t>> global_files() {
  std::vector<std::pair<std::string, git_config_level_t>> files;
  if (std::getenv("GIT_CONFIG_GLOBAL")) {
    if (const char* global = env_text("GIT_CONFIG_GLOBAL")) files.emplace_back(global, GIT_CONFIG_LEVEL_GLOBAL);
    return files;
  }
  using Find = int (*)(git_buf*);
  for (auto [find, level] : {std::pair<Find, git_config_level_t>{git_config_find_xdg, GIT_CONFIG_LEVEL_XDG},
                             std::pair<Find, git_config_level_t>{git_config_find_global, GIT_CONFIG_LEVEL_GLOBAL}}) {
    BufGuard path;
    if (find(&path.buf) == 0) files.emplace_back(path.str(), level);
    git_error_clear();
  }
  return files;
}

// The user's own files in the order git reads them, each with its level.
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
  for (auto& global : global_files()) files.push_back(std::move(global));
  return files;
}

ConfigHandle snapshot(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return ConfigHandle();
  }
  return ConfigHandle(raw);
}

}  // namespace

RepoConfig RepoConfig::as_libgit2_reads(git_repository* repo) { return RepoConfig(snapshot(repo)); }

RepoConfig RepoConfig::as_git_reads(git_repository* repo) {
  RepoConfig files = as_libgit2_reads(repo);
  if (!files.flag("extensions.worktreeConfig", false)) return files;
  // The file is added to a snapshot of its own, then the whole is taken as one snapshot; a
  // file that cannot be read leaves the others as they are.
  ConfigHandle layered = snapshot(repo);
  const std::string path = std::string(git_repository_path(repo)) + "config.worktree";
  if (!layered || !config_file_readable(path) ||
      git_config_add_file_ondisk(layered.get(), path.c_str(), kWorktreeLevel, repo, 0) < 0) {
    git_error_clear();
    return files;
  }
  git_config* raw = nullptr;
  if (git_config_snapshot(&raw, layered.get()) < 0) {
    git_error_clear();
    return files;
  }
  return RepoConfig(ConfigHandle(raw));
}

std::vector<std::string> users_global_files() {
  std::vector<std::string> paths;
  for (auto& [path, level] : global_files()) paths.push_back(std::move(path));
  return paths;
}

Result<RepoConfig, GitError> RepoConfig::users_own(git_repository* repo) {
  git_config* raw = nullptr;
  TRY(check(git_config_new(&raw)));
  ConfigHandle files(raw);
  for (const auto& [path, level] : user_files())
    TRY(check(git_config_add_file_ondisk(files.get(), path.c_str(), level, repo, 0)));
  return RepoConfig(std::move(files));
}

bool RepoConfig::flag(const char* name, bool fallback) const {
  int value = 0;
  if (config_ && git_config_get_bool(&value, config_.get(), name) == 0) return value != 0;
  git_error_clear();
  return fallback;
}

namespace {

std::optional<std::string> text_in(git_config* config, const char* name) {
  git_config_entry* raw = nullptr;
  if (!config || git_config_get_entry(&raw, config, name) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  ConfigEntryHandle entry(raw);
  if (!entry->value) return std::nullopt;
  return std::string(entry->value);
}

}  // namespace

std::optional<std::string> RepoConfig::text(const char* name) const { return text_in(config_.get(), name); }

bool RepoConfig::is_set(const char* name) const {
  git_config_entry* raw = nullptr;
  if (!config_ || git_config_get_entry(&raw, config_.get(), name) < 0) {
    git_error_clear();
    return false;
  }
  ConfigEntryHandle entry(raw);
  return true;
}

void RepoConfig::each(const char* pattern,
                      const std::function<void(std::string_view name, const char* value)>& visit) const {
  git_config_iterator* raw = nullptr;
  if (!config_ || git_config_iterator_glob_new(&raw, config_.get(), pattern) < 0) {
    git_error_clear();
    return;
  }
  ConfigIteratorHandle iter(raw);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, iter.get()) == 0) visit(entry->name, entry->value);
  git_error_clear();
}

std::optional<std::string> RepoConfig::own_file_text(const char* name) const {
  git_config* raw = nullptr;
  if (!config_ || git_config_open_level(&raw, config_.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  ConfigHandle own(raw);
  return text_in(own.get(), name);
}

// Longer than any path the system opens.
constexpr std::uint64_t kLargestCommondir = 1 << 16;

std::optional<std::string> own_files_text(const std::string& git_dir, const char* name) {
  std::vector<std::string> dirs{git_dir};
  if (auto common = read_regular_file(git_dir + "/commondir", kLargestCommondir); common.ok()) {
    std::string rel(trim(common.value()));
    dirs.push_back(!rel.empty() && rel.front() == '/' ? rel : git_dir + "/" + rel);
  }
  for (const auto& dir : dirs) {
    git_config* raw = nullptr;
    if (!config_file_readable(dir + "/config") || git_config_open_ondisk(&raw, (dir + "/config").c_str()) < 0) {
      git_error_clear();
      continue;
    }
    ConfigHandle config(raw);
    if (auto value = text_in(config.get(), name)) return value;
  }
  return std::nullopt;
}

EnvironmentConfig environment_config() {
  EnvironmentConfig config;
  const char* count_text = env_text("GIT_CONFIG_COUNT");
  if (!count_text) return config;
  char* end = nullptr;
  errno = 0;
  const unsigned long long count = std::strtoull(count_text, &end, 10);
  if (errno != 0 || *end != '\0' || count_text[0] == '-' || count > 1'000'000) return config;
  config.count = static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < config.count; ++i) {
    const char* key = std::getenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
    const char* value = std::getenv(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
    if (!key || !value) break;
    config.entries.emplace_back(key, value);
  }
  return config;
}

std::vector<std::pair<std::string, std::string>> environment_entries(std::string_view section, std::string_view name) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [key, value] : environment_config().entries) {
    const std::string_view k(key);
    const std::size_t first = k.find('.'), last = k.rfind('.');
    if (first == std::string_view::npos || !ascii_iequals(k.substr(0, first), section) ||
        !ascii_iequals(k.substr(last + 1), name))
      continue;
    std::string normal = ascii_lower(k.substr(0, first));
    if (last > first) normal.append(k.substr(first, last - first));
    normal.append(".").append(ascii_lower(k.substr(last + 1)));
    out.emplace_back(std::move(normal), std::move(value));
  }
  return out;
}

}  // namespace tarnwick::git
