/*
 * Stores a switch's facts as NUL-terminated fields and gives the recovery two callbacks over those
 * bytes. The first compares the index file's checksum with the noted one: a match means the switch
 * landed and at most HEAD is left to move, anything else asks for an undo. The second runs for an
 * undo and takes away the created branch. Both clear left lock files first, because they then lock
 * the same refs themselves.
 */
#include "engine/write_safety/switch_record.h"

#include <string_view>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/owner_mark.h"
#include "engine/write_safety/ref_update.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kHead = "tarnwick switch 1";

// Lock files of the switch that a kill left: HEAD's, the configuration's and the created
// branch's, ours only.
void clear_left_locks(git_repository* repo, const SwitchNote& note) {
  const std::string dir = with_slash(git_repository_path(repo));
  (void)clear_lock_left_by_us(dir, ref_file(repo, "HEAD") + ".lock");
  (void)clear_lock_left_by_us(dir, with_slash(git_repository_commondir(repo)) + "config.lock");
  if (!note.created.empty()) (void)clear_lock_left_by_us(dir, ref_file(repo, note.created) + ".lock");
}

LeftWrite::Outcome finish(git_repository* repo, const std::string& bytes) {
  const auto note = SwitchNote::decode(bytes);
  if (!note) return LeftWrite::Outcome::kUndo;
  clear_left_locks(repo, *note);
  const std::string dir = with_slash(git_repository_path(repo));
  // An empty checksum was noted before the new index stood, so the switch cannot have landed.
  if (note->index.empty() || index_checksum(dir + "index") != note->index) return LeftWrite::Outcome::kUndo;
  // The new index is in place: only HEAD can be left to move.
  if (ref_text(repo, "HEAD") != note->head_before) return LeftWrite::Outcome::kFinished;
  auto head = RefUpdate::lock(repo, "HEAD");
  if (!head.ok()) return LeftWrite::Outcome::kLeave;  // another program holds it: the next recovery
  // HEAD is compared again under the lock, since it may have moved after the unlocked read above.
  if (head->before() != note->head_before) return LeftWrite::Outcome::kFinished;
  // Its reflog line was written before the index took its place.
  if (!head->prepare(note->head_after, nullptr, nullptr, nullptr).ok() || !head->commit().ok()) {
    git_error_clear();
    return LeftWrite::Outcome::kLeave;
  }
  return LeftWrite::Outcome::kFinished;
}

void undone(git_repository* repo, const std::string& bytes) {
  const auto note = SwitchNote::decode(bytes);
  if (!note) return;
  clear_left_locks(repo, *note);
  remove_created_branch(repo, *note);
}

}  // namespace

std::string SwitchNote::encode() const {
  std::string out(kHead);
  out.push_back('\0');
  // decode() reads the fields back by position, so this order must match it. An empty field still
  // writes its NUL, which keeps the count at six with the header.
  for (const std::string* field : {&head_before, &head_after, &created, &created_id, &index}) {
    out += *field;
    out.push_back('\0');
  }
  return out;
}

std::optional<SwitchNote> SwitchNote::decode(const std::string& bytes) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\0', at);
    // Bytes without a closing NUL were cut short. The whole note is refused, and finish() then
    // answers kUndo.
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 6 || fields[0] != kHead) return std::nullopt;
  SwitchNote n;
  n.head_before = fields[1];
  n.head_after = fields[2];
  n.created = fields[3];
  n.created_id = fields[4];
  n.index = fields[5];
  return n;
}

void remove_created_branch(git_repository* repo, const SwitchNote& note) {
  if (note.created.empty() || ref_text(repo, note.created) != note.created_id + "\n") return;
  const auto head = ref_text(repo, "HEAD");
  if (head && *head == "ref: " + note.created + "\n") return;
  auto ref = RefUpdate::lock(repo, note.created);
  if (!ref.ok()) {
    git_error_clear();
    return;
  }
  // The id is checked again under the lock, so a commit added to the branch meanwhile keeps it.
  if (ref->before() != note.created_id + "\n" || !ref->remove().ok()) return;
  // Its upstream, which the switch set.
  const std::string section = "branch." + note.created.substr(std::string_view("refs/heads/").size());
  // For "refs/heads/topic" the section is "branch.topic", and the entries deleted are
  // "branch.topic.remote" and "branch.topic.merge".
  auto removed = edit_config(repo, [&](git_config* config) -> Result<Unit, GitError> {
    // A key that cannot be deleted, such as one never set, does not stop the other.
    for (const char* key : {".remote", ".merge"})
      if (git_config_delete_entry(config, (section + key).c_str()) < 0) git_error_clear();
    return Unit{};
  });
  if (!removed.ok()) git_error_clear();
}

LeftWrite left_switch(git_repository* repo) {
  // Both callbacks hold the plain `repo` pointer, so the repository must outlive the LeftWrite.
  return LeftWrite{SwitchNote::kName, [repo](const std::string& bytes) { return finish(repo, bytes); },
                   [repo](const std::string& bytes) { undone(repo, bytes); }};
}

}  // namespace tarnwick::git
