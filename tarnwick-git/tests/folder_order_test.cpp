// The engine's folders depend in one direction: each includes only the folders below it in
// the order its README gives, through their own headers and through the library's public
// headers alike, and a public header only what stands at or below its own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "helpers.h"

namespace fs = std::filesystem;
using tarnwick::git::testkit::read_file;
using tarnwick::git::testkit::write_file;

namespace {

// The engine's own files that stand in no folder (setup, the checks of new reference names)
// take the README's "(here)" row.
constexpr const char* kHere = "(here)";

// Where each public header stands: the folder that carries out what it declares. engine.h
// declares the one interface every folder carries out a part of, so it stands below them
// all, with the records, errors and checks it names.
const std::map<std::string, std::string> kPublicHeaders = {
    {"commit_made.h", "commits"},   {"engine.h", "foundation"},     {"error.h", "foundation"},
    {"head.h", "history"},          {"index_lock.h", "write_safety"}, {"lock_yield.h", "foundation"},
    {"parse.h", "foundation"},      {"records.h", "foundation"},    {"repository.h", "foundation"},
    {"recorded_run.h", "write_safety"}, {"runner.h", "git_runs"},   {"validate.h", "foundation"},
};

// The folders from the lowest up, from the rows of the README's table (which lists them from
// the highest down): "| `name/` | ..." or "| (here) | ...".
std::vector<std::string> order_in(const std::string& readme) {
  static const std::regex row(R"(^\| *(?:`([a-z_]+)/`|(\(here\))) *\|)");
  std::vector<std::string> order;
  std::size_t at = 0;
  while (at < readme.size()) {
    std::size_t end = readme.find('\n', at);
    if (end == std::string::npos) end = readme.size();
    std::smatch m;
    const std::string line = readme.substr(at, end - at);
    if (std::regex_search(line, m, row)) order.push_back(m[1].matched ? m[1].str() : m[2].str());
    at = end + 1;
  }
  std::reverse(order.begin(), order.end());
  return order;
}

struct Checked {
  std::size_t files = 0;
  std::vector<std::string> faults;  // each naming the file, its line and what it includes
};

// Every include of the engine's sources (`lib`/src/engine) and public headers
// (`lib`/include/tarnwick/git) that reaches a folder above the including file's own, and
// every file, folder or public header the order does not place.
Checked check_tree(const fs::path& lib) {
  Checked out;
  const fs::path engine = lib / "src" / "engine", public_dir = lib / "include" / "tarnwick" / "git";
  const std::vector<std::string> order = order_in(read_file(engine / "README.md"));
  if (order.empty()) {
    out.faults.push_back("src/engine/README.md: no table of folders");
    return out;
  }
  auto rank = [&](const std::string& folder) -> std::optional<std::size_t> {
    const auto found = std::find(order.begin(), order.end(), folder);
    if (found == order.end()) return std::nullopt;
    return static_cast<std::size_t>(found - order.begin());
  };
  for (const std::string& folder : order)
    if (folder != kHere && !fs::is_directory(engine / folder))
      out.faults.push_back("src/engine/README.md: names " + folder + "/, which is not there");

  // The folder an include names: an engine folder, the engine's own files, or the folder of
  // a public header; none for what lies outside the library (tarnwick-base, the system).
  auto target_of = [&](const std::string& inc) -> std::optional<std::string> {
    if (inc.rfind("engine/", 0) == 0) {
      const std::string rest = inc.substr(7);
      const std::size_t slash = rest.find('/');
      return slash == std::string::npos ? std::string(kHere) : rest.substr(0, slash);
    }
    if (inc.rfind("tarnwick/git/", 0) == 0) {
      const auto found = kPublicHeaders.find(inc.substr(13));
      return found == kPublicHeaders.end() ? "public header " + inc.substr(13) : found->second;
    }
    return std::nullopt;
  };

  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  auto check_file = [&](const fs::path& file, const std::string& folder) {
    ++out.files;
    const std::string shown = fs::relative(file, lib).string();
    const auto own = rank(folder);
    if (!own) {
      out.faults.push_back(shown + ": " + folder + " has no place in the order");
      return;
    }
    const std::string text = read_file(file);
    std::size_t at = 0, line_number = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      ++line_number;
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const auto target = target_of(m[1].str());
      if (!target) continue;
      const auto reached = rank(*target);
      if (!reached)
        out.faults.push_back(shown + ":" + std::to_string(line_number) + ": includes \"" + m[1].str() + "\" of " +
                             *target + ", which has no place in the order");
      else if (*reached > *own)
        out.faults.push_back(shown + ":" + std::to_string(line_number) + ": " + folder + " includes \"" +
                             m[1].str() + "\" of " + *target + ", above it");
    }
  };

  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(engine))
    if (entry.is_regular_file() && (entry.path().extension() == ".h" || entry.path().extension() == ".cpp"))
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  for (const fs::path& file : sources) {
    const fs::path inside = fs::relative(file, engine);
    check_file(file, std::distance(inside.begin(), inside.end()) == 1 ? kHere : inside.begin()->string());
  }
  std::vector<fs::path> headers;
  for (const auto& entry : fs::directory_iterator(public_dir))
    if (entry.is_regular_file() && entry.path().extension() == ".h") headers.push_back(entry.path());
  std::sort(headers.begin(), headers.end());
  for (const fs::path& header : headers) {
    const auto found = kPublicHeaders.find(header.filename().string());
    check_file(header, found == kPublicHeaders.end() ? "public header " + header.filename().string() : found->second);
  }
  return out;
}

}  // namespace

TEST(EngineFolders, NoFolderIncludesOneAboveIt) {
  const Checked checked = check_tree(TARNWICK_GIT_SOURCE_DIR);
  // Every source and public header was read: an empty walk would pass anything.
  EXPECT_GT(checked.files, 100u);
  EXPECT_EQ(checked.faults, std::vector<std::string>());
}

// The check on a small tree of its own: a reach up through a folder's header, through the
// engine's own files and through a public header is named with its file and line; a reach
// down, one within a folder and one outside the library pass; a folder, a public header or
// a row of the README the tree does not match is named.
TEST(EngineFolders, TheCheckNamesEachReachUpward) {
  const fs::path lib = tarnwick::git::testkit::IsolatedEnv::get().new_folder("folder-order");
  write_file(lib / "src/engine/README.md",
             "| folder | what |\n|---|---|\n| `gone/` | none |\n| `history/` | high |\n| (here) | setup |\n"
             "| `foundation/` | low |\n");
  write_file(lib / "src/engine/history/a.cpp",
             "#include \"engine/foundation/b.h\"\n#include \"engine/setup.h\"\n#include \"tarnwick/git/parse.h\"\n");
  write_file(lib / "src/engine/setup.cpp", "#include \"engine/history/a.h\"\n#include <vector>\n");
  write_file(lib / "src/engine/foundation/b.h",
             "#pragma once\n#include \"tarnwick/base/text.h\"\n#include \"engine/foundation/c.h\"\n"
             "  #  include \"engine/history/a.h\"\n// #include \"engine/history/a.h\"\n"
             "#include \"tarnwick/git/head.h\"\n#include \"engine/setup.h\"\n");
  write_file(lib / "src/engine/stray/d.cpp", "#include \"engine/foundation/b.h\"\n");
  write_file(lib / "include/tarnwick/git/parse.h", "#include \"tarnwick/git/head.h\"\n#include \"tarnwick/git/new.h\"\n");
  write_file(lib / "include/tarnwick/git/new.h", "#pragma once\n");
  const Checked checked = check_tree(lib);
  EXPECT_EQ(checked.files, 6u);
  EXPECT_EQ(checked.faults,
            (std::vector<std::string>{
                "src/engine/README.md: names gone/, which is not there",
                "src/engine/foundation/b.h:4: foundation includes \"engine/history/a.h\" of history, above it",
                "src/engine/foundation/b.h:6: foundation includes \"tarnwick/git/head.h\" of history, above it",
                "src/engine/foundation/b.h:7: foundation includes \"engine/setup.h\" of (here), above it",
                "src/engine/setup.cpp:1: (here) includes \"engine/history/a.h\" of history, above it",
                "src/engine/stray/d.cpp: stray has no place in the order",
                "include/tarnwick/git/new.h: public header new.h has no place in the order",
                "include/tarnwick/git/parse.h:1: foundation includes \"tarnwick/git/head.h\" of history, above it",
                "include/tarnwick/git/parse.h:2: includes \"tarnwick/git/new.h\" of public header new.h, which has no "
                "place in the order",
            }));
}
