/*
 * Fills an in-memory index with the wanted HEAD entries, lends it to the repository, and has two
 * writers work from it in turn: libgit2's forced checkout, then write_direct_files for the entries
 * taken out beforehand. A failed step returns at once without taking back files already written;
 * the caller does that from its record.
 */
#include "engine/working_tree/discard_checkout.h"

#include "engine/working_tree/discard_writes.h"

namespace tarnwick::git {

Result<IndexHandle, GitError> check_out_entries(git_repository* repo, git_index* own,
                                                const std::optional<std::string>& workdir,
                                                const std::vector<const HeadEntry*>& entries,
                                                const std::vector<git_index_entry>& attributes, SetAside* aside) {
  git_index* raw_small = nullptr;
  TRY(check(git_index_new(&raw_small)));
  IndexHandle small(raw_small);
  for (const HeadEntry* e : entries) {
    git_index_entry entry{};
    entry.path = e->path.c_str();
    entry.id = e->id;
    entry.mode = e->mode;
    TRY(check(git_index_add(small.get(), &entry)));
  }
  for (git_index_entry e : attributes) {
    // A path also among the entries keeps HEAD's id, not the index's.
    if (git_index_get_bypath(small.get(), e.path, 0)) continue;
    if (git_index_add(small.get(), &e) < 0) git_error_clear();
  }
  // The checkout updates the repository's own index object: it gets the small one for the
  // while, and its own back afterwards, on every road.
  IndexSwap swap(repo, own);
  TRY(swap.set(small.get()));

  // The files no filter changes, where nothing stands, are written after the checkout
  // instead (see direct_files).
  std::vector<DirectFile> direct;
  git_odb* raw_odb = nullptr;
  // Without an object store no file is written directly: the list stays empty and the checkout
  // takes every entry.
  if (workdir && git_repository_odb(&raw_odb, repo) < 0) git_error_clear();
  OdbHandle odb(raw_odb);
  if (workdir && odb) direct = direct_files(repo, own, odb.get(), *workdir, entries, !attributes.empty());
  // Left in, these would be written twice.
  for (const DirectFile& d : direct) TRY(check(git_index_remove_bypath(small.get(), d.entry->path.c_str())));

  if (git_index_entrycount(small.get()) > 0) {
    git_checkout_options opts;
    TRY(check(git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION)));
    // Baseline and target are equal, so a missing file reads as a local deletion; these flags have
    // it written anyway.
    opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DONT_WRITE_INDEX;
    opts.baseline_index = small.get();
    if (aside) {
      opts.progress_cb = [](const char* path, std::size_t, std::size_t, void* payload) {
        // libgit2 also reports progress before the first file, with a null path.
        if (path) static_cast<SetAside*>(payload)->note_written(path);
      };
      opts.progress_payload = aside;
    }
    TRY(check(git_checkout_index(repo, small.get(), &opts)));
  }
  // A non-empty list implies that both workdir and odb are set.
  if (!direct.empty()) TRY(write_direct_files(direct, odb.get(), *workdir, small.get(), aside));
  return small;
}

}  // namespace tarnwick::git
