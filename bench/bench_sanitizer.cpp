// Speed and false positives of the secret sanitizer on real text (see bench/README.md).
//
//   tarnwick_bench_sanitizer speed [--runs N] FILE...   median time per file set, MB/s
//   tarnwick_bench_sanitizer redact FILE                the file redacted, on standard output
//   tarnwick_bench_sanitizer findings                   per line of standard input, the rows
//                                                       that find something in it alone
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_args.h"
#include "tarnwick/ai/sanitizer.h"

using namespace tarnwick::ai;

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int speed(int runs, const std::vector<std::string>& files) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const auto& f : files) {
    texts.push_back(read_file(f.c_str()));
    bytes += texts.back().size();
  }
  std::vector<double> seconds;
  for (int r = 0; r < runs + 1; ++r) {
    auto start = std::chrono::steady_clock::now();
    std::size_t out = 0;
    for (const auto& t : texts) out += std::get<SanitizeClean>(sanitize(t, SanitizerConfig{})).text.size();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    if (r > 0) seconds.push_back(d.count());  // the first run builds the table and warms the caches
    if (out == 0 && bytes != 0) return 1;
  }
  std::sort(seconds.begin(), seconds.end());
  double median = seconds[seconds.size() / 2];
  std::printf("%zu files, %.1f MB: median %.3f s of %d runs (min %.3f, max %.3f), %.1f MB/s\n", texts.size(),
              bytes / 1e6, median, runs, seconds.front(), seconds.back(), bytes / 1e6 / median);
  return 0;
}

int findings() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto out = sanitize(line, SanitizerConfig{{}, true});
    std::string names;
    if (auto* b = std::get_if<SanitizeBlocked>(&out))
      for (const auto& n : b->findings) names += (names.empty() ? "" : ",") + n;
    std::cout << names << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const tarnwick::bench::Args args(argc, argv, {{"--runs", "N"}}, "speed FILE... | redact FILE | findings");
  const auto& words = args.words();
  const std::string mode = words.empty() ? "" : words[0];
  if (mode == "speed" && words.size() > 1)
    return speed(args.number("--runs", 5), std::vector<std::string>(words.begin() + 1, words.end()));
  if (mode == "redact" && words.size() == 2) {
    std::cout << std::get<SanitizeClean>(sanitize(read_file(words[1].c_str()), SanitizerConfig{})).text;
    return 0;
  }
  if (mode == "findings" && words.size() == 1) return findings();
  args.refuse(mode.empty() ? "no mode given" : "wrong use of " + mode);
}
