/*
 * Turns an oid's text or a revision expression into owned libgit2 commits and trees. The tree
 * functions get their commit through the matching commit function, then read its tree. The first
 * failure ends the call as a GitError, and handles already filled free their objects on the way
 * out.
 */
#include "engine/history/revisions.h"

#include "engine/history/history.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

Result<CommitHandle, GitError> commit_by_oid(git_repository* repo, std::string_view oid) {
  git_oid id;
  // The length is passed, so the text needs no closing NUL; "12ab" becomes 12ab and 36 zeros,
  // looked up as a full id.
  TRY(check(git_oid_fromstrn(&id, oid.data(), oid.size())));
  git_commit* commit = nullptr;
  TRY(check(git_commit_lookup(&commit, repo, &id)));
  return CommitHandle(commit);
}

Result<std::pair<TreeHandle, TreeHandle>, GitError> commit_trees(git_repository* repo, std::string_view oid) {
  TRY_ASSIGN(CommitHandle commit, commit_by_oid(repo, oid));
  git_tree* tree = nullptr;
  TRY(check(git_commit_tree(&tree, commit.get())));
  TreeHandle new_tree(tree);
  TreeHandle old_tree;
  // A shallow clone's boundary is a root, as git shows it: every file added.
  TRY_ASSIGN(CommitHandle parent, History::of(repo).first_parent(commit.get()));
  // Without a parent, old_tree stays null, and callers must expect that.
  if (parent) {
    git_tree* ptree = nullptr;
    TRY(check(git_commit_tree(&ptree, parent.get())));
    old_tree.reset(ptree);
  }
  return std::pair{std::move(old_tree), std::move(new_tree)};
}

Result<CommitHandle, GitError> revision_commit(git_repository* repo, std::string_view rev) {
  // libgit2 reads the revision as a C string: a NUL would silently cut it short.
  if (has_nul(rev)) return err(nul_byte_error());
  std::string text(rev);
  git_object* obj = nullptr;
  TRY(check(git_revparse_single(&obj, repo, text.c_str())));
  ObjectHandle owned(obj);
  git_object* peeled = nullptr;
  // An annotated tag is followed to its commit; a tree or blob fails here, so the cast below
  // holds.
  TRY(check(git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT)));
  return CommitHandle(reinterpret_cast<git_commit*>(peeled));
}

Result<TreeHandle, GitError> revision_tree(git_repository* repo, std::string_view rev) {
  TRY_ASSIGN(CommitHandle commit, revision_commit(repo, rev));
  git_tree* tree = nullptr;
  TRY(check(git_commit_tree(&tree, commit.get())));
  return TreeHandle(tree);
}

}  // namespace tarnwick::git
