// Blame of the working-tree file and of a file at a revision.
//
// The working file is attributed through the committed version: the file is blamed as of
// HEAD, the committed bytes are diffed against the bytes on disk, and each unchanged line
// takes the blame of its old line; lines added or changed on disk belong to no commit.
// (libgit2's own blame of an in-memory buffer misattributes lines when a file has several
// separate local edits.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "engine/commit_info.h"
#include "engine/diff.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// Lines kept per blame; later lines are not even looked up.
constexpr std::size_t kBlameLineLimit = 4000;

// The file's bytes on disk: a symbolic link is its link text.
struct WorktreeBytes {
  std::string bytes;
  bool is_link = false;
};

Result<WorktreeBytes, GitError> read_worktree_bytes(const std::string& full) {
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return err(GitError::Io{IoError::from_current_errno()});
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
    while (true) {
      ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) return err(GitError::Io{IoError::from_current_errno()});
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        return WorktreeBytes{std::move(target), true};
      }
      target.resize(target.size() * 2);
    }
  }
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(GitError::Io{IoError::from_current_errno()});
  auto content = read_all_and_close(fd);
  if (!content.ok()) return err(GitError::Io{content.error()});
  return WorktreeBytes{std::move(content).value(), false};
}

// The working file as git would record it: the repository's line-ending rules
// (core.autocrlf, core.eol, the text and eol attributes) and ident applied. libgit2 knows
// no filter programs, so none the repository names runs.
Result<std::string, GitError> as_committed(git_repository* repo, const std::string& git_path,
                                           const std::string& bytes) {
  git_filter_list* raw_filters = nullptr;
  TRY(check(
      git_filter_list_load(&raw_filters, repo, nullptr, git_path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE)));
  if (!raw_filters) return bytes;  // nothing applies
  FilterListHandle filters(raw_filters);
  BufGuard out;
  TRY(check(git_filter_list_apply_to_buffer(&out.buf, raw_filters, bytes.data(), bytes.size())));
  return std::string(out.buf.ptr ? out.buf.ptr : "", out.buf.size);
}

struct CommitDetails {
  std::string short_oid, author, summary;
  std::int64_t time = 0;
};

// Which commit last changed each line of a committed version of the file (lines 1 to
// `max_line`; 0: all): git's own blame of it. libgit2's blame is an order of magnitude
// slower than git's on long histories, so git attributes the lines and the commits' details
// are read through libgit2 as for every other record.
class Attribution {
 public:
  // The version of `newest`.
  static Result<Attribution, GitError> at(Repository& repo, const std::string& git_path, const git_oid* newest,
                                          std::size_t max_line) {
    std::vector<std::string> args = blame_args(max_line);
    args.push_back(oid_hex(newest));
    args.push_back("--");
    args.push_back(git_path);
    // git reads only blobs of the history here, never the working tree, so no filter driver
    // can apply and the read needs no list of them.
    GitCommand command = GitCommand::in(repo.workdir().value_or(repo.git_dir()));
    TRY_ASSIGN(std::string out, run_git(command.read_only().args(args)));
    return parsed(out);
  }
  // HEAD's version, whose bytes are `committed`: given as the final contents, git blames
  // it from HEAD on (much faster than naming HEAD as the final commit).
  static Result<Attribution, GitError> at_head(const std::string& workdir, const std::string& git_path,
                                               std::string_view committed, std::size_t max_line) {
    std::vector<std::string> args = blame_args(max_line);
    args.insert(args.end(), {"--contents", "-", "--", git_path});
    TRY_ASSIGN(std::string out, run_git_read(workdir, args, std::string(committed)));
    return parsed(out);
  }

  // The commit of line n (from 1) of the blamed version, or null.
  const git_oid* commit_of(std::size_t n) const {
    if (n == 0 || n >= by_line_.size() || by_line_[n] == kNone) return nullptr;
    return &commits_[by_line_[n]];
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  static std::vector<std::string> blame_args(std::size_t max_line) {
    // Revisions the user asked git to pass over would change the attribution, and a
    // textconv program would both run and blame other lines than the file's.
    std::vector<std::string> args{"-c", "blame.ignoreRevsFile=", "blame", "--porcelain", "--no-textconv"};
    if (max_line) args.insert(args.end(), {"-L", "1," + std::to_string(max_line)});
    return args;
  }
  static Attribution parsed(std::string_view out) {
    Attribution a;
    a.parse(out);
    return a;
  }

  // "git blame --porcelain": each group starts with "<40 hex> <orig line> <final line>
  // [<count>]"; content lines start with a tab; every other line is a detail of the commit.
  void parse(std::string_view out) {
    std::unordered_map<std::string_view, std::uint32_t> index;
    for (std::string_view line : split_fields(out, '\n')) {
      if (line.size() < 42 || line[0] == '\t' || line[40] != ' ') continue;
      std::string_view hex = line.substr(0, 40);
      if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
      std::string_view rest = line.substr(41);  // "<orig line> <final line>[ <count>]"
      std::size_t sp = rest.find(' ');
      if (sp == std::string_view::npos) continue;
      rest = rest.substr(sp + 1);
      std::size_t final_no = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), final_no);
      auto [it, inserted] = index.try_emplace(hex, static_cast<std::uint32_t>(commits_.size()));
      if (inserted) {
        git_oid id;
        if (git_oid_fromstrn(&id, hex.data(), hex.size()) < 0) {
          git_error_clear();
          continue;
        }
        commits_.push_back(id);
      }
      if (final_no == 0) continue;
      if (by_line_.size() < final_no + 1) by_line_.resize(final_no + 1, kNone);
      by_line_[final_no] = it->second;
    }
  }
  std::vector<git_oid> commits_;
  std::vector<std::uint32_t> by_line_;
};

// One record per line of the text (at most kBlameLineLimit). `old_line(n)` gives the line of
// the blamed version that line n of the text is, or 0 when the line is not in it.
template <class OldLine>
std::vector<BlameLine> build_blame_lines(git_repository* repo, const Attribution& blame, std::string_view text,
                                         OldLine old_line) {
  std::unordered_map<git_oid, CommitDetails, OidHash, OidEq> cache;
  std::vector<std::string_view> lines = split_lines(text, LineEnds::kCrLfOnly, kBlameLineLimit);
  std::vector<BlameLine> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    BlameLine bl;
    bl.lineno = static_cast<std::uint32_t>(i + 1);
    bl.content = lossy_utf8(lines[i]);
    std::size_t old = old_line(i + 1);
    const git_oid* id = old ? blame.commit_of(old) : nullptr;
    if (id && !git_oid_is_zero(id)) {
      auto [it, inserted] = cache.try_emplace(*id);
      if (inserted) {
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repo, id) == 0) {
          CommitHandle owned(commit);
          CommitDetails& d = it->second;
          d.short_oid = oid_hex(id).substr(0, 7);
          if (const git_signature* a = git_commit_author(commit)) {
            if (a->name && is_utf8(a->name)) d.author = a->name;
            d.time = static_cast<std::int64_t>(a->when.time);
          }
          const char* summary = git_commit_summary(commit);
          if (summary && is_utf8(summary)) d.summary = summary;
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

Result<BlobHandle, GitError> blob_at(git_repository* repo, git_commit* commit, const std::string& git_path) {
  git_tree* raw_tree = nullptr;
  TRY(check(git_commit_tree(&raw_tree, commit)));
  TreeHandle tree(raw_tree);
  git_tree_entry* raw_entry = nullptr;
  TRY(check(git_tree_entry_bypath(&raw_entry, raw_tree, git_path.c_str())));
  TreeEntryHandle entry(raw_entry);
  git_blob* blob = nullptr;
  TRY(check(git_blob_lookup(&blob, repo, git_tree_entry_id(raw_entry))));
  return BlobHandle(blob);
}

std::string_view blob_bytes(git_blob* blob) {
  return std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                          static_cast<std::size_t>(git_blob_rawsize(blob)));
}

// Where each line of the new text was in the old one: for line n (from 1) of `new_bytes`,
// its line in `old_bytes`, or 0 when it was added or changed.
class LineMap {
 public:
  static Result<LineMap, GitError> between(std::string_view old_bytes, std::string_view new_bytes) {
    LineMap map;
    git_diff_options opts;
    TRY(check(git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION)));
    opts.context_lines = 0;
    opts.interhunk_lines = 0;
    opts.flags |= GIT_DIFF_FORCE_TEXT;
    TRY(check(git_diff_buffers(old_bytes.data(), old_bytes.size(), nullptr, new_bytes.data(), new_bytes.size(),
                               nullptr, &opts, nullptr, nullptr, &LineMap::on_hunk, nullptr, &map)));
    return map;
  }
  // Old line numbers of the first `count` new lines (index 0 unused), in one pass.
  std::vector<std::size_t> old_lines(std::size_t count) const {
    std::vector<std::size_t> out(count + 1, 0);
    std::size_t n = 1;
    long shift = 0;  // lines added minus lines removed by the hunks before line n
    auto fill_until = [&](std::size_t last) {  // unchanged lines up to `last`
      for (; n <= last && n <= count; ++n) out[n] = static_cast<std::size_t>(static_cast<long>(n) - shift);
    };
    for (const Hunk& h : hunks_) {
      if (h.new_lines > 0) {
        fill_until(h.new_start - 1);
        for (; n < h.new_start + h.new_lines && n <= count; ++n) out[n] = 0;  // added or changed
      } else {
        fill_until(h.new_start);  // a removal sits after line new_start of the new text
      }
      shift += static_cast<long>(h.new_lines) - static_cast<long>(h.old_lines);
    }
    fill_until(count);
    return out;
  }

 private:
  struct Hunk {
    std::size_t old_start, old_lines, new_start, new_lines;
  };
  static int on_hunk(const git_diff_delta*, const git_diff_hunk* h, void* payload) {
    auto* self = static_cast<LineMap*>(payload);
    self->hunks_.push_back(Hunk{static_cast<std::size_t>(h->old_start), static_cast<std::size_t>(h->old_lines),
                                static_cast<std::size_t>(h->new_start), static_cast<std::size_t>(h->new_lines)});
    return 0;
  }
  std::vector<Hunk> hunks_;
};

}  // namespace

GitResult<std::vector<BlameLine>> DefaultGitEngine::blame_worktree_file(Repository& repo, const std::string& path) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(std::string workdir, require_workdir(repo));
  if (!is_utf8(workdir)) return err(GitError::PathEncoding{lossy_utf8(workdir)});
  TRY_ASSIGN(std::string full, join_repo_path(workdir, path));
  TRY_ASSIGN(WorktreeBytes file, read_worktree_bytes(full));
  const std::string& bytes = file.bytes;
  if (has_nul(bytes)) return std::vector<BlameLine>{};
  TRY_ASSIGN(std::string git_path, to_git_path(path));
  // Compared with the committed version in git's form; the lines shown are the file's own.
  std::string converted;
  if (!file.is_link) {
    TRY_ASSIGN(converted, as_committed(r, git_path, bytes));
  }
  const std::string& comparable = file.is_link ? bytes : converted;

  // The committed version: HEAD's blob of the path.
  TRY_ASSIGN(CommitHandle head_commit, head_commit_of(r));
  TRY_ASSIGN(BlobHandle blob, blob_at(r, head_commit.get(), git_path));
  std::string_view committed = blob_bytes(blob.get());

  TRY_ASSIGN(LineMap map, LineMap::between(committed, comparable));
  const std::size_t shown = std::min(count_lines(bytes), kBlameLineLimit);
  const std::vector<std::size_t> old_of = map.old_lines(shown);
  std::size_t needed = 0;
  for (std::size_t o : old_of) needed = std::max(needed, o);
  const std::size_t committed_lines = count_lines(committed);
  // No line on disk is committed any more: nothing to attribute.
  if (needed == 0) return build_blame_lines(r, Attribution(), bytes, [](std::size_t) { return std::size_t{0}; });
  TRY_ASSIGN(Attribution blame,
             Attribution::at_head(workdir, git_path, committed, needed < committed_lines ? needed : 0));
  return build_blame_lines(r, blame, bytes, [&old_of](std::size_t n) { return old_of[n]; });
}

GitResult<std::vector<BlameLine>> DefaultGitEngine::blame_file_at_revision(Repository& repo, const std::string& path,
                                                                           const std::string& rev) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(CommitHandle commit, revision_commit(r, rev));
  TRY_ASSIGN(std::string git_path, to_git_path(path));
  TRY_ASSIGN(BlobHandle blob, blob_at(r, commit.get(), git_path));
  std::string_view bytes = blob_bytes(blob.get());
  if (has_nul(bytes)) return std::vector<BlameLine>{};
  const std::size_t lines = count_lines(bytes);
  TRY_ASSIGN(Attribution blame, Attribution::at(repo, git_path, git_commit_id(commit.get()),
                                                lines > kBlameLineLimit ? kBlameLineLimit : 0));
  return build_blame_lines(r, blame, bytes, [](std::size_t n) { return n; });
}

}  // namespace tarnwick::git
