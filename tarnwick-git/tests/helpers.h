#pragma once
// Shared by the engine tests: the engine, and opening a test repository with it.
#include <gtest/gtest.h>

#include <string>

#include "tarnwick/git/engine.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::git::test {

using testkit::GitShim;
using testkit::TestRepo;

inline DefaultGitEngine& engine() {
  static DefaultGitEngine e;
  return e;
}

inline Repository open(const TestRepo& repo) {
  auto r = engine().open_at(repo.path().string());
  if (!r.ok()) throw std::runtime_error("open_at failed");
  return std::move(r).value();
}

// The text of an error as the page would read it, for assertions.
inline std::string text_of(const GitError& e) {
  if (auto m = e.as<GitError::Message>()) return m->text;
  if (auto g = e.as<GitError::Git>()) return "git:" + g->message;
  if (auto n = e.as<GitError::RepoNotFound>()) return "notfound:" + n->path;
  if (auto io = e.as<GitError::Io>()) return "io:" + io->error.text();
  if (auto p = e.as<GitError::PathEncoding>()) return "encoding:" + p->path;
  return "utf8";
}

template <class T>
std::string failure_text(const GitResult<T>& r) {
  return r.ok() ? std::string("<ok>") : text_of(r.error());
}

#define EXPECT_GIT_OK(expr)                                         \
  do {                                                              \
    const auto& r_ = (expr);                                             \
    EXPECT_TRUE(r_.ok()) << #expr << ": " << ::tarnwick::git::test::failure_text(r_); \
  } while (0)
#define ASSERT_GIT_OK(expr)                                         \
  do {                                                              \
    const auto& r_ = (expr);                                             \
    ASSERT_TRUE(r_.ok()) << #expr << ": " << ::tarnwick::git::test::failure_text(r_); \
  } while (0)

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace tarnwick::git::test
