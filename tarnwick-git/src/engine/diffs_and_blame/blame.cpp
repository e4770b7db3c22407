// Blame of the working-tree file and of a file at a revision.
//
// git attributes the lines (libgit2's blame is an order of magnitude slower than git's on long
// histories): for the working file git's own blame of it, which compares the file as git
// would record it (the repository's line-ending rules applied, no filter program run) with
// HEAD's version, so lines added or changed on disk belong to no commit. During a merge git
// also looks in the merged commits; what it finds only there is not in HEAD's history yet, so
// it counts as not committed either. The commits' details are read through libgit2 as for
// every other record.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "engine/diffs_and_blame/diff.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/history/commit_info.h"
#include "engine/history/commit_text.h"
#include "engine/history/history.h"
#include "engine/remote/promisor.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/lock_yield.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// Lines kept per blame; later lines are not even looked up.
constexpr std::size_t kBlameLineLimit = 4000;
// Longer files are blamed for their first kBlameLineLimit lines only: git's answer for the
// whole of such a file (some 70 bytes a line) would outweigh what the range costs git.
constexpr std::size_t kWholeFileLines = 200000;

// Larger working-tree files are not blamed: they are read whole, and git reads them whole
// again.
constexpr std::uint64_t kLargestBlamed = std::uint64_t(256) << 20;

// The file's bytes on disk: a symbolic link is its link text.
struct WorktreeBytes {
  std::string bytes;
  bool is_link = false;
};

Result<WorktreeBytes, GitError> read_worktree_bytes(const std::string& full, const std::string& path) {
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return err(io_now());
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
    while (true) {
      ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) return err(io_now());
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        return WorktreeBytes{std::move(target), true};
      }
      target.resize(target.size() * 2);
    }
  }
  // git blames only a file or a link; a named pipe, which would hold the read (and the
  // repository's locks) until a writer came, is refused as git refuses it.
  const auto refused = [&] {
    return err(GitError::Message{translate("error.blame.notAFile", {{"path", lossy_utf8(path)}})});
  };
  if (!S_ISREG(st.st_mode)) return refused();
  auto content = read_regular_file(full, kLargestBlamed);
  if (!content.ok()) {
    // Replaced meanwhile by what is no file, or too large.
    if (content.error().code == EINVAL || content.error().code == EISDIR) return refused();
    if (content.error().code == EFBIG)
      return err(GitError::Message{translate(
          "error.blame.tooLarge", {{"path", lossy_utf8(path)}, {"mib", std::to_string(kLargestBlamed >> 20)}})});
    return err(GitError::Io{content.error()});
  }
  return WorktreeBytes{std::move(content).value(), false};
}

struct CommitDetails {
  std::string short_oid, author, summary;
  std::int64_t time = 0;
};

// Which commit last changed each line of a version of the file of `lines` lines: git's blame
// of it. git is asked for the whole file, even when fewer lines are shown, up to
// kWholeFileLines: limited to a range of lines ("-L") the same blame took git 1.4 times as
// long on a file of 50,000 lines.
class Attribution {
 public:
  // The version of `newest`.
  // git's own fetch of what a partial clone still lacks, which the blame may start, is
  // sealed by `promisor` as the program's own fetches are.
  static Result<Attribution, GitError> at(Repository& repo, Promisor& promisor, const std::string& git_path,
                                          const git_oid* newest, std::size_t lines) {
    std::vector<std::string> args = blame_args(lines);
    args.push_back(oid_hex(newest));
    args.push_back("--");
    args.push_back(git_path);
    // git reads only blobs of the history here, never the working tree, so no filter driver
    // can apply and the read needs no list of them.
    GitCommand command = GitCommand::in(place_of(repo));
    command.read_only();
    TRY_ASSIGN(LazyFetchSeal seal, promisor.seal_lazy_fetch(command));
    command.reusing_freed_memory().args(args);
    // A long history takes git a while: the repository's other commands go on meanwhile.
    TRY_ASSIGN(std::string out, outside_locks([&] { return run_git(command); }));
    return parsed(out);
  }
  // The file in the working tree, against HEAD's history. git reads the file as it would
  // record it, with every filter driver off.
  static Result<Attribution, GitError> of_worktree(const GitPlace& workdir, Promisor& promisor,
                                                   const std::string& git_path, std::size_t lines) {
    TRY_ASSIGN(GitCommand command, read_command(workdir));
    TRY_ASSIGN(LazyFetchSeal seal, promisor.seal_lazy_fetch(command));
    command.reusing_freed_memory().args(blame_args(lines)).args({"--", git_path});
    TRY_ASSIGN(std::string out, outside_locks([&] { return run_git(command); }));
    return parsed(out);
  }

  // Lines attributed to one of `commits` become lines of no commit.
  void forget(const std::unordered_set<git_oid, OidHash, OidEq>& commits) {
    for (std::uint32_t& c : by_line_)
      if (c != kNone && commits.count(commits_[c])) c = kNone;
  }

  // The commit of line n (from 1) of the blamed version, or null.
  const git_oid* commit_of(std::size_t n) const {
    if (n == 0 || n >= by_line_.size() || by_line_[n] == kNone) return nullptr;
    return &commits_[by_line_[n]];
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  static std::vector<std::string> blame_args(std::size_t lines) {
    // Revisions the user asked git to pass over would change the attribution, and a
    // textconv program would both run and blame other lines than the file's. The lines'
    // text is read here, so git is asked for its groups alone, without it ("--incremental":
    // a third less to write, carry and read than "--porcelain", which repeats every line).
    std::vector<std::string> args{"-c", "blame.ignoreRevsFile=", "blame", "--incremental", "--no-textconv"};
    if (lines > kWholeFileLines) args.insert(args.end(), {"-L", "1," + std::to_string(kBlameLineLimit)});
    return args;
  }
  static Attribution parsed(std::string_view out) {
    Attribution a;
    a.parse(out);
    return a;
  }

  // "git blame --incremental": each group of lines starts with "<40 hex> <orig line> <final
  // line> <count>"; every other line is a detail of the commit ("author ...", "summary ...",
  // "filename ..."), none of which starts with 40 hexadecimal digits and a space.
  void parse(std::string_view out) {
    std::unordered_map<std::string_view, std::uint32_t> index;
    for (std::string_view line : split_fields(out, '\n')) {
      if (line.size() < 42 || line[40] != ' ') continue;
      std::string_view hex = line.substr(0, 40);
      if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
      std::size_t numbers[3] = {0, 0, 0};  // orig line, final line, count
      const char* p = line.data() + 41;
      const char* end = line.data() + line.size();
      bool whole = true;
      for (std::size_t& n : numbers) {
        auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc()) {
          whole = false;
          break;
        }
        p = next < end && *next == ' ' ? next + 1 : next;
      }
      const std::size_t final_no = numbers[1], count = numbers[2];
      if (!whole || final_no == 0 || count == 0 || final_no > std::numeric_limits<std::uint32_t>::max() - count)
        continue;
      auto [it, inserted] = index.try_emplace(hex, static_cast<std::uint32_t>(commits_.size()));
      if (inserted) {
        git_oid id;
        if (git_oid_fromstrn(&id, hex.data(), hex.size()) < 0) {
          git_error_clear();
          index.erase(it);
          continue;
        }
        commits_.push_back(id);
      }
      if (by_line_.size() < final_no + count) by_line_.resize(final_no + count, kNone);
      std::fill(by_line_.begin() + static_cast<std::ptrdiff_t>(final_no),
                by_line_.begin() + static_cast<std::ptrdiff_t>(final_no + count), it->second);
    }
  }
  std::vector<git_oid> commits_;
  std::vector<std::uint32_t> by_line_;
};

// One record per line of the text (at most kBlameLineLimit); line n of the text is line n
// of the version git blamed. An id of zeros is git's mark of a line not committed yet.
std::vector<BlameLine> build_blame_lines(git_repository* repo, const Attribution& blame, std::string_view text) {
  std::unordered_map<git_oid, CommitDetails, OidHash, OidEq> cache;
  std::vector<std::string_view> lines = split_lines(text, LineEnds::kCrLfOnly, kBlameLineLimit);
  std::vector<BlameLine> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    BlameLine bl;
    bl.lineno = static_cast<std::uint32_t>(i + 1);
    bl.content = lossy_utf8(lines[i]);
    const git_oid* id = blame.commit_of(i + 1);
    if (id && !git_oid_is_zero(id)) {
      auto [it, inserted] = cache.try_emplace(*id);
      if (inserted) {
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repo, id) == 0) {
          CommitHandle owned(commit);
          CommitDetails& d = it->second;
          d.short_oid = oid_hex(id).substr(0, 7);
          if (const git_signature* a = git_commit_author(commit)) {
            d.author = commit_text(commit, a->name);
            d.time = static_cast<std::int64_t>(a->when.time);
          }
          d.summary = commit_text(commit, git_commit_summary(commit));
          git_error_clear();
        } else {
          git_error_clear();
        }
      }
      bl.oid = oid_hex(id);
      bl.short_oid = it->second.short_oid;
      bl.author = it->second.author;
      bl.time = it->second.time;
      bl.summary = it->second.summary;
    }
    out.push_back(std::move(bl));
  }
  return out;
}

// The commits of a merge in progress that HEAD's history does not hold: those of MERGE_HEAD
// and their ancestors that are not HEAD's. None outside a merge.
Result<std::unordered_set<git_oid, OidHash, OidEq>, GitError> merged_commits(git_repository* repo,
                                                                             const git_oid* head) {
  std::vector<git_oid> heads;
  int rc = git_repository_mergehead_foreach(
      repo,
      [](const git_oid* id, void* payload) {
        static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
        return 0;
      },
      &heads);
  std::unordered_set<git_oid, OidHash, OidEq> out;
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return out;
  }
  TRY(check(rc));
  TRY_ASSIGN(std::vector<git_oid> ids, walk_ids_between(History::of(repo), heads, std::span(head, 1),
                                                        std::numeric_limits<std::size_t>::max()));
  out.insert(ids.begin(), ids.end());
  return out;
}

Result<TreeEntryHandle, GitError> entry_at(git_commit* commit, const std::string& git_path) {
  git_tree* raw_tree = nullptr;
  TRY(check(git_commit_tree(&raw_tree, commit)));
  TreeHandle tree(raw_tree);
  git_tree_entry* raw_entry = nullptr;
  TRY(check(git_tree_entry_bypath(&raw_entry, raw_tree, git_path.c_str())));
  return TreeEntryHandle(raw_entry);
}

Result<BlobHandle, GitError> blob_at(git_repository* repo, git_commit* commit, const std::string& git_path) {
  TRY_ASSIGN(TreeEntryHandle entry, entry_at(commit, git_path));
  git_blob* blob = nullptr;
  TRY(check(git_blob_lookup(&blob, repo, git_tree_entry_id(entry.get()))));
  return BlobHandle(blob);
}

std::string_view blob_bytes(git_blob* blob) {
  return std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                          static_cast<std::size_t>(git_blob_rawsize(blob)));
}

}  // namespace

GitResult<std::vector<BlameLine>> DefaultGitEngine::blame_worktree_file(Repository& repo, const std::string& path) {
  TRY(check_worktree_path(path));
  git_repository* r = raw(repo);
  TRY_ASSIGN(std::string workdir, require_workdir(repo));
  if (!is_utf8(workdir)) return err(GitError::PathEncoding{lossy_utf8(workdir)});
  TRY_ASSIGN(std::string full, join_repo_path(workdir, path));
  // What lies beyond a link is no file of this tree: its lines are not read.
  TRY(refuse_beyond_symlink(workdir, path));
  TRY_ASSIGN(WorktreeBytes file, read_worktree_bytes(full, path));
  const std::string& bytes = file.bytes;
  if (has_nul(bytes)) return std::vector<BlameLine>{};
  TRY_ASSIGN(std::string git_path, to_git_path(path));
  // A file HEAD does not hold fails as libgit2 reports it; its contents are git's to read.
  TRY_ASSIGN(CommitHandle head_commit, head_commit_of(r));
  Promisor promisor(repo, credential_helper_, FetchLocks::kLetOthersIn);
  TRY(promisor.for_blame(git_commit_id(head_commit.get()), git_path));
  TRY_ASSIGN(TreeEntryHandle entry, entry_at(head_commit.get(), git_path));
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) {
    TRY(blob_at(r, head_commit.get(), git_path));  // a folder or a submodule: libgit2's refusal
  }
  TRY_ASSIGN(auto merged, merged_commits(r, git_commit_id(head_commit.get())));
  TRY_ASSIGN(Attribution blame, Attribution::of_worktree(place_of(repo), promisor, git_path, count_lines(bytes)));
  if (!merged.empty()) blame.forget(merged);
  return build_blame_lines(r, blame, bytes);
}

GitResult<std::vector<BlameLine>> DefaultGitEngine::blame_file_at_revision(Repository& repo, const std::string& path,
                                                                           const std::string& rev) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(CommitHandle commit, revision_commit(r, rev));
  TRY_ASSIGN(std::string git_path, to_git_path(path));
  Promisor promisor(repo, credential_helper_, FetchLocks::kLetOthersIn);
  TRY(promisor.for_blame(git_commit_id(commit.get()), git_path));
  TRY_ASSIGN(BlobHandle blob, blob_at(r, commit.get(), git_path));
  std::string_view bytes = blob_bytes(blob.get());
  if (has_nul(bytes)) return std::vector<BlameLine>{};
  TRY_ASSIGN(Attribution blame,
             Attribution::at(repo, promisor, git_path, git_commit_id(commit.get()), count_lines(bytes)));
  return build_blame_lines(r, blame, bytes);
}

}  // namespace tarnwick::git
