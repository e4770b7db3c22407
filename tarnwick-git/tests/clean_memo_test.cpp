// The blobs a status found files touched but unchanged to clean to, kept by each file's stat
// data: thousands of files in many folders with the same names, each answering only for
// itself, its latest stamp, its blob and the rules it was found under.
#include <gtest/gtest.h>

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

}  // namespace
