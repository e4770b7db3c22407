#include "engine/filters/worktree_hash.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/filters/filter_programs.h"
#include "engine/filters/held_answer.h"
#include "engine/foundation/libgit2.h"

namespace tarnwick::git {
namespace {

// Larger files are left to libgit2's own reads in pieces: never held whole here.
constexpr std::uint64_t kLargestHeld = std::uint64_t(16) << 20;

// The open file as a path libgit2 can open: the system's name of the very file this
// process opened, whatever the working tree holds at its path now.
std::string path_of_open(const RegularFile& file) { return "/proc/self/fd/" + std::to_string(file.fd()); }

std::uint64_t size_of(const RegularFile& file) {
  return file.status().st_size > 0 ? static_cast<std::uint64_t>(file.status().st_size) : 0;
}

// The file's bytes, from where its reading stands, when it holds what fstat said. Read for
// that and one byte more, which tells a file that grew: for thousands of small files a
// status reads, one read each. A read that gives less than it was asked for is taken as the
// end, so a file that gives fewer bytes (or one that shrank) answers none.
std::optional<std::string> held_bytes(RegularFile& file) {
  const std::size_t size = static_cast<std::size_t>(size_of(file));
  std::string bytes(size + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t asked = bytes.size() - got;
    const ssize_t n = ::read(file.fd(), bytes.data() + got, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked) break;
  }
  if (got != size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

// Where the filters' answer goes: held (HeldAnswer), up to the most a clean may give for
// the file.
struct Answer {
  git_writestream base;  // first: libgit2 holds a pointer to it
  HeldAnswer* held = nullptr;
  std::size_t limit = 0;
};

int answer_write(git_writestream* s, const char* buffer, size_t len) {
  auto* a = reinterpret_cast<Answer*>(s);
  if (len > a->limit - a->held->size()) {
    git_error_set_str(GIT_ERROR_FILTER, "the clean's answer passes its limit");
    return -1;
  }
  if (auto kept = a->held->append(std::string_view(buffer, len)); !kept.ok()) {
    git_error_set_str(GIT_ERROR_FILTER, kept.error().c_str());
    return -1;
  }
  return 0;
}
int answer_close(git_writestream*) { return 0; }
void answer_free(git_writestream*) {}

}  // namespace

std::optional<git_oid> hash_unfiltered(RegularFile& file) {
  git_oid id;
  if (size_of(file) > kLargestHeld) {
    // libgit2 reads as many bytes as its own fstat gives, and fails on fewer.
    if (git_odb_hashfile(&id, path_of_open(file).c_str(), GIT_OBJECT_BLOB) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    return id;
  }
  const auto bytes = held_bytes(file);
  if (!bytes) return std::nullopt;
  if (git_odb_hash(&id, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

std::optional<git_oid> hash_unfiltered_at(const std::string& full) {
  auto file = RegularFile::open(full);
  if (!file.ok()) return std::nullopt;
  return hash_unfiltered(*file);
}

std::optional<git_oid> hash_filtered(git_filter_list* filters, git_repository* repo, RegularFile& file,
                                     std::size_t answer_limit) {
  const char* git_folder = git_repository_path(repo);
  HeldAnswer held(git_folder ? git_folder : "");
  Answer answer{};
  answer.held = &held;
  answer.base.write = answer_write;
  answer.base.close = answer_close;
  answer.base.free = answer_free;
  answer.limit = answer_limit;
  int rc;
  if (size_of(file) > kLargestHeld) {
    // The filters take the file in pieces, as git streams it through a driver; the answer's
    // limit bounds what a file growing meanwhile can make of it.
    rc = git_filter_list_stream_file(filters, repo, path_of_open(file).c_str(), &answer.base);
  } else {
    const auto bytes = held_bytes(file);
    if (!bytes) return std::nullopt;
    rc = git_filter_list_stream_buffer(filters, bytes->data(), bytes->size(), &answer.base);
  }
  if (rc < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return held.blob_id();
}

std::optional<git_oid> hash_as_staged(git_repository* repo, const std::string& path, RegularFile& file,
                                      std::uint32_t flags) {
  git_filter_list* raw_filters = nullptr;
  if (git_filter_list_load(&raw_filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, flags) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  FilterListHandle filters(raw_filters);
  if (!raw_filters) return hash_unfiltered(file);
  const auto size = static_cast<std::size_t>(file.status().st_size > 0 ? file.status().st_size : 0);
  return hash_filtered(raw_filters, repo, file, filter_answer_limit(size, true));
}

}  // namespace tarnwick::git
