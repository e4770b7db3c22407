// The user's transport settings for a network run the program starts by itself, in place
// of the repository's, from git's own view of the configuration.
#include "engine/remote/users_transport.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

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

}  // namespace

Result<TransportSettings, GitError> users_transport(const GitPlace& folder, std::string_view remote) {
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
  TRY_ASSIGN(std::string url_out, run_git(GitCommand::in(folder).read_only().args(
                                      {"ls-remote", "--get-url", std::string(remote)})));
  const std::string url(trim(url_out));
  TRY_ASSIGN(std::string users_out, entries_of(GitCommand::outside_repositories().read_only().args(
                                        {"config", "--null", "--get-urlmatch", "http", url})));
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

}  // namespace tarnwick::git
