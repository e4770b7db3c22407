// The user's transport settings for a network run the program starts by itself, in place
// of the repository's, from git's own view of the configuration.
#include "engine/remote/users_transport.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/parse.h"

namespace tarnwick::git {
namespace {

// The http.* settings of the repository's that pass: they tune how a transfer goes (its
// buffer, its parallel requests, when it counts as too slow, the protocol's version), or can
// only make a server be refused (a pinned key). Every other one gives way to the user's.
constexpr std::string_view kHarmless[] = {"postbuffer",    "maxrequests",  "minsessions", "lowspeedlimit",
                                          "lowspeedtime",  "noepsv",       "version",     "pinnedpubkey"};

// The entries that carry a transport setting: http.*, and the proxy a remote names.
constexpr const char* kTransportKeys = "^http\\.|^remote\\..*\\.proxy(authmethod)?$";

struct Entry {
  std::string scope, key;
  std::optional<std::string> value;  // none: a bare "name" line
};

// git's "--null" entries: "[<scope>\0]<key>\n<value>\0", or "[<scope>\0]<key>\0" without a value.
std::vector<Entry> parse_entries(std::string_view out, bool scoped) {
  std::vector<Entry> entries;
  const auto fields = split_fields(out, '\0');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Entry e;
    if (scoped) {
      if (i + 1 >= fields.size()) break;
      e.scope = std::string(fields[i++]);
    }
    std::string_view field = fields[i];
    if (const std::size_t nl = field.find('\n'); nl != std::string_view::npos) {
      e.value = std::string(field.substr(nl + 1));
      field = field.substr(0, nl);
    }
    e.key = std::string(field);
    entries.push_back(std::move(e));
  }
  return entries;
}

bool users_scope(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

// The setting's own name: what follows the key's last dot (git writes it in lower case).
std::string_view leaf(std::string_view key) { return key.substr(key.rfind('.') + 1); }

bool harmless(std::string_view key) {
  if (key.substr(0, 5) != "http.") return false;
  for (std::string_view name : kHarmless)
    if (leaf(key) == name) return true;
  return false;
}

bool is_list(std::string_view name) { return name == "extraheader" || name == "curloptresolve"; }

// git's "name = value" entries of a run, its "exit 1" (nothing found) as none.
Result<std::string, GitError> entries_of(const GitCommand& command) {
  TRY_ASSIGN(auto ran, run_git_command(command));
  if (ran.success()) return std::move(ran.out);
  if (ran.exit_code.value_or(-1) == 1) return std::string();
  return err(GitError::Message{git_failure_message(ran.out, ran.err)});
}

// The proxy git takes from the environment when no setting names one, as git reads it.
std::string environment_proxy(std::string_view url) {
  const char* found = nullptr;
  auto take = [&](const char* name) {
    if (const char* v = std::getenv(name)) found = v;
  };
  if (ascii_istarts_with(url, "https:")) {
    take("HTTPS_PROXY");
    take("https_proxy");
  } else {
    take("http_proxy");
  }
  if (!found) {
    take("ALL_PROXY");
    take("all_proxy");
  }
  return found ? found : "";
}

// What git sends as its user agent when no setting names one.
Result<std::string, GitError> default_user_agent() {
  if (const char* agent = std::getenv("GIT_USER_AGENT")) return std::string(agent);
  TRY_ASSIGN(std::string out, run_git(GitCommand::outside_repositories().args({"version"})));
  std::string version(trim(out));
  constexpr std::string_view kStart = "git version ";
  if (version.substr(0, kStart.size()) == kStart) version.erase(0, kStart.size());
  return "git/" + version;
}

// git's own value of a setting that nobody set, in a form git takes as that; a path, a
// name or a list emptied for the rest (a path or name git then refuses, failing the run
// rather than using the repository's).
Result<std::string, GitError> git_default(std::string_view name, std::string_view url) {
  if (name == "sslverify") return std::string("true");
  if (name == "savecookies" || name == "sslcertpasswordprotected" || name == "proxysslcertpasswordprotected" ||
      name == "ssltry")
    return std::string("false");
  if (name == "emptyauth") return std::string("auto");
  if (name == "delegation") return std::string("none");
  if (name == "followredirects") return std::string("initial");
  if (name == "proxyauthmethod") return std::string("anyauth");
  if (name == "proxy") return environment_proxy(url);
  if (name == "useragent") return default_user_agent();
  return std::string();
}

// The entries that put the user's values in place of the repository's own settings in
// `folder`, for a run that talks to `remote` (empty: the repository's default remote, as a
// fetch that git runs in a submodule takes it).
Result<TransportSettings, GitError> own_overrides(const GitPlace& folder, std::string_view remote) {
  TRY_ASSIGN(std::string listed, entries_of(GitCommand::in(folder).read_only().args(
                                     {"config", "--show-scope", "--null", "--get-regexp", kTransportKeys})));
  const std::vector<Entry> entries = parse_entries(listed, true);
  std::vector<std::string> repositorys;
  std::map<std::string, std::optional<std::string>> users_remote;  // remote.<name>.proxy*, the last
  for (const Entry& e : entries) {
    if (users_scope(e.scope)) {
      if (e.key.substr(0, 7) == "remote.") users_remote[e.key] = e.value;
      continue;
    }
    if (harmless(e.key)) continue;
    bool seen = false;
    for (const auto& key : repositorys) seen = seen || key == e.key;
    if (!seen) repositorys.push_back(e.key);
  }
  TransportSettings settings;
  if (repositorys.empty()) return settings;

  // The URL as git then takes it (url.<base>.insteadOf applied), and what the user's own
  // configuration gives for it, as git matches http.<url>.* entries.
  std::vector<std::string> get_url{"ls-remote", "--get-url"};
  if (!remote.empty()) get_url.emplace_back(remote);
  std::string url;
  if (remote.empty()) {
    // A submodule may have no remote: git's fetch there then talks to nobody, and the
    // user's settings that name no URL stand for all.
    TRY_ASSIGN(auto ran, run_git_command(GitCommand::in(folder).read_only().args(get_url)));
    if (ran.success()) url = std::string(trim(ran.out));
  } else {
    TRY_ASSIGN(std::string url_out, run_git(GitCommand::in(folder).read_only().args(get_url)));
    url = std::string(trim(url_out));
  }
  std::vector<std::string> users_query{"config", "--null", "--get-urlmatch", "http", url};
  if (url.empty()) users_query = {"config", "--null", "--get-regexp", "^http\\.[^.]+$"};
  TRY_ASSIGN(std::string users_out,
             entries_of(GitCommand::outside_repositories().read_only().args(users_query)));
  std::map<std::string, std::string> users_http;  // by the setting's own name
  for (const Entry& e : parse_entries(users_out, false))
    // A bare name is a boolean's "true"; it is no value of any other setting.
    users_http[std::string(leaf(e.key))] = e.value.value_or("true");

  auto users_value = [&](std::string_view name) -> Result<std::string, GitError> {
    if (auto found = users_http.find(std::string(name)); found != users_http.end()) return found->second;
    return git_default(name, url);
  };
  for (const std::string& key : repositorys) {
    std::string value;
    if (key.substr(0, 7) == "remote.") {
      // A remote's own proxy comes before http.proxy in git's reading.
      if (auto found = users_remote.find(key); found != users_remote.end()) {
        value = found->second.value_or("");
      } else {
        TRY_ASSIGN(value, users_value(leaf(key)));
      }
    } else {
      TRY_ASSIGN(value, users_value(leaf(key)));
    }
    // A list (extra headers, host addresses) is emptied by an empty entry, and only the
    // user's last entry comes back after it.
    if (is_list(leaf(key))) {
      settings.entries.emplace_back(key, "");
      if (value.empty()) continue;
    }
    settings.entries.emplace_back(key, std::move(value));
  }
  return settings;
}

// The (common) git folder of the repository git finds at `place`, absolute; none when git finds none.
Result<std::optional<std::filesystem::path>, GitError> git_folder_of(const GitPlace& place) {
  TRY_ASSIGN(auto ran, run_git_command(GitCommand::in(place).read_only().args(
                           {"rev-parse", "--path-format=absolute", "--git-common-dir"})));
  const std::string folder(trim(ran.out));
  if (!ran.success() || folder.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::filesystem::path(folder));
}

bool is_git_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  using std::filesystem::symlink_status;
  return std::filesystem::is_regular_file(symlink_status(folder / "HEAD", ec)) &&
         std::filesystem::is_regular_file(symlink_status(folder / "config", ec)) &&
         std::filesystem::is_directory(symlink_status(folder / "objects", ec));
}

// The submodules' git folders that git keeps under `modules` (a submodule's name may hold
// slashes, so a folder that is no git folder is gone into), not following links.
void kept_submodules(const std::filesystem::path& modules, std::vector<GitPlace>& found, int depth = 0) {
  std::error_code ec;
  if (depth > 16 || !std::filesystem::is_directory(std::filesystem::symlink_status(modules, ec))) return;
  for (std::filesystem::directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path entry = it->path();
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) continue;
    if (is_git_folder(entry)) {
      GitPlace place(entry.string());
      place.git_dir = entry.string();
      found.push_back(std::move(place));
    } else {
      kept_submodules(entry, found, depth + 1);
    }
  }
}

bool is_populated(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return false;
  return std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ec));
}

// A git folder as the set of those already gone into knows it.
std::filesystem::path folder_key(const std::filesystem::path& git_folder) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(git_folder, ec);
  return ec ? git_folder : key;
}

// The paths of the submodule entries (mode 160000, at any stage, each once) of the index in
// `index_file`, read by libgit2; none when libgit2 cannot read that index (a split or a
// sparse index, a newer format), for git to list it. git writes a new index beside the file
// and puts it in its place whole, so the read sees the one before or the one after.
std::optional<std::vector<std::string>> index_gitlinks(const std::string& index_file) {
  git_index* raw_index = nullptr;
  if (git_index_open(&raw_index, index_file.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  IndexHandle index(raw_index);
  std::vector<std::string> paths;
  for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry->mode != GIT_FILEMODE_COMMIT) continue;
    if (paths.empty() || paths.back() != entry->path) paths.emplace_back(entry->path);
  }
  return paths;
}

// The same as git lists them for the index at `place` (with or without a .gitmodules line,
// the paths' own bytes whatever their encoding); none when git cannot read it.
Result<std::optional<std::vector<std::string>>, GitError> listed_gitlinks(const GitPlace& place) {
  const GitCommand listing = GitCommand::in(place).read_only().args({"ls-files", "--stage", "-z"});
  TRY_ASSIGN(auto listed, run_git_command(listing));
  if (!listed.success()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(parse_gitlink_paths(listed.out));
}

}  // namespace

Result<TransportSettings, GitError> users_transport(const GitPlace& folder, std::string_view remote) {
  return own_overrides(folder, remote);
}

Result<TransportSettings, GitError> users_transport_with_submodules(git_repository* repo, const GitPlace& folder,
                                                                    std::string_view remote) {
  TRY_ASSIGN(TransportSettings settings, own_overrides(folder, remote));
  std::set<std::string> keys;
  for (const auto& entry : settings.entries) keys.insert(entry.first);
  std::set<std::filesystem::path> seen;
  // The submodules a fetch may go into, at any depth: the checked-out ones, found from
  // their folders as git finds them, and those whose git folders git keeps under a git
  // folder's "modules" without a checkout, which git fetches into too.
  std::vector<GitPlace> places;
  auto checked_out = [&](const GitPlace& place, const std::vector<std::string>& gitlinks) {
    const std::filesystem::path worktree(place.folder);
    for (const auto& path : gitlinks)
      if (is_populated(worktree / path)) places.emplace_back((worktree / path).string());
  };

  // The repository itself, from its handle: a linked worktree keeps the git folders of its
  // own submodules and its own index in its own git folder, beside the common one.
  const std::string own(git_repository_path(repo)), common(git_repository_commondir(repo));
  seen.insert(folder_key(common));
  kept_submodules(std::filesystem::path(common) / "modules", places);
  if (own != common) kept_submodules(std::filesystem::path(own) / "modules", places);
  std::optional<std::vector<std::string>> gitlinks = index_gitlinks(own + "index");
  if (!gitlinks) {
    TRY_ASSIGN(gitlinks, listed_gitlinks(folder));
  }
  if (gitlinks) checked_out(folder, *gitlinks);

  // Each submodule as git finds it from its folder.
  while (!places.empty()) {
    const GitPlace place = std::move(places.back());
    places.pop_back();
    TRY_ASSIGN(auto git_folder, git_folder_of(place));
    if (!git_folder) continue;
    if (!seen.insert(folder_key(*git_folder)).second) continue;
    TRY_ASSIGN(TransportSettings own_settings, own_overrides(place, ""));
    // One entry of a name reaches every run: the first repository's stands (a list's
    // emptying entry and its value come together).
    std::set<std::string> added;
    for (auto& [name, value] : own_settings.entries) {
      if (keys.count(name) && !added.count(name)) continue;
      added.insert(name);
      settings.entries.emplace_back(name, std::move(value));
    }
    keys.insert(added.begin(), added.end());
    kept_submodules(*git_folder / "modules", places);
    if (!place.git_dir.empty() && place.git_dir == place.folder) continue;  // no checkout
    TRY_ASSIGN(gitlinks, listed_gitlinks(place));
    if (gitlinks) checked_out(place, *gitlinks);
  }
  return settings;
}

}  // namespace tarnwick::git
