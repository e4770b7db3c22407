#pragma once
// Files a write moves out of its way, kept inside the git folder until the write is in the
// index, put back when it fails; the record of them, which the recovery after a crash or a
// kill (recovery.h) finds and puts back.
//
// A file whose bytes the object store holds exactly (a regular file no filter changes, clean
// by its index entry) need not move: the record names its object and permissions, the write
// removes it, and putting it back writes it again from the object store (into the record's
// folder first, then on as a moved file comes back).
//
// A record of everything that will move is written and synced before anything moves, in a
// folder of its own under "<git dir>/tarnwick-aside" named after its owner (machine, boot,
// process id and start time). Files move there by rename (on the same file system; a copy
// that never holds a file in memory otherwise), so the size of a file costs nothing. Only
// while the index lock is held does anything move, and the record goes before the lock
// does; so a record whose owner no longer runs belongs to a write that never finished.
//
// What the write puts in the working tree is noted as it lands (inode, size and times of
// each file), so that putting things back after a kill removes only what the write itself
// left: a file made or changed since by someone else stays, and an earlier version that
// would take its place is kept beside it (at "<path>.tarnwick-original"). A file the kill
// caught between its write and its note is the write's when its bytes are the object the
// record names for it, or the start of it (compared piece by piece as the object is read,
// whatever its size), or when its clean filters make that object of it (a filtered file
// written whole, judged as git would stage it). A
// record narrowed to the entries that could not come back holds the list of them ("kept"),
// and then those alone are put back.
#include <git2.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

class SetAside {
 public:
  enum class Kind : char {
    kAside = 'a',    // a file, link or special file moved out of the way
    kCreated = 'c',  // nothing was there: what the write puts there goes when it is undone
    kFolder = 'd',   // a folder the write creates for those
    kRebuilt = 'r',  // a file the object store holds: removed, written from there to come back
  };
  struct Entry {
    Kind kind;
    std::string path;  // relative to the working tree, '/' separated
    std::string id;    // the object id (hex) of the file the write puts there, if one
    // kRebuilt: the object id (hex) of the file that stood there, and its permission bits.
    std::string old_id = {};
    unsigned old_perms = 0;
  };

  // Writes the record of `entries` (and syncs it) before anything moves.
  static Result<SetAside, GitError> begin(const std::string& git_dir, const std::string& workdir,
                                          std::vector<Entry> entries);
  SetAside(SetAside&& other) noexcept;
  SetAside& operator=(SetAside&& other) noexcept;
  ~SetAside();

  const std::vector<Entry>& entries() const { return entries_; }
  // Moves an aside entry's file into the record's folder; removes a rebuilt entry's file.
  Result<Unit, GitError> move(std::size_t i);
  // Makes the moves lasting (before the write overwrites anything).
  void sync();
  // Notes what the write has just put at `path` (an entry of the record), as it is now.
  void note_written(const std::string& path);
  // Notes what the write has just put at `path` with no filter (its bytes the object the
  // record names for it), as `st` says. These notes go to disk in batches: a kill that
  // loses the last of them leaves files that are told as the write's by their bytes.
  void note_written(const std::string& path, const struct stat& st);
  // Makes those notes lasting: written, and synced where one names a filtered file (the
  // others are told by their bytes after a crash too).
  void sync_written();
  // Puts one moved entry back (a rebuilt one from `odb`, the repository's object store); a
  // failure names the path and where its content is kept.
  Result<Unit, GitError> put_back(std::size_t i, git_odb* odb = nullptr);
  // Undoes the write: what it created goes, everything moved comes back (a rebuilt entry from
  // `odb`). Every entry is tried; the first that cannot come back is answered, and then the
  // record stays (so the next open tries again) with its content.
  Result<Unit, GitError> roll_back(git_odb* odb = nullptr);
  // The same, judged by the notes of what the write put there, as after a kill: only what
  // they name as the write's goes (a file it was cut short in, by its bytes, through `odb`;
  // with `repo`, a filtered one through its clean filters),
  // and an earlier version whose path another program filled meanwhile is kept beside it.
  Result<Unit, GitError> roll_back_noted(git_odb* odb, git_repository* repo = nullptr);
  // Keeps `bytes` in the record's folder under `name` (synced), for the write's own use
  // after a kill (see LeftWrite, recovery.h).
  Result<Unit, GitError> keep_note(const std::string& name, const std::string& bytes);
  // Removes that note again.
  void drop_note(const std::string& name);
  // The write is done: the record and what it kept go.
  void drop();
  // The write is done, but the moved entries `kept` could not come back (each put_back
  // answered why): the record narrows to them alone, so that the next open after this
  // process puts them back (beside whatever stands at their paths then) and touches nothing
  // else the write did; the rest of what it kept goes. With none, the same as drop().
  void drop_all_but(const std::vector<std::size_t>& kept);

 private:
  SetAside() = default;
  std::string parent_;   // "<git dir>/tarnwick-aside"
  std::string folder_;   // parent_ + "/<owner>.<n>/"
  std::string workdir_;  // with a trailing '/'
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_path_;  // of the entries the write puts files at
  int written_fd_ = -1;                                   // the notes of what it put there
  std::string pending_notes_;                             // notes of unfiltered files not yet written
  bool filtered_noted_ = false;                           // a note names a file a filter may have changed

  void write_notes(const std::string& lines);
};

}  // namespace tarnwick::git
