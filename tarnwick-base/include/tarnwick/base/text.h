#pragma once
// Small text helpers shared by every layer.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

// The lines of a text, cut at "\n" with one "\r" before it removed; a final line break
// starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// Everything left to read from a descriptor, which is closed in every case.
Result<std::string, IoError> read_all_and_close(int fd);

}  // namespace tarnwick
