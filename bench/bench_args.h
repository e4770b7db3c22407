#pragma once
// The command line of a benchmark, read before it makes anything: its options declared up
// front, each "--name VALUE" or a bare "--name", and, where it takes them, words of its own
// (repositories, files, group names). --help prints the usage on standard output and exits
// 0; an unknown option, a missing value, a number that is not a whole number of at least
// one, or a word where none is taken prints the reason and the usage on standard error and
// exits 2.
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::bench {

class Args {
 public:
  struct Option {
    std::string name;   // "--runs"
    std::string value;  // what it takes, as the usage shows it: "N" (a number), "TEXT"; "" for none
  };
  // `words`: how the usage shows the words the benchmark takes, "" where it takes none.
  Args(int argc, char** argv, std::vector<Option> options, std::string words = "");

  // The value of an option that takes "N"; `fallback` where it is not given.
  int number(const std::string& name, int fallback) const;
  std::string text(const std::string& name, const std::string& fallback) const;
  // Whether an option that takes no value was given.
  bool flag(const std::string& name) const;
  // The words, in their order (all that follow "--" among them).
  const std::vector<std::string>& words() const { return words_; }

  std::string usage() const;
  // For a benchmark that checks its words itself: `why` and the usage on standard error,
  // then exit 2.
  [[noreturn]] void refuse(const std::string& why) const;

 private:
  const Option* find(const std::string& name) const;

  std::string program_;
  std::vector<Option> options_;
  std::string words_usage_;
  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<std::string> words_;
};

}  // namespace tarnwick::bench
