#include "process/proc_counters.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnwick::detail {

std::map<pid_t, unsigned long long> group_reads(pid_t group) {
  std::map<pid_t, unsigned long long> reads;
  DIR* proc = ::opendir("/proc");
  if (!proc) return reads;
  char path[64];
  char text[1024];
  auto read_text = [&](const char* file) -> std::string_view {
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::string_view(text, static_cast<std::size_t>(got)) : std::string_view();
  };
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    // "<pid> (<name>) <state> <ppid> <pgrp> ...": the name may hold anything but ends at the last ')'.
    std::string_view stat = read_text(path);
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) continue;
    long long ppid = 0, pgrp = 0;
    char state = 0;
    if (std::sscanf(std::string(stat.substr(close + 1)).c_str(), " %c %lld %lld", &state, &ppid, &pgrp) != 3 ||
        pgrp != group)
      continue;
    std::snprintf(path, sizeof path, "/proc/%s/io", entry->d_name);
    std::string_view io = read_text(path);
    std::size_t at = io.find("rchar: ");
    if (at != std::string_view::npos)
      reads[static_cast<pid_t>(std::atoi(entry->d_name))] = std::strtoull(std::string(io.substr(at + 7, 24)).c_str(), nullptr, 10);
  }
  ::closedir(proc);
  return reads;
}

}  // namespace tarnwick::detail
