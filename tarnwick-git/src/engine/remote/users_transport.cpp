// The user's transport settings for a network run the program starts by itself, in place
// of the repository's, from git's own view of the configuration.
#include "engine/remote/users_transport.h"

#include <algorithm>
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

// The repository's own transport settings in one folder, as git lists them there.
struct Planted {
  GitPlace place;
  std::string remote;             // the remote the run talks to there ("": the default one)
  std::vector<std::string> keys;  // each once, in git's order
  // The user's own remote.<name>.proxy* entries, the last of each (none: a bare name).
  std::map<std::string, std::optional<std::string>> users_remote;
};

Result<Planted, GitError> planted_in(const GitPlace& folder, std::string_view remote) {
  TRY_ASSIGN(std::string listed, entries_of(GitCommand::in(folder).read_only().args(
                                     {"config", "--show-scope", "--null", "--get-regexp", kTransportKeys})));
  Planted planted{folder, std::string(remote), {}, {}};
  for (const ConfigEntry& e : parse_config_entries(listed, true)) {
    if (is_users_scope(e.scope)) {
      if (e.key.substr(0, 7) == "remote.") planted.users_remote[e.key] = e.value;
      continue;
    }
    if (harmless(e.key)) continue;
    if (std::find(planted.keys.begin(), planted.keys.end(), e.key) == planted.keys.end()) planted.keys.push_back(e.key);
  }
  return planted;
}

// The URL of the remote as git then takes it (url.<base>.insteadOf applied). A submodule may
// have no remote: git's fetch there then talks to nobody ("").
Result<std::string, GitError> url_of(const Planted& at) {
  std::vector<std::string> get_url{"ls-remote", "--get-url"};
  if (!at.remote.empty()) get_url.emplace_back(at.remote);
  const GitCommand command = GitCommand::in(at.place).read_only().args(get_url);
  if (at.remote.empty()) {
    TRY_ASSIGN(auto ran, run_git_command(command));
    return ran.success() ? std::string(trim(ran.out)) : std::string();
  }
  TRY_ASSIGN(std::string out, run_git(command));
  return std::string(trim(out));
}

// What the user's own configuration gives at a URL, by the setting's own name, as git reads
// it outside any repository (the system and global files, what they include, the
// environment's entries) and matches http.<url>.* entries; each URL asked once.
class UsersValues {
 public:
  // "": the user's entries that name no URL. A pattern that git takes for no URL (a host with
  // '*') gets those: they stand wherever the pattern does.
  Result<const std::map<std::string, std::string>*, GitError> at(const std::string& url) {
    if (auto found = known_.find(url); found != known_.end()) return &found->second;
    const std::vector<std::string> query =
        url.empty() ? std::vector<std::string>{"config", "--null", "--get-regexp", "^http\\.[^.]+$"}
                    : std::vector<std::string>{"config", "--null", "--get-urlmatch", "http", url};
    TRY_ASSIGN(auto ran, run_git_command(GitCommand::outside_repositories().read_only().args(query)));
    std::map<std::string, std::string> values;
    if (ran.success()) {
      // A bare name is a boolean's "true"; it is no value of any other setting.
      for (const ConfigEntry& e : parse_config_entries(ran.out, false))
        values[std::string(leaf(e.key))] = e.value.value_or("true");
    } else if (ran.exit_code.value_or(-1) != 1) {
      if (url.empty()) return err(GitError::Message{git_failure_message(ran.out, ran.err)});
      TRY_ASSIGN(const auto* plain, at(""));
      values = *plain;
    }
    return &known_.emplace(url, std::move(values)).first->second;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> known_;
};

bool is_remote_key(std::string_view key) { return key.substr(0, 7) == "remote."; }

// The URL pattern of an http.<pattern>.<name> key as written ("" for http.<name>).
std::string pattern_of(std::string_view key) {
  const std::size_t last = key.rfind('.');
  return last > 5 ? std::string(key.substr(5, last - 5)) : std::string();
}

// What stands in for the repository's http.[<pattern>.]<name>: the user's own value at that
// pattern, whatever URL the run talks to, or git's default where the user's gives none. git
// takes the most specific pattern that matches a URL, whatever the file, so wherever the
// repository's entry would decide, this one does and holds what the user's configuration
// alone gives there; where the user's own entries are more specific, they stand by
// themselves. A value the user scoped to one URL so reaches no other, in a submodule's fetch
// either. `url` is the run's, for git's default proxy of an entry that names no URL.
Result<std::string, GitError> http_value(UsersValues& users, const std::string& key, std::string_view url) {
  const std::string pattern = pattern_of(key);
  TRY_ASSIGN(const auto* values, users.at(pattern));
  if (auto found = values->find(std::string(leaf(key))); found != values->end()) return found->second;
  return git_default(leaf(key), pattern.empty() ? url : std::string_view(pattern));
}

// What stands in for the repository's remote.<name>.proxy*, which comes before every
// http.proxy in git's reading: the user's own entry of that name, else what the user's
// configuration gives for `url` ("": the user's entries that name no URL).
Result<std::string, GitError> remote_value(UsersValues& users, const Planted& at, const std::string& key,
                                           const std::string& url) {
  if (auto found = at.users_remote.find(key); found != at.users_remote.end()) return found->second.value_or("");
  TRY_ASSIGN(const auto* values, users.at(url));
  if (auto found = values->find(std::string(leaf(key))); found != values->end()) return found->second;
  return git_default(leaf(key), url);
}

// The entry of the run for `key`: a list (extra headers, host addresses) is emptied by an
// empty entry, and only the user's last entry comes back after it.
void add_entry(TransportSettings& settings, const std::string& key, std::string value) {
  if (is_list(leaf(key))) {
    settings.entries.emplace_back(key, "");
    if (value.empty()) return;
  }
  settings.entries.emplace_back(key, std::move(value));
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
  TRY_ASSIGN(Planted planted, planted_in(folder, remote));
  TransportSettings settings;
  if (planted.keys.empty()) return settings;
  TRY_ASSIGN(const std::string url, url_of(planted));
  UsersValues users;
  for (const std::string& key : planted.keys) {
    std::string value;
    if (is_remote_key(key)) {
      TRY_ASSIGN(value, remote_value(users, planted, key, url));
    } else {
      TRY_ASSIGN(value, http_value(users, key, url));
    }
    add_entry(settings, key, std::move(value));
  }
  return settings;
}

Result<TransportSettings, GitError> users_transport_with_submodules(git_repository* repo, const GitPlace& folder,
                                                                    std::string_view remote) {
  std::vector<Planted> all;
  TRY_ASSIGN(Planted top, planted_in(folder, remote));
  all.push_back(std::move(top));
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

  // Each submodule as git finds it from its folder, with the settings of its own
  // configuration and its default remote, which git's fetch there talks to.
  while (!places.empty()) {
    const GitPlace place = std::move(places.back());
    places.pop_back();
    TRY_ASSIGN(auto git_folder, git_folder_of(place));
    if (!git_folder) continue;
    if (!seen.insert(folder_key(*git_folder)).second) continue;
    TRY_ASSIGN(Planted planted, planted_in(place, ""));
    all.push_back(std::move(planted));
    kept_submodules(*git_folder / "modules", places);
    if (!place.git_dir.empty() && place.git_dir == place.folder) continue;  // no checkout
    TRY_ASSIGN(gitlinks, listed_gitlinks(place));
    if (gitlinks) checked_out(place, *gitlinks);
  }

  // git hands one set of entries down to every fetch: each key once. An http.* value is the
  // user's at the key's own pattern, the same for every repository. A remote's proxy holds
  // for every remote of that name, the submodules' too: it is the user's for their URLs
  // where that is one value, else the user's own that names no URL, so that no proxy the
  // user gave for one URL carries another's traffic.
  TransportSettings settings;
  std::vector<std::string> done;
  std::vector<std::optional<std::string>> urls(all.size());
  auto url_at = [&](std::size_t i) -> Result<std::string, GitError> {
    if (!urls[i]) {
      TRY_ASSIGN(urls[i], url_of(all[i]));
    }
    return *urls[i];
  };
  UsersValues users;
  for (std::size_t first = 0; first < all.size(); ++first) {
    for (const std::string& key : all[first].keys) {
      if (std::find(done.begin(), done.end(), key) != done.end()) continue;
      done.push_back(key);
      TRY_ASSIGN(const std::string url, url_at(first));
      std::string value;
      if (!is_remote_key(key)) {
        TRY_ASSIGN(value, http_value(users, key, url));
        add_entry(settings, key, std::move(value));
        continue;
      }
      TRY_ASSIGN(value, remote_value(users, all.front(), key, url));
      for (std::size_t i = 0; i < all.size(); ++i) {
        TRY_ASSIGN(const std::string other_url, url_at(i));
        if (other_url.empty()) continue;
        TRY_ASSIGN(const std::string other, remote_value(users, all.front(), key, other_url));
        if (other == value) continue;
        TRY_ASSIGN(value, remote_value(users, all.front(), key, ""));
        break;
      }
      add_entry(settings, key, std::move(value));
    }
  }
  return settings;
}

}  // namespace tarnwick::git
