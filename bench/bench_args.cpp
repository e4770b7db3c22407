/*
 * Reads the whole command line in one pass in the constructor, then answers lookups from what that
 * pass kept. Options land in given_ as name and value pairs in the order they came, other
 * arguments in words_. The lookups scan given_ by name, and a name that is not there yields the
 * fallback or false. A refusal ends the process, so code after a refuse call can rely on the check
 * having passed.
 */
#include "bench_args.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::bench {

namespace {

bool whole_number(const std::string& s) {
  // Nine digits at most, so up to 999999999, which fits a 32-bit int: the atoi here and in
  // number() cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::atoi(s.c_str()) >= 1;
}

}  // namespace

Args::Args(int argc, char** argv, std::vector<Option> options, std::string words)
    : program_(argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "benchmark"),
      options_(std::move(options)),
      words_usage_(std::move(words)) {
  bool only_words = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!only_words && a == "--help") {
      std::printf("%s\n", usage().c_str());
      std::exit(0);
    }
    if (!only_words && a == "--") {
      only_words = true;
      continue;
    }
    // A lone "-" is too short to be an option and counts as a word; "-5" is looked up as an option
    // unless "--" came before.
    if (!only_words && a.size() > 1 && a[0] == '-') {
      const Option* o = find(a);
      if (!o) refuse("unknown option " + a);
      std::string value;
      if (!o->value.empty()) {
        if (i + 1 >= argc) refuse(a + " needs " + o->value);
        // The next argument is taken whatever it looks like, even one that starts with "-", and
        // the loop then skips it.
        value = argv[++i];
        if (o->value == "N" && !whole_number(value)) refuse(a + " takes a whole number of at least 1, not " + value);
      }
      given_.emplace_back(a, value);
      continue;
    }
    if (words_usage_.empty()) refuse("unexpected " + a);
    words_.push_back(a);
  }
}

const Args::Option* Args::find(const std::string& name) const {
  for (const auto& o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

int Args::number(const std::string& name, int fallback) const {
  const std::string t = text(name, "");
  // An option given with an empty value also ends in the fallback.
  return t.empty() ? fallback : std::atoi(t.c_str());
}

std::string Args::text(const std::string& name, const std::string& fallback) const {
  std::string value = fallback;
  for (const auto& [n, v] : given_)
    if (n == name) value = v;  // the last one given
  return value;
}

bool Args::flag(const std::string& name) const {
  for (const auto& [n, v] : given_)
    if (n == name) return true;
  return false;
}

std::string Args::usage() const {
  std::string s = "usage: " + program_ + " [--help]";
  for (const auto& o : options_) s += " [" + o.name + (o.value.empty() ? "" : " " + o.value) + "]";
  if (!words_usage_.empty()) s += " " + words_usage_;
  return s;
}

void Args::refuse(const std::string& why) const {
  std::fprintf(stderr, "%s: %s\n%s\n", program_.c_str(), why.c_str(), usage().c_str());
  std::exit(2);
}

}  // namespace tarnwick::bench
