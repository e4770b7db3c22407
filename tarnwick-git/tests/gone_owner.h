#pragma once
// The owner mark of a process of this machine that has ended, for the records and locks a
// test leaves as if a killed process of ours had left them.
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "engine/write_safety/owner_mark.h"

namespace tarnwick::git::test {

inline std::string gone_mark() {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string& mine = owner_mark();  // "<pid>.<start>.<boot>.<host>"
  const auto after_start = mine.find('.', mine.find('.') + 1);
  return std::to_string(child) + ".0" + mine.substr(after_start);
}

}  // namespace tarnwick::git::test
