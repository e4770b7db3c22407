// Branch changes through libgit2: switching to a local or remote-tracking branch (or any
// revision), creating a branch at HEAD, deleting a local branch, and the commits that
// separate HEAD from another revision.
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/commit_info.h"
#include "engine/filter_drivers.h"
#include "engine/libgit2.h"
#include "engine/promisor.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

constexpr std::size_t kComparisonLimit = 100;

// The branch of that kind, or none when libgit2 finds none (any lookup failure counts as
// "no such branch": the caller's next step answers for the name).
ReferenceHandle find_branch(git_repository* repo, const std::string& name, git_branch_t kind) {
  git_reference* found = nullptr;
  if (git_branch_lookup(&found, repo, name.c_str(), kind) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReferenceHandle(found);
}

ReferenceHandle find_reference(git_repository* repo, const std::string& name) {
  git_reference* found = nullptr;
  if (git_reference_lookup(&found, repo, name.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReferenceHandle(found);
}

// A local branch for a remote-tracking one, at its commit, tracking it. Never overwrites.
GitResult<Unit> create_tracking_branch(git_repository* repo, git_reference* remote_branch,
                                       const std::string& local_name, const std::string& remote_name) {
  git_object* peeled = nullptr;
  TRY(check(git_reference_peel(&peeled, remote_branch, GIT_OBJECT_COMMIT)));
  ObjectHandle commit(peeled);
  git_reference* created = nullptr;
  TRY(check(git_branch_create(&created, repo, local_name.c_str(), reinterpret_cast<git_commit*>(commit.get()), 0)));
  ReferenceHandle branch(created);
  TRY(check(git_branch_set_upstream(branch.get(), remote_name.c_str())));
  return Unit{};
}

// libgit2 refuses to point HEAD at a branch that another worktree of the repository has
// checked out, but only after the tree was written. The same test made before any file is
// touched leaves the working tree as it was.
GitResult<Unit> refuse_branch_of_other_worktree(git_repository* repo, git_reference* branch) {
  git_reference* head = nullptr;
  if (git_reference_lookup(&head, repo, "HEAD") < 0) {
    git_error_clear();
    return Unit{};
  }
  ReferenceHandle head_ref(head);
  if (git_reference_type(head) != GIT_REFERENCE_SYMBOLIC) return Unit{};
  const char* current = git_reference_symbolic_target(head);
  if (current && std::string_view(current) == git_reference_name(branch)) return Unit{};
  if (auto elsewhere = other_worktree_on(repo, git_reference_name(branch)))
    return err(branch_in_other_worktree(git_reference_name(branch), *elsewhere));
  int out = git_branch_is_checked_out(branch);
  if (out < 0) return err(last_git_error());
  if (out == 1) return err(branch_in_other_worktree(git_reference_name(branch), git_repository_commondir(repo)));
  return Unit{};
}

// Moving HEAD in two steps, as git does: its lock file is taken first (refused while
// another program holds it), and HEAD is written when the new tree is in place, with the
// reflog line libgit2's own HEAD change writes ("checkout: moving from A to B"). Dropped
// unused, HEAD stays as it was and the lock goes.
class HeadMove {
 public:
  static GitResult<HeadMove> lock(git_repository* repo) {
    HeadMove m;
    git_reference* head = nullptr;
    if (git_reference_lookup(&head, repo, "HEAD") == 0) {
      ReferenceHandle owned(head);
      if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
        m.old_ = git_reference_symbolic_target(head);
        if (m.old_.rfind("refs/heads/", 0) == 0) m.old_.erase(0, 11);
      } else if (const git_oid* id = git_reference_target(head)) {
        m.old_ = git_oid_tostr_s(id);
      }
    } else {
      git_error_clear();
    }
    git_transaction* tx = nullptr;
    TRY(check(git_transaction_new(&tx, repo)));
    m.tx_.reset(tx);
    TRY(check(git_transaction_lock_ref(tx, "HEAD")));
    return m;
  }

  // HEAD as it was, as the reflog names it: a branch's short name or a commit id.
  const std::string& old_name() const { return old_; }

  GitResult<Unit> to_branch(const std::string& ref) {
    std::string to = ref.rfind("refs/heads/", 0) == 0 ? ref.substr(11) : ref;
    TRY(check(git_transaction_set_symbolic_target(tx_.get(), "HEAD", ref.c_str(), nullptr, message(to).c_str())));
    return check(git_transaction_commit(tx_.get()));
  }

  GitResult<Unit> detached(const git_oid* id) {
    TRY(check(git_transaction_set_target(tx_.get(), "HEAD", id, nullptr, message(git_oid_tostr_s(id)).c_str())));
    return check(git_transaction_commit(tx_.get()));
  }

 private:
  std::string message(const std::string& to) const { return "checkout: moving from " + old_ + " to " + to; }
  Handle<git_transaction, git_transaction_free> tx_;
  std::string old_;
};

// libgit2 writes a file it updates over the old one (opened with O_TRUNC). A file system
// that holds back a file's new blocks (ext4) writes out, at that truncation, whatever the
// file last received and has not yet put on the disk: switching back to a branch seconds
// after leaving it then waits on the disk for every file, a tenth of a second each under
// load. As git does, each such file is unlinked just before libgit2 writes it, so it is
// written as a new file. Only files libgit2 is about to write over are removed, one at a
// time in its writing order: the listing of what it will update comes from its
// notifications, which arrive before anything is written and only for a checkout that goes
// ahead once all of them are in (the first write follows the progress report of step 0).
// Should libgit2 write in another order, a file is simply written over as before.
class FreshWrites {
 public:
  explicit FreshWrites(const char* workdir) : root_(workdir ? workdir : "") {}

  void attach(git_checkout_options& options) {
    if (root_.empty()) return;
    options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
    options.notify_cb = &FreshWrites::notified;
    options.notify_payload = this;
    options.progress_cb = &FreshWrites::progressed;
    options.progress_payload = this;
  }

 private:
  static bool regular(const git_diff_file* f) {
    return f && (f->mode == GIT_FILEMODE_BLOB || f->mode == GIT_FILEMODE_BLOB_EXECUTABLE);
  }

  // A file on disk that the checkout will replace by a file: libgit2 is going to open it
  // for writing.
  static int notified(git_checkout_notify_t why, const char* path, const git_diff_file* /*baseline*/,
                      const git_diff_file* target, const git_diff_file* workdir, void* payload) {
    auto& self = *static_cast<FreshWrites*>(payload);
    if (why == GIT_CHECKOUT_NOTIFY_UPDATED && path && regular(target) && regular(workdir))
      self.planned_.emplace_back(path);
    return 0;
  }

  // Step 0 comes once the checkout is decided and before its first write; each later step
  // names what was just done.
  static void progressed(const char* path, std::size_t /*completed*/, std::size_t /*total*/, void* payload) {
    auto& self = *static_cast<FreshWrites*>(payload);
    if (!path) {
      self.next_ = 0;
    } else if (self.next_ < self.planned_.size() && self.planned_[self.next_] == path) {
      ++self.next_;
    } else {
      return;
    }
    if (self.next_ < self.planned_.size()) ::unlink((self.root_ + self.planned_[self.next_]).c_str());
  }

  std::string root_;
  std::vector<std::string> planned_;
  std::size_t next_ = 0;
};

bool skips_worktree(const git_index_entry* entry) {
  return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

// The folders of a cone-mode sparse checkout as git writes them into info/sparse-checkout:
// "/*" and "!/*/" (the files at the top), then each folder as "/a/b/", wholly inside unless
// "!/a/b/*/" follows it (then only its own files are, the way to a deeper folder).
struct Cone {
  std::set<std::string, std::less<>> whole;
  std::set<std::string, std::less<>> own_files;

  bool includes(std::string_view path) const {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return true;
    if (own_files.count(path.substr(0, slash))) return true;
    for (; slash != std::string_view::npos; slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1))
      if (whole.count(path.substr(0, slash))) return true;
    return false;
  }
};

// git escapes the characters a pattern gives a meaning to with a backslash.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

// The working tree's sparse checkout: whether it has one, and its cone when its patterns
// are a cone's.
struct Sparse {
  bool on = false;
  std::optional<Cone> cone;
};

std::optional<Cone> read_cone(const std::string& git_dir) {
  std::ifstream in(git_dir + "info/sparse-checkout", std::ios::binary);
  if (!in) return std::nullopt;

  Cone out;
  std::set<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#' || line == "/*" || line == "!/*/") continue;
    const std::string_view l(line);
    if (l.size() > 5 && l.substr(0, 2) == "!/" && l.substr(l.size() - 3) == "/*/")
      out.own_files.insert(unescaped(l.substr(2, l.size() - 5)));
    else if (l.size() > 2 && l.front() == '/' && l.back() == '/')
      listed.insert(unescaped(l.substr(1, l.size() - 2)));
    else
      return std::nullopt;
  }
  for (const auto& folder : listed)
    if (!out.own_files.count(folder)) out.whole.insert(folder);
  return out;
}

Sparse sparse_checkout(git_repository* repo) {
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) < 0) {
    git_error_clear();
    return {};
  }
  ConfigHandle config(raw_config);
  const std::string git_dir = git_repository_path(repo);
  // git sparse-checkout writes its settings into the working tree's own configuration
  // ("config.worktree", read when extensions.worktreeConfig is on), which libgit2 does not
  // read; that file comes first.
  ConfigHandle own;
  int per_worktree = 0;
  if (git_config_get_bool(&per_worktree, config.get(), "extensions.worktreeConfig") == 0 && per_worktree) {
    git_config* raw_own = nullptr;
    if (git_config_open_ondisk(&raw_own, (git_dir + "config.worktree").c_str()) == 0) own.reset(raw_own);
  }
  git_error_clear();
  auto flag = [&](const char* name) {
    int value = 0;
    for (git_config* c : {own.get(), config.get()}) {
      if (c && git_config_get_bool(&value, c, name) == 0) return value != 0;
      git_error_clear();
    }
    return false;
  };
  Sparse out;
  out.on = flag("core.sparseCheckout");
  if (out.on && flag("core.sparseCheckoutCone")) out.cone = read_cone(git_dir);
  return out;
}

// The paths a switch from `from` to `to` changes that a sparse checkout leaves off the
// disk: those the index marks skip-worktree, and, in cone mode, those new to the index
// outside the cone. git updates their index entries (skip-worktree kept) and writes no file
// for them; libgit2 knows no such entries and counts each missing file as a conflict.
// Without a sparse checkout git writes the files of skip-worktree entries like any other,
// and so does libgit2.
GitResult<std::vector<std::string>> off_disk_changes(git_repository* repo, git_index* index, git_tree* from,
                                                     git_tree* to) {
  const Sparse sparse = sparse_checkout(repo);
  if (!sparse.on) return std::vector<std::string>{};
  const std::optional<Cone>& cone = sparse.cone;
  git_diff_options opts;
  TRY(check(git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION)));
  git_diff* raw_diff = nullptr;
  TRY(check(git_diff_tree_to_tree(&raw_diff, repo, from, to, &opts)));
  DiffHandle diff(raw_diff);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    for (const char* path : {d->old_file.path, d->new_file.path}) {
      if (!path || (!out.empty() && out.back() == path)) continue;
      const git_index_entry* e = git_index_get_bypath(index, path, 0);
      if (skips_worktree(e) || (!e && cone && !cone->includes(path))) out.emplace_back(path);
    }
  }
  return out;
}

// Sets or removes the entry the tree has at `path`, in the index or in its changed copy.
GitResult<Unit> take_from_tree(git_index* index, git_tree* tree, const std::string& path, bool skip_worktree) {
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) < 0) {
    git_error_clear();
    if (git_index_remove(index, path.c_str(), 0) < 0) git_error_clear();  // not there: nothing to remove
    return Unit{};
  }
  TreeEntryHandle entry(raw_entry);
  if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) return Unit{};
  git_index_entry e{};
  e.path = path.c_str();
  e.mode = git_tree_entry_filemode(entry.get());
  git_oid_cpy(&e.id, git_tree_entry_id(entry.get()));
  TRY(check(git_index_add(index, &e)));
  if (skip_worktree) {
    // The bit is set on the index's own entry: git_index_add keeps only the extended flags
    // it knows of.
    const git_index_entry* added = git_index_get_bypath(index, path.c_str(), 0);
    if (!added) return err(GitError::Git{GIT_ERROR_INDEX, "the index lost the entry of '" + path + "'"});
    git_index_entry copy = *added;
    copy.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
    TRY(check(git_index_add(index, &copy)));
  }
  return Unit{};
}

// Checks the tree out with libgit2's safe strategy (local changes in the way refuse it and
// nothing is overwritten), under git's index lock until the new index is in place. The
// files are expected as `baseline` has them (HEAD's tree when none is given). What git
// leaves off the disk (skip-worktree entries, a sparse checkout's new files outside its
// cone) is told to libgit2 as already in the target's state, so it neither writes it nor
// counts its missing file as a local change, and its index entries take the target's
// version afterwards, skip-worktree set.
GitResult<Unit> check_out_tree(git_repository* repo, git_object* tree_ish, git_object* baseline = nullptr) {
  TRY_ASSIGN(LockedIndex locked, LockedIndex::take(repo));
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  FreshWrites fresh(git_repository_workdir(repo));
  fresh.attach(options);
  // The new index is written once, by the lock's write: a write of libgit2's own before it
  // read every file the checkout wrote once more (their times are newer than the index's).
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_WRITE_INDEX;
  ObjectHandle baseline_tree = baseline ? nullptr : head_peeled(repo, GIT_OBJECT_TREE);
  if (baseline) {
    git_object* peeled = nullptr;
    TRY(check(git_object_peel(&peeled, baseline, GIT_OBJECT_TREE)));
    baseline_tree.reset(peeled);
    options.baseline = reinterpret_cast<git_tree*>(peeled);
  }
  git_object* target_raw = nullptr;
  TRY(check(git_object_peel(&target_raw, tree_ish, GIT_OBJECT_TREE)));
  ObjectHandle target(target_raw);
  auto* target_tree = reinterpret_cast<git_tree*>(target.get());

  std::vector<std::string> off_disk;
  IndexHandle expected;
  if (baseline_tree) {
    auto* from = reinterpret_cast<git_tree*>(baseline_tree.get());
    TRY_ASSIGN(off_disk, off_disk_changes(repo, locked.index(), from, target_tree));
    if (!off_disk.empty()) {
      git_index* raw_expected = nullptr;
      TRY(check(git_index_new(&raw_expected)));
      expected.reset(raw_expected);
      TRY(check(git_index_read_tree(raw_expected, from)));
      for (const auto& path : off_disk) TRY(take_from_tree(raw_expected, target_tree, path, false));
      options.baseline_index = raw_expected;
    }
  }
  TRY(refuse_checkout_in_git_folders(repo, reinterpret_cast<git_tree*>(baseline_tree.get()), target_tree));
  TRY(check(git_checkout_tree(repo, tree_ish, &options)));
  for (const auto& path : off_disk) TRY(take_from_tree(locked.index(), target_tree, path, true));
  return locked.write();
}

// Every commit reachable from `from` and not from `hidden`, newest commit time first, at
// most kComparisonLimit of them.
GitResult<std::vector<CommitInfo>> walk_between(const History& history, const git_oid* from, const git_oid* hidden) {
  TRY_ASSIGN(std::vector<git_oid> ids,
             walk_ids_between(history, std::span(from, 1), std::span(hidden, 1), kComparisonLimit));
  std::vector<CommitInfo> out;
  for (const git_oid& id : ids) {
    git_commit* found = nullptr;
    TRY(check(git_commit_lookup(&found, history.repo(), &id)));
    CommitHandle commit(found);
    out.push_back(build_commit_info(commit.get(), history));
  }
  return out;
}

}  // namespace

GitResult<Unit> DefaultGitEngine::switch_branch(Repository& repo, const std::string& name) {
  FilterScope filters(repo, FilterRuns::kAsked);
  TRY(check_name(name));
  git_repository* r = raw(repo);
  // HEAD's own lock before anything changes: while another program holds it nothing is
  // touched, and once the tree and the index are on the target nothing can keep HEAD from
  // following them.
  TRY_ASSIGN(HeadMove move, HeadMove::lock(r));

  // The target: a local branch of that name; else, for a remote-tracking branch, the local
  // branch of its name without the remote (made at its commit, tracking it, when missing);
  // else the name as a revision.
  std::string target = name;
  if (!find_branch(r, name, GIT_BRANCH_LOCAL)) {
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos && slash + 1 < name.size()) {
      if (auto remote_branch = find_branch(r, name, GIT_BRANCH_REMOTE)) {
        target = name.substr(slash + 1);
        if (!find_branch(r, target, GIT_BRANCH_LOCAL))
          TRY(create_tracking_branch(r, remote_branch.get(), target, name));
      }
    }
  }

  // A local branch is checked out at its own commit, even when a tag of the same name
  // exists (the revision parser would take the tag, and HEAD would then name a branch
  // whose tree is not the one on disk).
  ReferenceHandle branch = find_reference(r, "refs/heads/" + target);
  ObjectHandle object;
  if (branch) {
    TRY(refuse_branch_of_other_worktree(r, branch.get()));
    git_object* peeled = nullptr;
    TRY(check(git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT)));
    object.reset(peeled);
  } else {
    git_object* resolved = nullptr;
    git_reference* ref = nullptr;
    TRY(check(git_revparse_ext(&resolved, &ref, r, target.c_str())));
    object.reset(resolved);
    git_reference_free(ref);
  }

  // HEAD names a commit (a tag's, never the tag): a target that peels to none is refused
  // before the checkout.
  git_object* peeled = nullptr;
  TRY(check(git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT)));
  ObjectHandle commit(peeled);

  ObjectHandle before = head_peeled(r, GIT_OBJECT_COMMIT);
  // In a partial clone, what the checkout reads is fetched first.
  TRY(Promisor(repo, credential_helper_, FetchLocks::kKeep)
          .for_checkout(before ? git_commit_tree_id(reinterpret_cast<git_commit*>(before.get())) : nullptr,
                        git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get()))));
  TRY(check_out_tree(r, object.get()));
  auto moved = branch ? move.to_branch(git_reference_name(branch.get()))
                      : move.detached(git_object_id(commit.get()));
  if (moved.ok()) return Unit{};
  // HEAD could not move after all: the tree and the index go back to where HEAD stayed
  // (local changes carried over stay with them).
  if (before && check_out_tree(r, before.get(), object.get()).ok()) return moved;
  return err(GitError::Message{translate("error.switch.headNotMoved", {{"target", lossy_utf8(target)},
                                                                       {"head", lossy_utf8(move.old_name())},
                                                                       {"error", error_text(moved.error())}})});
}

GitResult<Unit> DefaultGitEngine::create_branch_at_head(Repository& repo, const std::string& name, bool checkout) {
  TRY(check_name(name));
  git_repository* r = raw(repo);
  {
    TRY_ASSIGN(CommitHandle commit, head_commit_of(r));
    git_reference* created = nullptr;
    TRY(check(git_branch_create(&created, r, name.c_str(), commit.get(), 0)));
    git_reference_free(created);
  }
  if (!checkout) return Unit{};
  return switch_branch(repo, name);
}

GitResult<Unit> DefaultGitEngine::delete_local_branch(Repository& repo, const std::string& name) {
  TRY(check_name(name));
  git_repository* r = raw(repo);
  // Untranslated on purpose: delete_branch answers this one fixed text in every interface language.
  if (!find_branch(r, name, GIT_BRANCH_LOCAL) && find_branch(r, name, GIT_BRANCH_REMOTE))
    return err(GitError::Message{name + " solo existe en el remoto: bórrala desde el servidor"});
  git_reference* found = nullptr;
  TRY(check(git_branch_lookup(&found, r, name.c_str(), GIT_BRANCH_LOCAL)));
  ReferenceHandle branch(found);
  if (auto elsewhere = other_worktree_on(r, git_reference_name(branch.get())))
    return err(branch_in_other_worktree(git_reference_name(branch.get()), *elsewhere));
  return check(git_branch_delete(branch.get()));
}

GitResult<BranchComparison> DefaultGitEngine::compare_branch(Repository& repo, const std::string& branch) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(CommitHandle head_commit, head_commit_of(r));

  TRY(check_name(branch));
  git_object* resolved = nullptr;
  TRY(check(git_revparse_single(&resolved, r, branch.c_str())));
  ObjectHandle other(resolved);
  git_object* other_peeled_raw = nullptr;
  TRY(check(git_object_peel(&other_peeled_raw, other.get(), GIT_OBJECT_COMMIT)));
  ObjectHandle other_commit(other_peeled_raw);

  const git_oid* mine = git_commit_id(head_commit.get());
  const git_oid* theirs = git_object_id(other_commit.get());
  BranchComparison out;
  const History history = History::of(r);
  TRY_ASSIGN(out.ahead, walk_between(history, mine, theirs));
  TRY_ASSIGN(out.behind, walk_between(history, theirs, mine));
  return out;
}

}  // namespace tarnwick::git
