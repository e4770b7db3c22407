// The blobs a status found files touched but unchanged to clean to, kept by each file's stat
// data: thousands of files in many folders with the same names, each answering only for
// itself, its latest stamp, its blob and the rules it was found under.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/filters/filter_clean_memo.h"

using namespace tarnwick::git;

namespace {

FileStamp stamp(long n) {
  FileStamp s;
  s.dev = 7;
  s.ino = static_cast<ino_t>(1000 + n);
  s.size = 10 + n % 50;
  s.mode = 0100644;
  s.uid = 1;
  s.gid = 1;
  s.mtime = {1700000000 + n, 5};
  s.ctime = {1700000000 + n, 6};
  s.settled = true;
  return s;
}

git_oid blob(long n) {
  git_oid id{};
  for (int i = 0; i < 8; ++i) id.id[i] = static_cast<unsigned char>(n >> (8 * (i % 4)));
  id.id[19] = 1;
  return id;
}

TEST(CleanMemo, EachFileAnswersForItsOwnStampBlobAndRules) {
  const CleanRules rules("rules of the first status"), others("rules after an attribute file changed");
  // 6,000 files: 60 folders, each with the same 100 names, as many trees hold.
  std::vector<std::string> files;
  for (int f = 0; f < 60; ++f)
    for (int n = 0; n < 100; ++n)
      files.push_back("/memo/tree/folder" + std::to_string(f) + "/file" + std::to_string(n) + ".c");
  for (std::size_t i = 0; i < files.size(); ++i) remember_clean_blob(files[i], stamp(i), blob(i), rules);

  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const long other = static_cast<long>((i + 100) % files.size());  // the same name a folder on
    EXPECT_TRUE(cleans_to_kept_blob(files[i], stamp(i), blob(i), rules));
    EXPECT_FALSE(cleans_to_kept_blob(files[i], stamp(other), blob(i), rules));
    EXPECT_FALSE(cleans_to_kept_blob(files[i], stamp(i), blob(other), rules));
    EXPECT_FALSE(cleans_to_kept_blob(files[i], stamp(i), blob(i), others));
  }
  for (const char* never : {"/memo/tree/folder0/file100.c", "/memo/tree/folder60/file0.c", "/memo/tree/file0.c",
                            "/memo/tree/folder0/", "file0.c"})
    EXPECT_FALSE(cleans_to_kept_blob(never, stamp(0), blob(0), rules)) << never;

  // Found again: the new stamp and blob answer, the old no longer; under other rules, only those.
  struct Again {
    const char* what;
    long file, stamp, blob;
    const CleanRules* rules;
  } again[] = {{"written and found clean again", 5, 9005, 9005, &rules},
               {"found under other rules", 6, 6, 6, &others}};
  for (const Again& a : again) {
    SCOPED_TRACE(a.what);
    remember_clean_blob(files[a.file], stamp(a.stamp), blob(a.blob), *a.rules);
    EXPECT_TRUE(cleans_to_kept_blob(files[a.file], stamp(a.stamp), blob(a.blob), *a.rules));
    if (a.stamp != a.file) {
      EXPECT_FALSE(cleans_to_kept_blob(files[a.file], stamp(a.file), blob(a.file), *a.rules));
    }
    if (a.rules != &rules) {
      EXPECT_FALSE(cleans_to_kept_blob(files[a.file], stamp(a.file), blob(a.file), rules));
    }
  }
  EXPECT_TRUE(cleans_to_kept_blob(files[7], stamp(7), blob(7), rules));

  // A stamp not settled, or rules that cannot be told, keep nothing.
  FileStamp racy = stamp(1);
  racy.settled = false;
  remember_clean_blob("/memo/tree/racy.c", racy, blob(1), rules);
  EXPECT_FALSE(cleans_to_kept_blob("/memo/tree/racy.c", racy, blob(1), rules));
  remember_clean_blob("/memo/tree/unknown.c", stamp(1), blob(1), CleanRules());
  EXPECT_FALSE(cleans_to_kept_blob("/memo/tree/unknown.c", stamp(1), blob(1), CleanRules()));
}

// What the program holds of the heap at this moment, in bytes (mapped blocks included).
std::size_t heap_in_use() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The table holds a bounded number of files: the file that finds it full starts it again,
// and is kept under its own rules in the new table, whatever rules the old one held, while
// the memory of the old one goes back. Then a stamp that differs in any one field from the
// one kept, a blob or rules of another, answer no.
TEST(CleanMemo, TheFileThatFindsTheTableFullStartsItAgainUnderItsOwnRules) {
  const CleanRules rules("rules of the status that fills the table"), later("rules of a later status");
  auto file = [](long n) { return "/memo/full/folder" + std::to_string(n / 1000) + "/f" + std::to_string(n) + ".c"; };
  // Filled to its bound (whatever other tests left in it) under one set of rules; the file
  // that starts it again is the first after which the first file is no longer kept.
  const std::size_t heap_before = heap_in_use();
  std::size_t heap_full = heap_before;
  long restarted = -1;
  for (long n = 0; n < 400000 && restarted < 0; ++n) {
    if (n % 1000 == 999) heap_full = heap_in_use();
    remember_clean_blob(file(n), stamp(n), blob(n), rules);
    if (n > 0 && !cleans_to_kept_blob(file(0), stamp(0), blob(0), rules)) restarted = n;
  }
  ASSERT_GT(restarted, 0) << "the table never started again";
  EXPECT_LT(heap_in_use(), heap_before + (heap_full - heap_before) / 4) << "the full table's memory is still held";

  // A file under other rules joins the new table: the first file after the bound keeps its own.
  remember_clean_blob(file(restarted + 1), stamp(restarted + 1), blob(restarted + 1), later);
  EXPECT_TRUE(cleans_to_kept_blob(file(restarted), stamp(restarted), blob(restarted), rules));
  EXPECT_FALSE(cleans_to_kept_blob(file(restarted), stamp(restarted), blob(restarted), later));
  EXPECT_TRUE(cleans_to_kept_blob(file(restarted + 1), stamp(restarted + 1), blob(restarted + 1), later));
  EXPECT_FALSE(cleans_to_kept_blob(file(restarted + 1), stamp(restarted + 1), blob(restarted + 1), rules));
  EXPECT_FALSE(cleans_to_kept_blob(file(restarted - 1), stamp(restarted - 1), blob(restarted - 1), rules));

  const FileStamp kept = stamp(restarted);
  struct Changed {
    const char* field;
    std::function<void(FileStamp&)> change;
  } changed[] = {
      {"dev", [](FileStamp& s) { ++s.dev; }},
      {"ino", [](FileStamp& s) { ++s.ino; }},
      {"size", [](FileStamp& s) { ++s.size; }},
      {"mode", [](FileStamp& s) { s.mode = 0100755; }},
      {"uid", [](FileStamp& s) { ++s.uid; }},
      {"gid", [](FileStamp& s) { ++s.gid; }},
      {"mtime seconds", [](FileStamp& s) { ++s.mtime.tv_sec; }},
      {"mtime nanoseconds", [](FileStamp& s) { ++s.mtime.tv_nsec; }},
      {"ctime seconds", [](FileStamp& s) { ++s.ctime.tv_sec; }},
      {"ctime nanoseconds", [](FileStamp& s) { ++s.ctime.tv_nsec; }},
  };
  for (const Changed& c : changed) {
    FileStamp other = kept;
    c.change(other);
    EXPECT_FALSE(cleans_to_kept_blob(file(restarted), other, blob(restarted), rules)) << c.field;
  }
}

}  // namespace
