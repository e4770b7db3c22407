/*
 * Turns git and core results into the JSON the page receives, in two ways. Diffs, file changes,
 * statuses, blames and commit lists are appended straight to a string by the write_json overloads
 * and serialize_commit_list, built on the small put_ helpers. The smaller records, such as remotes
 * and worktrees, are built as Json values. The writers append to out without clearing it, and the
 * key spellings here are what the page reads.
 */
#include "commands/records.h"

#include <charconv>
#include <string_view>
#include <unordered_map>

#include "tarnwick/base/json.h"

namespace tarnwick::app {
namespace {

void put_string(std::string& out, std::string_view text) { append_json_quoted(out, text); }

template <class N>
void put_number(std::string& out, N n) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room for an integer and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void put_lineno(std::string& out, const std::optional<std::uint32_t>& n) {
  if (n)
    put_number(out, *n);
  else
    out += "null";
}

// Writes a comma before each item but the first, so an empty vector gives [] and no comma trails.
// The callback must append exactly one JSON value.
template <class T, class F>
void put_array(std::string& out, const std::vector<T>& items, F&& each) {
  out += '[';
  bool first = true;
  for (const T& item : items) {
    if (!first) out += ',';
    first = false;
    each(item);
  }
  out += ']';
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run and need no owner.
std::string_view line_kind_text(git::DiffLineKind kind) {
  switch (kind) {
    case git::DiffLineKind::Add: return "add";
    case git::DiffLineKind::Del: return "del";
    case git::DiffLineKind::Context: return "context";
  }
  // Reached only by a value outside the three enumerators; such a line is shown as context.
  return "context";
}

// Takes the diff by value and moves its path, headers and line texts out, so a large diff is not
// held twice.
FileDiffDto to_file_diff_dto(git::FileDiff diff) {
  FileDiffDto dto;
  dto.path = std::move(diff.path);
  dto.is_binary = diff.is_binary;
  dto.is_truncated = diff.is_truncated;
  dto.hunks.reserve(diff.hunks.size());
  for (auto& h : diff.hunks) {
    DiffHunkDto hd;
    hd.header = std::move(h.header);
    hd.lines.reserve(h.lines.size());
    for (auto& l : h.lines)
      hd.lines.push_back(DiffLineDto{line_kind_text(l.kind), std::move(l.content), l.old_lineno, l.new_lineno});
    dto.hunks.push_back(std::move(hd));
  }
  return dto;
}

std::vector<FileDiffDto> to_file_diff_dtos(std::vector<git::FileDiff> diffs) {
  std::vector<FileDiffDto> out;
  out.reserve(diffs.size());
  for (auto& d : diffs) out.push_back(to_file_diff_dto(std::move(d)));
  return out;
}

void write_json(std::string& out, const FileDiffDto& diff) {
  out += "{\"path\":";
  put_string(out, diff.path);
  out += ",\"isBinary\":";
  put_bool(out, diff.is_binary);
  out += ",\"isTruncated\":";
  put_bool(out, diff.is_truncated);
  out += ",\"hunks\":";
  put_array(out, diff.hunks, [&](const DiffHunkDto& h) {
    out += "{\"header\":";
    put_string(out, h.header);
    out += ",\"lines\":";
    put_array(out, h.lines, [&](const DiffLineDto& l) {
      out += "{\"kind\":\"";
      // Written without escaping, because line_kind_text gives only plain lower-case words.
      out += l.kind;
      out += "\",\"content\":";
      put_string(out, l.content);
      out += ",\"oldLineno\":";
      put_lineno(out, l.old_lineno);
      out += ",\"newLineno\":";
      put_lineno(out, l.new_lineno);
      out += '}';
    });
    out += '}';
  });
  out += '}';
}

// The overload for a single file, where no diff is a valid answer and becomes null.
void write_json(std::string& out, const std::optional<FileDiffDto>& diff) {
  if (diff)
    write_json(out, *diff);
  else
    out += "null";
}

void write_json(std::string& out, const std::vector<FileDiffDto>& diffs) {
  // d is a FileDiffDto, so the call picks the overload for one diff: an exact match beats the
  // conversion to std::optional.
  put_array(out, diffs, [&](const FileDiffDto& d) { write_json(out, d); });
}

void write_json(std::string& out, const std::vector<git::FileChange>& files) {
  put_array(out, files, [&](const git::FileChange& f) {
    out += "{\"path\":";
    put_string(out, f.path);
    out += ",\"status\":";
    put_string(out, f.status);
    out += ",\"additions\":";
    put_number(out, f.additions);
    out += ",\"deletions\":";
    put_number(out, f.deletions);
    out += '}';
  });
}

void write_json(std::string& out, const std::vector<git::StatusEntry>& entries) {
  // A status may hold 100,000 entries: the text is sized once, not doubled as it grows.
  std::size_t size = 2;
  // The keys, quotes, punctuation and the longer of true and false take 41 characters, which
  // leaves 15 of the 56 for the status word and any escapes. Too low a guess costs only another
  // growth of the string.
  for (const git::StatusEntry& e : entries) size += e.path.size() + 56;
  // reserve takes a total, so the text already in out is counted too.
  out.reserve(out.size() + size);
  put_array(out, entries, [&](const git::StatusEntry& e) {
    out += "{\"path\":";
    put_string(out, e.path);
    out += ",\"status\":";
    put_string(out, git::status_text(e.kind));
    out += ",\"isStaged\":";
    put_bool(out, e.staged);
    out += '}';
  });
}

// Lines with the ids a, b, a give two commits, lineCommits [0,1,0] and three texts in lines.
void write_json(std::string& out, const std::vector<git::BlameLine>& lines) {
  // Each commit once, in the order of its first line (the lines not committed have the one
  // with an empty id), then each line's commit by its place there and each line's text: a
  // long history's blame repeated the same few hundred commits' details over thousands of
  // lines, most of the reply, and the page read them all again.
  std::unordered_map<std::string_view, std::uint32_t> places;
  // These pointers, like the map's string_view keys, refer into lines, which must not change until
  // the reply is written.
  std::vector<const git::BlameLine*> commits;
  std::vector<std::uint32_t> of_line;
  of_line.reserve(lines.size());
  std::size_t size = 64;
  for (const git::BlameLine& l : lines) {
    // commits.size() is read before the push below, so a new id gets the very place its commit is
    // about to take. For an id seen before, try_emplace leaves the map alone and returns the
    // earlier place.
    auto [it, added] = places.try_emplace(l.oid, static_cast<std::uint32_t>(commits.size()));
    if (added) {
      // The first line with an id supplies the author, time and summary for all lines that share
      // it.
      commits.push_back(&l);
      size += 96 + l.author.size() + l.summary.size();
    }
    of_line.push_back(it->second);
    // Two quotes and a comma for the text leave 5 characters for the line's place and its comma,
    // enough for places up to 9999.
    size += 8 + l.content.size();
  }
  out.reserve(out.size() + size);
  out += "{\"commits\":";
  put_array(out, commits, [&](const git::BlameLine* c) {
    out += "{\"oid\":";
    put_string(out, c->oid);
    out += ",\"shortOid\":";
    put_string(out, c->short_oid);
    out += ",\"author\":";
    put_string(out, c->author);
    out += ",\"time\":";
    put_number(out, c->time);
    out += ",\"summary\":";
    put_string(out, c->summary);
    out += '}';
  });
  // lineCommits and lines have the same length and order: entry i of one belongs to entry i of the
  // other, and its number is an index into commits.
  out += ",\"lineCommits\":";
  put_array(out, of_line, [&](std::uint32_t place) { put_number(out, place); });
  out += ",\"lines\":";
  put_array(out, lines, [&](const git::BlameLine& l) { put_string(out, l.content); });
  out += '}';
}

void serialize_commit_list(const std::vector<git::CommitInfo>& commits, std::string& out) {
  put_array(out, commits, [&](const git::CommitInfo& c) {
    out += "{\"oid\":";
    put_string(out, c.oid);
    out += ",\"shortOid\":";
    put_string(out, c.short_oid);
    out += ",\"author\":";
    put_string(out, c.author);
    out += ",\"email\":";
    put_string(out, c.email);
    out += ",\"message\":";
    put_string(out, c.message);
    out += ",\"time\":";
    put_number(out, c.time);
    out += ",\"isMerge\":";
    put_bool(out, c.is_merge);
    out += '}';
  });
}

Json remotes_record(std::vector<std::pair<std::string, std::string>> remotes) {
  // Starts as an array because a default Json is null: with no remotes the page gets [].
  Json list = Json::array();
  for (auto& [name, url] : remotes) {
    Json o = Json::object();
    o["name"] = std::move(name);
    o["url"] = std::move(url);
    list.push_back(std::move(o));
  }
  return list;
}

Json sync_record(const git::SyncStatus& s) {
  Json o = Json::object();
  o["ahead"] = s.ahead;
  o["behind"] = s.behind;
  o["hasUpstream"] = s.has_upstream;
  return o;
}

Json ids_record(std::vector<std::string> ids) {
  Json list = Json::array();
  // Sized through the inner array, as the Json value offers no reserve.
  list.get_ref<Json::array_t&>().reserve(ids.size());
  for (auto& id : ids) list.push_back(std::move(id));
  return list;
}

Json worktree_record(const git::WorktreeInfo& w) {
  Json o = Json::object();
  o["path"] = w.path;
  // Both arms are made Json, since the two sides of ?: need a common type. A worktree without a
  // branch keeps the key, with null.
  o["branch"] = w.branch ? Json(*w.branch) : Json(nullptr);
  o["head"] = w.head;
  o["isDetached"] = w.is_detached;
  o["isBare"] = w.is_bare;
  o["isMain"] = w.is_main;
  return o;
}

Json worktree_status_record(const core::WorktreeStatus& s) {
  Json o = Json::object();
  o["changedFiles"] = s.changed_files;
  o["ahead"] = s.ahead;
  o["behind"] = s.behind;
  o["hasUpstream"] = s.has_upstream;
  return o;
}

Json worktree_meta_record(const core::WorktreeMeta& m) {
  Json o = Json::object();
  o["task"] = m.task;
  o["notes"] = m.notes;
  return o;
}

Json worktree_metas_record(const core::WorktreeMetaMap& metas) {
  // An explicit object, so that an empty map is answered as {} and not as null.
  Json o = Json::object();
  for (const auto& [key, meta] : metas) o[key] = worktree_meta_record(meta);
  return o;
}

}  // namespace tarnwick::app
