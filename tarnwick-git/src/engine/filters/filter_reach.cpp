#include "engine/filters/filter_reach.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

#include "engine/filters/blob_stream.h"
#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

// Larger attribute files are not read here: the files below them are looked up as before.
constexpr std::uint64_t kLargestAttributeFile = std::uint64_t{4} << 20;
// A pattern with more runs of '*' than this is taken to match rather than tried.
constexpr int kMostStarRuns = 8;

constexpr std::string_view kBlank = " \t\r\n\f\v";

// The attributes the filters act on: line endings (text, eol, crlf), ident, the drivers
// (filter) and working-tree-encoding.
const std::unordered_set<std::string>& filter_attributes() {
  static const std::unordered_set<std::string> names{"text", "eol", "crlf", "ident", "filter", "working-tree-encoding"};
  return names;
}

// The next blank-separated word of `line`, taken off it.
std::string_view next_word(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(kBlank);
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = std::min(line.find_first_of(kBlank), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

// The attribute an assignment ("name", "-name", "!name", "name=value") is about.
std::string_view assigned_name(std::string_view word) {
  if (!word.empty() && (word[0] == '-' || word[0] == '!')) word.remove_prefix(1);
  return word.substr(0, std::min(word.find('='), word.size()));
}

// Each line of `text` with its words after the first, as the reader's own loop takes it.
void each_line(std::string_view text, const std::function<void(std::string_view first, std::string_view rest)>& visit) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::string_view first = next_word(line);
    if (first.empty() || first[0] == '#') continue;
    visit(first, line);
  }
}

enum class Read { kAbsent, kRead, kUnknown };

// An attribute file on disk: absent, its text, or unknown (no regular file, unreadable).
// Outside the working tree libgit2 follows a link to the file; inside it the file is taken
// as unknown then.
Read read_attribute_file(const std::string& path, bool follow, std::string& text) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Read::kAbsent : Read::kUnknown;
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    if (!follow) return Read::kUnknown;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return errno == ENOENT ? Read::kAbsent : Read::kUnknown;
    target = resolved;
  }
  auto content = read_regular_file(target, kLargestAttributeFile);
  if (!content.ok()) return Read::kUnknown;
  text = std::move(content).value();
  return Read::kRead;
}

bool read_blob_text(git_repository* repo, const git_oid& id, std::string& text) {
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) < 0) {
    git_error_clear();
    return false;
  }
  BlobHandle blob(raw);
  const auto size = static_cast<std::uint64_t>(git_blob_rawsize(raw));
  if (size > kLargestAttributeFile) return false;
  text.assign(static_cast<const char*>(git_blob_rawcontent(raw)), static_cast<std::size_t>(size));
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_char(char a, char b, bool icase) {
  if (a == b) return true;
  if (!icase) return false;
  // Outside ASCII a folding of the locale's could differ: taken to match.
  if (static_cast<unsigned char>(a) >= 0x80 || static_cast<unsigned char>(b) >= 0x80) return true;
  return lower(a) == lower(b);
}

// The bracket set at the start of `p` against `c`: its length, and whether `c` is in it;
// none when it cannot be told (no closing ']', a character class).
std::optional<std::pair<std::size_t, bool>> bracket(std::string_view p, char c, bool icase) {
  std::size_t i = 1;
  const bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negated) ++i;
  const std::size_t first = i;
  bool in = false;
  for (; i < p.size(); ++i) {
    if (p[i] == ']' && i > first) return std::pair{i + 1, in != negated};
    if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') return std::nullopt;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      const auto u = [](char x) { return static_cast<unsigned char>(x); };
      if (icase || (u(c) >= u(p[i]) && u(c) <= u(p[i + 2]))) in = true;  // folded ranges: taken to hold it
      i += 2;
    } else if (same_char(p[i], c, icase)) {
      in = true;
    }
  }
  return std::nullopt;
}

bool may_match(std::string_view p, std::string_view t, bool icase) {
  while (!p.empty()) {
    const char c = p[0];
    if (c == '*') {
      const std::size_t stars = p.find_first_not_of('*');
      if (stars == std::string_view::npos) return true;
      const std::string_view rest = p.substr(stars);
      // "**/" also stands for no folder at all.
      if (stars >= 2 && rest[0] == '/' && may_match(rest.substr(1), t, icase)) return true;
      for (std::size_t i = 0; i <= t.size(); ++i)
        if (may_match(rest, t.substr(i), icase)) return true;
      return false;
    }
    if (c == '\\') return true;
    if (t.empty()) return false;
    if (c == '[') {
      const auto set = bracket(p, t[0], icase);
      if (!set) return true;
      if (!set->second) return false;
      p.remove_prefix(set->first);
    } else {
      if (c != '?' && !same_char(c, t[0], icase)) return false;
      p.remove_prefix(1);
    }
    t.remove_prefix(1);
  }
  return t.empty();
}

}  // namespace

bool attribute_pattern_may_match(std::string_view pattern, std::string_view text, bool icase) {
  int runs = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '*' && (i == 0 || pattern[i - 1] != '*')) ++runs;
  return runs > kMostStarRuns || may_match(pattern, text, icase);
}

std::optional<std::vector<std::string>> outer_attribute_files(git_repository* repo) {
  std::vector<std::string> out;
  for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG}) {
    BufGuard dirs;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs.buf) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    const std::string list = dirs.str();
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t end = list.find(GIT_PATH_LIST_SEPARATOR, at);
      if (end == std::string::npos) end = list.size();
      const std::string dir = list.substr(at, end - at);
      if (!dir.empty()) out.push_back(dir + (level == GIT_CONFIG_LEVEL_SYSTEM ? "/gitattributes" : "/attributes"));
      at = end + 1;
    }
  }
  std::string common = git_repository_commondir(repo);
  if (!common.empty() && common.back() != '/') common.push_back('/');
  out.push_back(common + "info/attributes");
  return out;
}

bool line_endings_configured(const RepoConfig& config) {
  // true, "input", or a value that cannot be read may convert.
  return (config.is_set("core.autocrlf") && config.flag("core.autocrlf", true)) || config.is_set("core.eol");
}

std::optional<FilterReach> FilterReach::read(git_repository* repo, git_index* index, const std::string& workdir) {
  const RepoConfig config = RepoConfig::as_libgit2_reads(repo);
  if (!config.read() || line_endings_configured(config) || !index) return std::nullopt;
  auto outer = outer_attribute_files(repo);
  if (!outer) return std::nullopt;
  if (auto named = config.text("core.attributesfile"); named && !named->empty()) {
    std::string path = *named;
    if (path.rfind("~/", 0) == 0) {
      const char* home = std::getenv("HOME");
      if (!home || !*home) return std::nullopt;
      path = home + path.substr(1);
    }
    if (path[0] != '/') return std::nullopt;
    outer->push_back(std::move(path));
  }
  FilterReach reach;
  reach.repo_ = repo;
  reach.workdir_ = workdir;
  reach.icase_ = config.flag("core.ignorecase", false);
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || !is_attributes_file(e->path)) continue;
    const std::string_view path = e->path;
    reach.in_index_[std::string(path.substr(0, path.size() - std::string_view(".gitattributes").size()))].push_back(
        e->id);
  }
  // Macros count only in the files of the top (libgit2 ignores them further down), and a
  // macro brings a filter in when what it sets does, through other macros too ("binary"
  // is libgit2's own: -diff -merge -text).
  std::vector<std::string> outer_texts, top_texts;
  for (const std::string& path : *outer) {
    std::string text;
    const Read r = read_attribute_file(path, true, text);
    if (r == Read::kUnknown) return std::nullopt;
    if (r == Read::kRead) outer_texts.push_back(std::move(text));
  }
  {
    std::string text;
    const Read r = read_attribute_file(workdir + ".gitattributes", false, text);
    if (r == Read::kUnknown) reach.folders_[""].unknown = true;
    if (r == Read::kRead) top_texts.push_back(std::move(text));
    for (const git_oid& id : reach.in_index_[""]) {
      if (!read_blob_text(repo, id, text)) reach.folders_[""].unknown = true;
      top_texts.push_back(std::move(text));
    }
  }
  std::map<std::string, std::vector<std::string>, std::less<>> macros{{"binary", {"diff", "merge", "text"}}};
  for (const auto* texts : {&outer_texts, &top_texts})
    for (const std::string& text : *texts)
      each_line(text, [&](std::string_view first, std::string_view rest) {
        if (first.rfind("[attr]", 0) != 0) return;
        auto& sets = macros[std::string(first.substr(6))];
        for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest))
          sets.emplace_back(assigned_name(word));
      });
  reach.relevant_ = filter_attributes();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, sets] : macros)
      if (!reach.relevant_.count(name))
        for (const std::string& set : sets)
          if (reach.relevant_.count(set)) {
            reach.relevant_.insert(name);
            grew = true;
            break;
          }
  }
  for (const std::string& text : outer_texts)
    if (!reach.read_rules(text, true, reach.outer_)) return std::nullopt;
  Folder& top = reach.folders_[""];
  for (const std::string& text : top_texts)
    if (!reach.read_rules(text, true, top)) top.unknown = true;
  return reach;
}

bool FilterReach::read_rules(std::string_view text, bool top, Folder& into) const {
  bool readable = true;
  each_line(text, [&](std::string_view first, std::string_view rest) {
    if (first.rfind("[attr]", 0) == 0) {
      if (!top) readable = false;  // a macro below the top: left to libgit2
      return;
    }
    if (first[0] == '"') {  // a quoted pattern, whose words this does not split
      into.rules.push_back(Rule{std::string(first), false, true});
      return;
    }
    bool names_filter = false;
    for (std::string_view word = next_word(rest); !word.empty() && !names_filter; word = next_word(rest))
      names_filter = relevant_.count(std::string(assigned_name(word))) != 0;
    if (!names_filter) return;
    Rule rule;
    std::string_view pattern = first;
    // A negative pattern, or one for folders only, is libgit2's to judge.
    rule.any = pattern[0] == '!' || pattern.back() == '/';
    if (pattern[0] == '/') {
      rule.full_path = true;
      pattern.remove_prefix(1);
    }
    if (pattern.find('/') != std::string_view::npos) rule.full_path = true;
    rule.pattern = std::string(pattern);
    into.rules.push_back(std::move(rule));
  });
  return readable;
}

const FilterReach::Folder& FilterReach::folder(const std::string& prefix) {
  auto found = folders_.find(prefix);
  if (found != folders_.end()) return found->second;
  Folder& f = folders_[prefix];
  std::string text;
  const Read r = read_attribute_file(workdir_ + prefix + ".gitattributes", false, text);
  if (r == Read::kUnknown || (r == Read::kRead && !read_rules(text, false, f))) f.unknown = true;
  if (auto in_index = in_index_.find(prefix); in_index != in_index_.end())
    for (const git_oid& id : in_index->second)
      if (!read_blob_text(repo_, id, text) || !read_rules(text, false, f)) f.unknown = true;
  return f;
}

bool FilterReach::may_filter(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto matches = [&](const Folder& f, std::size_t below) {
    if (f.unknown) return true;
    for (const Rule& rule : f.rules)
      if (rule.any || attribute_pattern_may_match(rule.pattern, rule.full_path ? path.substr(below) : name, icase_))
        return true;
    return false;
  };
  if (matches(outer_, 0)) return true;
  std::string prefix;
  for (std::size_t at = 0;;) {
    if (matches(folder(prefix), prefix.size())) return true;
    const std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) return false;
    prefix.assign(path.substr(0, next + 1));
    at = next + 1;
  }
}

}  // namespace tarnwick::git
