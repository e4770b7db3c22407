// The objects a partial clone lacks: listed per read, fetched in batches from the promisor
// remotes through the one git runner.
#include "engine/remote/promisor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>

#include "engine/foundation/repo_config.h"
#include "engine/history/commit_info.h"
#include "engine/history/history.h"
#include "engine/history/revisions.h"
#include "engine/remote/credentials.h"
#include "engine/remote/users_transport.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/lock_yield.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {


// The remotes git fetches missing objects from, in its order: those with
// remote.<name>.promisor true as the configuration lists them, then extensions.partialClone's.
// Read as git reads them: the settings are git's alone (libgit2 knows no promisor), the
// remotes' with the working tree's own file, the extension from the repository's own file.
std::vector<std::string> promisor_remotes(git_repository* repo) {
  std::vector<std::string> out;
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  config.each("^remote\\..*\\.promisor$", [&](std::string_view key, const char* value) {
    constexpr std::string_view kStart = "remote.", kEnd = ".promisor";
    if (key.size() <= kStart.size() + kEnd.size()) return;
    std::string name(key.substr(kStart.size(), key.size() - kStart.size() - kEnd.size()));
    int on = 0;
    if (!value || git_config_parse_bool(&on, value) < 0) {
      git_error_clear();
      return;
    }
    auto found = std::find(out.begin(), out.end(), name);
    if (on && found == out.end()) out.push_back(std::move(name));
    if (!on && found != out.end()) out.erase(found);  // a later file turned it off
  });
  if (auto name = config.own_file_text("extensions.partialclone");
      name && !name->empty() && std::find(out.begin(), out.end(), *name) == out.end())
    out.push_back(std::move(*name));
  return out;
}

// The tree of a commit by its id, without reading the tree; none when the commit is not there.
std::optional<git_oid> tree_of_commit(git_repository* repo, const git_oid* commit_id) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, commit_id) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  CommitHandle commit(raw);
  return *git_commit_tree_id(raw);
}

Result<TreeHandle, GitError> tree_by_id(git_repository* repo, const git_oid& id) {
  git_tree* tree = nullptr;
  TRY(check(git_tree_lookup(&tree, repo, &id)));
  return TreeHandle(tree);
}

bool is_tree(const git_tree_entry* e) { return e && git_tree_entry_type(e) == GIT_OBJECT_TREE; }
// A file's content (a symbolic link's text too); a submodule's commit is no object of ours.
bool is_blob(const git_tree_entry* e) { return e && git_tree_entry_type(e) == GIT_OBJECT_BLOB; }

// A value or a subsection's name as a configuration file writes it: in quotes, with '"',
// '\\' and a line break escaped.
std::string config_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A new file of ours in the system's folder for temporary files (TMPDIR, else /tmp) that
// only we may read, holding `bytes`: its path. Nothing is left of it on failure.
Result<std::string, GitError> private_file(const char* prefix, std::string_view bytes) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = with_slash(folder && *folder ? folder : "/tmp") + prefix + "-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return err(io_now());
  if (!write_all(fd, bytes)) {
    GitError failed = io_now();
    ::close(fd);
    ::unlink(path.c_str());
    return err(std::move(failed));
  }
  if (::close(fd) != 0) {
    GitError failed = io_now();
    ::unlink(path.c_str());
    return err(std::move(failed));
  }
  return path;
}

}  // namespace

Promisor::Promisor(Repository& repo, std::string credential_helper, FetchLocks locks)
    : repo_(repo), raw_(raw(repo)), credential_helper_(std::move(credential_helper)), locks_(locks) {
  remotes_ = promisor_remotes(raw_);
  if (remotes_.empty()) return;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, raw_) < 0) {
    git_error_clear();
    remotes_.clear();  // nothing could tell what is missing: the reads go on as before
    return;
  }
  odb_ = OdbHandle(odb);
}

bool Promisor::present(const git_oid& id) const {
  return git_odb_exists_ext(odb_.get(), &id, GIT_ODB_LOOKUP_NO_REFRESH) == 1;
}

Result<const TransportSettings*, GitError> Promisor::transport_of(const std::string& remote) {
  auto known = transport_.find(remote);
  if (known == transport_.end()) {
    TRY_ASSIGN(TransportSettings settings, users_transport(place_of(repo_), remote));
    known = transport_.emplace(remote, std::move(settings)).first;
  }
  return &known->second;
}

LazyFetchSeal& LazyFetchSeal::operator=(LazyFetchSeal&& other) noexcept {
  if (this != &other) {
    if (!file_.empty()) ::unlink(file_.c_str());
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

LazyFetchSeal::~LazyFetchSeal() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

Result<LazyFetchSeal, GitError> Promisor::seal_lazy_fetch(GitCommand& command) {
  if (!partial()) return LazyFetchSeal();
  TRY_ASSIGN(CredentialAccess access, credential_access(repo_, credential_helper_));
  // One entry of a name reaches every remote's fetch: an http.* value is the user's at the
  // entry's own pattern, the same for each remote, and a remote's proxy is its own.
  TransportSettings settings;
  std::string global;
  for (const std::string& remote : remotes_) {
    if (!check_git_value(remote).ok()) continue;
    global += "[remote " + config_quoted(remote) + "]\n\tuploadpack = git-upload-pack\n";
    TRY_ASSIGN(const TransportSettings* own, transport_of(remote));
    std::set<std::string> given;
    for (const auto& entry : settings.entries) given.insert(entry.first);
    for (const auto& entry : own->entries)
      if (!given.count(entry.first)) settings.entries.push_back(entry);
  }
  // Then the user's own global files, as git would have read them, relative ones from
  // where git runs.
  const GitPlace place = place_of(repo_);
  for (std::string file : users_global_files()) {
    if (file.empty()) continue;
    if (file.front() != '/') file = with_slash(place.folder) + file;
    global += "[include]\n\tpath = " + config_quoted(file) + "\n";
  }
  TRY_ASSIGN(std::string file, private_file("tarnwick-lazy-fetch", global));
  LazyFetchSeal seal(file);
  command.without_alternate_refs().transport(settings).credentials(access).global_config(file);
  return seal;
}

Result<Unit, GitError> Promisor::fetch_missing(const OidSet& ids, const char* filter) {
  std::vector<git_oid> wanted;
  for (const git_oid& id : ids)
    if (!present(id)) wanted.push_back(id);
  if (wanted.empty()) return Unit{};
  const std::size_t count = wanted.size();
  TRY_ASSIGN(CredentialAccess access, credential_access(repo_, credential_helper_));
  const GitPlace folder = place_of(repo_);
  std::string failure;
  for (const std::string& remote : remotes_) {
    if (!check_git_value(remote).ok()) continue;
    auto transport = transport_of(remote);
    if (!transport.ok()) {
      failure = error_text(transport.error());
      continue;
    }
    std::string input;
    for (const git_oid& id : wanted) input += oid_hex(&id) + "\n";
    // As a read that runs by itself: no hook, no alternate-refs program, git's own
    // upload-pack, the user's transport settings, the user's credential helpers and ours;
    // bounded as every network run.
    GitCommand command = GitCommand::in(folder);
    command.read_only().without_alternate_refs().network().transport(**transport).credentials(access);
    command.args({"-c", "fetch.negotiationAlgorithm=noop", "fetch", "--upload-pack=git-upload-pack", "--progress",
                  remote, "--no-tags", "--no-write-fetch-head", "--recurse-submodules=no",
                  std::string("--filter=") + filter, "--stdin"});
    auto run = [&] { return run_git_command(command, input); };
    auto ran = locks_ == FetchLocks::kLetOthersIn ? outside_locks(run) : run();
    if (git_odb_refresh(odb_.get()) < 0) git_error_clear();
    wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [&](const git_oid& id) { return present(id); }),
                 wanted.end());
    if (wanted.empty()) return Unit{};
    if (!ran.ok())
      failure = error_text(ran.error());
    else if (!ran->success())
      failure = git_failure_message(ran->out, ran->err);
  }
  std::string names;
  for (const std::string& remote : remotes_) names += (names.empty() ? "" : ", ") + remote;
  TranslateParams params{{"count", std::to_string(count)}, {"remote", names}};
  if (failure.empty()) return err(GitError::Message{translate("error.promisor.missing", params)});
  params.emplace_back("error", failure);
  return err(GitError::Message{translate("error.promisor.fetch", params)});
}

Result<Unit, GitError> Promisor::for_tree_diff(const git_oid* old_tree, const git_oid* new_tree,
                                               const std::string* git_path) {
  if (!partial() || (old_tree && new_tree && git_oid_equal(old_tree, new_tree))) return Unit{};
  // A pair of trees to compare at `prefix` ("" or "a/b/"); `below` when it lies inside the
  // folder that `git_path` names (the diff reads its trees, no file of it).
  struct Pair {
    std::optional<git_oid> a, b;
    std::string prefix;
    bool below = false;
  };
  std::vector<Pair> level;
  level.push_back(Pair{old_tree ? std::optional(*old_tree) : std::nullopt,
                       new_tree ? std::optional(*new_tree) : std::nullopt, "", false});
  OidSet blobs;
  while (!level.empty()) {
    OidSet trees;
    for (const Pair& p : level)
      for (const auto& id : {p.a, p.b})
        if (id) trees.insert(*id);
    TRY(fetch_missing(trees, "tree:0"));
    std::vector<Pair> next;
    for (const Pair& p : level) {
      TreeHandle ta, tb;
      if (p.a) {
        TRY_ASSIGN(ta, tree_by_id(raw_, *p.a));
      }
      if (p.b) {
        TRY_ASSIGN(tb, tree_by_id(raw_, *p.b));
      }
      auto visit = [&](const char* name, const git_tree_entry* ea, const git_tree_entry* eb) {
        if (ea && eb && git_oid_equal(git_tree_entry_id(ea), git_tree_entry_id(eb)) &&
            git_tree_entry_filemode(ea) == git_tree_entry_filemode(eb))
          return;
        const std::string path = p.prefix + name;
        bool at = !git_path || path == *git_path;
        bool on_the_way = git_path && git_path->size() > path.size() && git_path->compare(0, path.size(), path) == 0 &&
                          (*git_path)[path.size()] == '/';
        if (!at && !on_the_way && !p.below) return;
        if (is_tree(ea) || is_tree(eb)) {
          Pair sub;
          if (is_tree(ea)) sub.a = *git_tree_entry_id(ea);
          if (is_tree(eb)) sub.b = *git_tree_entry_id(eb);
          sub.prefix = path + "/";
          sub.below = git_path && (p.below || at);
          next.push_back(std::move(sub));
        }
        if (!at) return;
        if (is_blob(ea)) blobs.insert(*git_tree_entry_id(ea));
        if (is_blob(eb)) blobs.insert(*git_tree_entry_id(eb));
      };
      if (ta) {
        for (std::size_t i = 0; i < git_tree_entrycount(ta.get()); ++i) {
          const git_tree_entry* ea = git_tree_entry_byindex(ta.get(), i);
          const char* name = git_tree_entry_name(ea);
          visit(name, ea, tb ? git_tree_entry_byname(tb.get(), name) : nullptr);
        }
      }
      if (tb) {
        for (std::size_t i = 0; i < git_tree_entrycount(tb.get()); ++i) {
          const git_tree_entry* eb = git_tree_entry_byindex(tb.get(), i);
          const char* name = git_tree_entry_name(eb);
          if (!ta || !git_tree_entry_byname(ta.get(), name)) visit(name, nullptr, eb);
        }
      }
    }
    level = std::move(next);
  }
  return fetch_missing(blobs, "blob:none");
}

Result<Unit, GitError> Promisor::for_commit_diff(std::string_view oid, const std::string* git_path) {
  if (!partial()) return Unit{};
  // What cannot be read here is the read's own failure to tell.
  auto commit = commit_by_oid(raw_, oid);
  if (!commit.ok()) {
    git_error_clear();
    return Unit{};
  }
  const git_oid new_tree = *git_commit_tree_id(commit->get());
  // A shallow clone's boundary is a root.
  std::optional<git_oid> old_tree;
  if (const git_oid* parent = History::of(raw_).first_parent_id(commit->get())) old_tree = tree_of_commit(raw_, parent);
  return for_tree_diff(old_tree ? &*old_tree : nullptr, &new_tree, git_path);
}

Result<Unit, GitError> Promisor::for_revision_diff(std::string_view base, std::string_view head,
                                                   const std::string* git_path) {
  if (!partial()) return Unit{};
  auto base_commit = revision_commit(raw_, base);
  auto head_commit = revision_commit(raw_, head);
  if (!base_commit.ok() || !head_commit.ok()) {
    git_error_clear();
    return Unit{};
  }
  return for_tree_diff(git_commit_tree_id(base_commit->get()), git_commit_tree_id(head_commit->get()), git_path);
}

Result<Unit, GitError> Promisor::for_checkout(const git_oid* from_tree, const git_oid* to_tree) {
  if (!partial() || !to_tree) return Unit{};
  // libgit2 reads every tree of the target, changed or not: level by level, what is missing
  // comes with every tree below it.
  OidSet seen{*to_tree};
  std::vector<git_oid> level{*to_tree};
  while (!level.empty()) {
    TRY(fetch_missing(OidSet(level.begin(), level.end()), "blob:none"));
    std::vector<git_oid> next;
    for (const git_oid& id : level) {
      TRY_ASSIGN(TreeHandle tree, tree_by_id(raw_, id));
      for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
        if (is_tree(e) && seen.insert(*git_tree_entry_id(e)).second) next.push_back(*git_tree_entry_id(e));
      }
    }
    level = std::move(next);
  }
  return for_tree_diff(from_tree, to_tree);
}

Result<Unit, GitError> Promisor::for_blame(const git_oid* commit, const std::string& git_path) {
  if (!partial()) return Unit{};
  // git lists what its blame reads: the versions of the path in the commits that change it
  // (a merge's parents followed as blame follows them, up to a shallow clone's boundary),
  // with the trees on the way to them, and names those the store lacks without fetching
  // any; what is missing comes in one fetch. A walk here reads every commit's top tree
  // through libgit2, far slower than git's own walk where the top folder is wide. git cannot
  // list where the history's trees are missing too (a clone without trees): there the walk
  // fetches them level by level.
  GitCommand command = GitCommand::in(place_of(repo_));
  command.read_only().args({"rev-list", "--objects", "--missing=print", oid_hex(commit), "--", ":(literal)" + git_path});
  auto run = [&] { return run_git(command); };
  auto listed = locks_ == FetchLocks::kLetOthersIn ? outside_locks(run) : run();
  if (!listed.ok()) return for_blame_by_walk(commit, git_path);
  OidSet missing;
  for (std::string_view line : split_fields(*listed, '\n')) {
    git_oid id;
    if (line.size() == GIT_OID_HEXSZ + 1 && line[0] == '?' && git_oid_fromstrn(&id, line.data() + 1, GIT_OID_HEXSZ) == 0)
      missing.insert(id);
  }
  git_error_clear();
  TRY(fetch_missing(missing, "blob:none"));
  // A tree that was missing leads to what lies below it: the walk lists that.
  const bool any_tree = std::any_of(missing.begin(), missing.end(), [&](const git_oid& id) {
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb_.get(), &id) < 0) git_error_clear();
    return type == GIT_OBJECT_TREE;
  });
  if (!any_tree) return Unit{};
  return for_blame_by_walk(commit, git_path);
}

Result<Unit, GitError> Promisor::for_blame_by_walk(const git_oid* commit, const std::string& git_path) {
  OidSet level;
  {
    // The walk ends where the history does, at a shallow clone's boundary too; a commit
    // that cannot be read leaves the rest for git to fetch as it blames.
    auto ids = walk_ids_between(History::of(raw_), std::span(commit, 1), {}, std::numeric_limits<std::size_t>::max());
    if (ids.ok()) {
      for (const git_oid& id : *ids)
        if (auto tree = tree_of_commit(raw_, &id)) level.insert(*tree);
    }
    git_error_clear();
  }
  const std::vector<std::string_view> names = split_fields(git_path, '/');
  OidSet blobs;
  for (std::size_t depth = 0; depth < names.size() && !level.empty(); ++depth) {
    TRY(fetch_missing(level, "tree:0"));
    const std::string name(names[depth]);
    const bool last = depth + 1 == names.size();
    OidSet next;
    for (const git_oid& id : level) {
      TRY_ASSIGN(TreeHandle tree, tree_by_id(raw_, id));
      const git_tree_entry* e = git_tree_entry_byname(tree.get(), name.c_str());
      if (last && is_blob(e)) blobs.insert(*git_tree_entry_id(e));
      if (!last && is_tree(e)) next.insert(*git_tree_entry_id(e));
    }
    level = std::move(next);
  }
  return fetch_missing(blobs, "blob:none");
}

}  // namespace tarnwick::git
