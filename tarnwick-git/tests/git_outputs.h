#pragma once
// Readers of git's own outputs, to compare the engine's records with what git says about
// the same repository: unified diffs, --numstat -z, --name-status -z, blame --porcelain.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tarnwick/base/utf8.h"
#include "tarnwick/git/records.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::git::test {

using testkit::split;
using testkit::split_nul;

// "git diff -U<n> --no-color --no-ext-diff" as the engine's records. Paths come from the
// "diff --git" line (names without quoting characters only); a "Binary files" notice marks
// the file binary.
inline std::vector<FileDiff> parse_unified(const std::string& out) {
  std::vector<FileDiff> files;
  std::uint32_t old_no = 0, new_no = 0;
  bool in_hunk = false;
  for (const std::string& line : split(out, '\n')) {
    if (line.rfind("diff --git ", 0) == 0) {
      // "diff --git a/<p> b/<p>": both halves are equal without renames.
      std::string rest = line.substr(11);
      std::string path = rest.substr(rest.size() / 2 + 1 + 1);  // after " b"
      path = path.substr(1);                                    // after "/"
      files.push_back(FileDiff{path, {}, false, false});
      in_hunk = false;
      continue;
    }
    if (files.empty()) continue;
    FileDiff& f = files.back();
    if (line.rfind("@@ ", 0) == 0) {
      std::size_t close = line.find(" @@", 3);
      std::string ranges = line.substr(3, close - 3);  // "-a[,b] +c[,d]"
      old_no = static_cast<std::uint32_t>(std::stoul(ranges.substr(1)));
      new_no = static_cast<std::uint32_t>(std::stoul(ranges.substr(ranges.find('+') + 1)));
      std::string header = line;
      while (!header.empty() && (header.back() == ' ' || header.back() == '\t' || header.back() == '\r'))
        header.pop_back();
      f.hunks.push_back(DiffHunk{lossy_utf8(header), {}});
      in_hunk = true;
      continue;
    }
    if (!in_hunk) {
      if (line.rfind("Binary files ", 0) == 0) f.is_binary = true;
      continue;
    }
    if (line.empty() || line[0] == '\\') continue;
    std::string content = line.substr(1);  // a carriage return before the line break is the line's
    DiffLine dl{lossy_utf8(content), std::nullopt, std::nullopt, DiffLineKind::Context};
    if (line[0] == '+') {
      dl.kind = DiffLineKind::Add;
      dl.new_lineno = new_no++;
    } else if (line[0] == '-') {
      dl.kind = DiffLineKind::Del;
      dl.old_lineno = old_no++;
    } else {
      dl.old_lineno = old_no++;
      dl.new_lineno = new_no++;
    }
    f.hunks.back().lines.push_back(std::move(dl));
  }
  return files;
}

// A readable form of diffs, so that a mismatch shows where it is.
inline std::string show(const std::vector<FileDiff>& files) {
  std::ostringstream s;
  for (const auto& f : files) {
    s << "file " << f.path << (f.is_binary ? " binary" : "") << (f.is_truncated ? " truncated" : "") << "\n";
    for (const auto& h : f.hunks) {
      s << "  " << h.header << "\n";
      for (const auto& l : h.lines) {
        s << "    " << "cad"[static_cast<int>(l.kind)] << " "
          << (l.old_lineno ? std::to_string(*l.old_lineno) : "-") << " "
          << (l.new_lineno ? std::to_string(*l.new_lineno) : "-") << " |" << l.content << "|\n";
      }
    }
  }
  return s.str();
}

// "git status --porcelain=v2 -z --untracked-files=all" as the engine's records: one per
// changed side, a rename under its old path, unmerged entries left out.
inline std::vector<StatusEntry> parse_status_porcelain_v2(const std::string& out) {
  auto kind_of = [](char c) {
    switch (c) {
      case 'A': return FileStatusKind::Added;
      case 'M': return FileStatusKind::Modified;
      case 'D': return FileStatusKind::Deleted;
      case 'R': return FileStatusKind::Renamed;
      default: return FileStatusKind::Other;
    }
  };
  const std::vector<std::string> fields = split_nul(out);
  std::vector<StatusEntry> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    auto nth_rest = [&](int n) {  // the text after the n-th space
      std::size_t p = 0;
      for (int k = 0; k < n; ++k) p = f.find(' ', p) + 1;
      return f.substr(p);
    };
    if (f.size() > 2 && f[0] == '?') {
      entries.push_back({f.substr(2), false, FileStatusKind::Added});
    } else if (f.size() > 4 && (f[0] == '1' || f[0] == '2')) {
      char x = f[2], y = f[3];
      std::string path = f[0] == '1' ? nth_rest(8) : fields[++i];  // rename: the old path follows
      if (x != '.') entries.push_back({path, true, kind_of(x)});
      if (y != '.') entries.push_back({path, false, kind_of(y)});
    }
  }
  return entries;
}

// "--numstat -z" (no renames): path -> (additions, deletions); binary files count 0 and 0.
inline std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> parse_numstat_z(const std::string& out) {
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> m;
  for (const auto& rec : split_nul(out)) {
    std::size_t t1 = rec.find('\t'), t2 = rec.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    std::string a = rec.substr(0, t1), d = rec.substr(t1 + 1, t2 - t1 - 1);
    std::string path = rec.substr(t2 + 1);
    while (!path.empty() && path.front() == '\n') path.erase(0, 1);
    m[path] = {a == "-" ? 0u : static_cast<std::uint32_t>(std::stoul(a)),
               d == "-" ? 0u : static_cast<std::uint32_t>(std::stoul(d))};
  }
  return m;
}

// "--name-status -z" (no renames): path -> "added", "deleted", "modified" or "other".
inline std::map<std::string, std::string> parse_name_status_z(const std::string& out) {
  std::map<std::string, std::string> m;
  auto parts = split_nul(out);
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string s = parts[i];
    while (!s.empty() && s.front() == '\n') s.erase(0, 1);
    m[parts[i + 1]] = s == "A" ? "added" : s == "D" ? "deleted" : s == "M" ? "modified" : "other";
  }
  return m;
}

// "git blame --porcelain": one record per final line, with the commit's details repeated.
// Lines not committed yet carry git's all-zero id.
inline std::vector<BlameLine> parse_blame_porcelain(const std::string& out) {
  struct Details {
    std::string author, summary;
    std::int64_t time = 0;
  };
  std::map<std::string, Details> commits;
  std::vector<BlameLine> lines;
  std::string current;
  std::uint32_t final_no = 0;
  for (const std::string& line : split(out, '\n')) {
    if (line.empty()) continue;
    if (line[0] == '\t') {
      std::string content = line.substr(1);
      if (!content.empty() && content.back() == '\r') content.pop_back();
      BlameLine bl;
      bl.lineno = final_no;
      bl.content = lossy_utf8(content);
      bl.oid = current;
      const Details& d = commits[current];
      bl.author = d.author;
      bl.time = d.time;
      bl.summary = d.summary;
      bl.short_oid = current.substr(0, 7);
      lines.push_back(std::move(bl));
      continue;
    }
    std::size_t sp = line.find(' ');
    std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key.size() == 40 && key.find_first_not_of("0123456789abcdef") == std::string::npos) {
      current = key;
      std::istringstream is(value);
      std::uint32_t orig = 0;
      is >> orig >> final_no;
      commits.try_emplace(current);
    } else if (key == "author") {
      commits[current].author = value;
    } else if (key == "author-time") {
      commits[current].time = std::stoll(value);
    } else if (key == "summary") {
      commits[current].summary = value;
    }
  }
  return lines;
}

inline std::string show(const std::vector<BlameLine>& lines) {
  std::ostringstream s;
  for (const auto& l : lines)
    s << l.lineno << " " << (l.oid.empty() ? std::string("-------") : l.oid.substr(0, 7)) << " " << l.author << " "
      << l.time << " [" << l.summary << "] |" << l.content << "|\n";
  return s.str();
}

// Changed files one a line: path, status, added and deleted lines.
inline std::string show_changes(const std::vector<FileChange>& list) {
  std::string s;
  for (const auto& f : list)
    s += f.path + " " + f.status + " +" + std::to_string(f.additions) + " -" + std::to_string(f.deletions) + "\n";
  return s;
}

// Status entries one a line, sorted by path, the staged side first: git lists untracked
// files last, the engine in path order.
inline std::string shown_status(std::vector<StatusEntry> v) {
  std::sort(v.begin(), v.end(), [](const StatusEntry& a, const StatusEntry& b) {
    return std::tuple(a.path, !a.staged) < std::tuple(b.path, !b.staged);
  });
  std::string s;
  for (const auto& e : v)
    s += e.path + (e.staged ? " staged " : " worktree ") + std::string(status_text(e.kind)) + "\n";
  return s;
}

// git's status of a repository as the engine's entries, untracked files one by one.
inline std::vector<StatusEntry> git_status_entries(const testkit::TestRepo& repo) {
  return parse_status_porcelain_v2(repo.git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
}

}  // namespace tarnwick::git::test
