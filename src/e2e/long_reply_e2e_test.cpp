// A reply too long to hand to the page at once reaches it whole: the status of 25,000 new
// files comes in parts that the page's runtime fetches one by one and joins.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {
using LongReplies = WindowSuite;
}  // namespace

TEST_F(LongReplies, TheStatusOfManyFilesArrivesWholeInParts) {
  Session& s = *session_;
  constexpr int kFiles = 25000;
  fs::path repo = make_repo(work() / "many");
  for (int i = 0; i < kFiles; ++i) {
    fs::path dir = repo / "many" / std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << i << "\n";
  }
  std::ofstream(repo / "notes.txt", std::ios::app) << "staged\n";
  ASSERT_TRUE(run_git(repo, {"add", "notes.txt"}));
  std::ofstream(repo / "notes.txt", std::ios::app) << "not staged\n";
  Json opened = s.invoke("open_repository", {{"path", repo.string()}});
  ASSERT_EQ(opened["ok"], true) << tarnwick::to_json_text(opened);

  // Every long text the page parses: the announcement of the parts and each part.
  s.script(
      "window.__long = []; const parse = JSON.parse;"
      "JSON.parse = function (text, ...rest) { if (text.startsWith('{\"ok\":true,\"parts\"') || text.length > 400000)"
      "  window.__long.push(text.slice(0, 40)); return parse.call(this, text, ...rest); };");
  Json status = s.invoke("get_status", {{"repo", opened["value"]}});
  ASSERT_EQ(status["ok"], true) << tarnwick::to_json_text(status).substr(0, 300);
  Json parsed = s.script("const p = window.__long; window.__long = []; return p;");
  ASSERT_TRUE(parsed.is_array() && parsed.size() >= 3) << tarnwick::to_json_text(parsed);
  EXPECT_EQ(parsed[0].get<std::string>().rfind("{\"ok\":true,\"parts\":", 0), 0u) << parsed[0];

  std::set<std::string> added;
  std::multiset<std::pair<std::string, bool>> notes;
  for (const Json& e : status["value"]) {
    if (e["path"] == "notes.txt") notes.insert({e["status"].get<std::string>(), e["isStaged"].get<bool>()});
    else if (e["status"] == "added" && e["isStaged"] == false) added.insert(e["path"].get<std::string>());
  }
  EXPECT_EQ(status["value"].size(), static_cast<std::size_t>(kFiles + 2));
  EXPECT_EQ(added.size(), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(added.count("many/0/f0.txt") && added.count("many/24/f24999.txt"));
  EXPECT_EQ(notes, (std::multiset<std::pair<std::string, bool>>{{"modified", true}, {"modified", false}}));

  // Short replies come whole, as before.
  Json version = s.invoke("core_version");
  EXPECT_EQ(version["value"], "tarnwick-core v1.2.1");
  EXPECT_EQ(s.script("return window.__long.length;"), 0);
}
