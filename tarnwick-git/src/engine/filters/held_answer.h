#pragma once
// A filter's answer held until the driver has said whether it is whole: a driver that is not
// required and fails lets the content through as it came, so nothing of its answer may reach
// the file before then (and a clean's answer is hashed only once whole). Up to kInMemory
// bytes it is kept in memory; a larger one goes to a file of the git folder made for it,
// unlinked at once (no name is left, whatever ends the
// program), so that a driver that floods up to its answer's limit costs disk, never the
// program's memory, however many filters run at once.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <git2.h>

#include "tarnwick/base/result.h"

namespace tarnwick::git {

class HeldAnswer {
 public:
  static constexpr std::size_t kInMemory = std::size_t(4) << 20;

  // `folder`: where the file goes when the answer outgrows memory (the git folder).
  explicit HeldAnswer(std::string folder) : folder_(std::move(folder)) {}
  ~HeldAnswer();
  HeldAnswer(const HeldAnswer&) = delete;
  HeldAnswer& operator=(const HeldAnswer&) = delete;

  // Adds bytes at the end; fails with the text of why the file could not take them.
  Result<Unit, std::string> append(std::string_view bytes);
  std::size_t size() const { return size_; }

  // Hands every byte, in order, to `sink`, a piece of at most 64 KiB at a time; stops at the
  // sink's first negative answer and gives it (-1 and libgit2's error set when the file
  // cannot be read back), 0 when all went.
  int replay(const std::function<int(std::string_view)>& sink);

  // The id of a blob of these bytes; none when the file cannot be read back.
  std::optional<git_oid> blob_id() const;

 private:
  Result<Unit, std::string> spill(std::string_view bytes);
  std::string folder_;
  std::string memory_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace tarnwick::git
