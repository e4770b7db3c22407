/*
 * Gives the command-line tool tests a throwaway PATH and HOME with shell scripts as tools, plus a
 * fixed request and a text form for errors. The Tools object must outlive the runs that use its
 * scripts, because its destructor restores the environment and deletes the folder. The environment
 * belongs to the entire process, so two such objects must not overlap.
 */
#pragma once
// Shared ground of the command-line tool tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarnwick/ai/provider.h"

// Fake tools: scripts in a temporary folder on PATH (behind an empty and a relative entry,
// which must never be searched), with a fake HOME.
struct Tools {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("tarnwick-cli-test-" + std::to_string(getpid()));
  // getenv gives null for an unset variable, which std::string cannot take, so unset is kept as
  // empty.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  Tools() {
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "home");
    setenv("PATH", ("::relative:" + (root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
  }
  ~Tools() {
    setenv("PATH", old_path.c_str(), 1);
    setenv("HOME", old_home.c_str(), 1);
    std::filesystem::remove_all(root);
  }
  std::string add(const std::string& name, const std::string& script, const std::filesystem::path& dir = {}) {
    std::filesystem::path folder = dir.empty() ? root / "bin" : dir;
    std::filesystem::create_directories(folder);
    auto p = folder / name;
    // The temporary stream closes here, so the script is complete before it runs.
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
};

inline tarnwick::ai::ChatRequest req() {
  tarnwick::ai::ChatRequest r;
  r.messages = {{tarnwick::ai::ChatRole::System, "S1"}, {tarnwick::ai::ChatRole::User, "U1"}, {tarnwick::ai::ChatRole::User, "U2"}};
  return r;
}

inline std::string describe(const tarnwick::ai::AiError& e) {
  using tarnwick::ai::AiError;
  if (auto* a = e.as<AiError::Auth>()) return "Auth " + a->detail;
  if (auto* p = e.as<AiError::Provider>()) return "Provider " + std::to_string(p->status) + " " + p->message;
  if (auto* h = e.as<AiError::Http>()) return "Http " + h->text;
  if (auto* o = e.as<AiError::Other>()) return "Other " + o->text;
  if (auto* j = e.as<AiError::Json>()) return "Json " + j->text;
  // Kinds without a branch above, such as RateLimit, end here.
  return "?";
}

