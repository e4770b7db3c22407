// Long replies cut into parts between their elements, and the parts held until fetched.
#include <gtest/gtest.h>

#include "tarnwick/base/json.h"
#include "tarnwick/fw/reply_parts.h"

using namespace tarnwick::fw;
using tarnwick::Json;

TEST(ReplyParts, ALongArrayIsCutBetweenItsElementsOnly) {
  // Elements whose texts hold what a careless cut would take for structure.
  const std::string tricky = R"([{"p":"a,b]c}","q":[1,[2,3]]},"say \"x\", y",{"r":"back\\"},"]",[],{},{"s":"\\\",\""}])";
  // With a limit of 8 the text must fall into several parts. Each part is parsed alone and its
  // elements are gathered again, so a cut inside a string or a nested array shows as a parse
  // failure or as a difference from the whole.
  std::vector<std::string> parts = split_array_text(tricky, 8);
  ASSERT_GE(parts.size(), 3u);
  Json joined = Json::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Json part = Json::parse(parts[i]);
    ASSERT_TRUE(part.is_array()) << parts[i];
    if (i + 1 < parts.size()) {
      // The 2 taken off are the part's own brackets: at least 8 characters of element text stand
      // between them. Only the last part may be shorter.
      EXPECT_GE(parts[i].size() - 2, 8u) << parts[i];
    }
    for (auto& e : part) joined.push_back(e);
  }
  EXPECT_EQ(joined, Json::parse(tricky));

  // One element longer than a part stays whole.
  const std::string big = "[\"" + std::string(100, 'x') + "\",1,2]";
  // The long string passes the limit of 10 by itself and closes the first part. The rest, "1,2",
  // has 3 characters and is allowed as the last part.
  EXPECT_EQ(split_array_text(big, 10), (std::vector<std::string>{"[\"" + std::string(100, 'x') + "\"]", "[1,2]"}));
}

TEST(ReplyParts, ShortOrOtherTextsAreNotCut) {
  // This text has 37 characters but only 5 after the spaces, so a cut in two shows that white
  // space counts towards a part's length.
  const std::string records = "[" + std::string(30, ' ') + "1,2,3]";
  struct Case {
    std::string name, text;
  } cases[] = {
      {"no longer than two parts", "[1,2,3,4,5,6]"},
      {"an object", R"({"a":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]})"},
      {"a string", "\"" + std::string(100, ',') + "\""},
      {"not a whole array", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"},
      {"one element in all", "[\"" + std::string(100, 'x') + "\"]"},
  };
  // An empty result means "send it whole". The first case has 13 characters, under two parts of 8.
  for (const auto& c : cases) EXPECT_TRUE(split_array_text(c.text, 8).empty()) << c.name;
  EXPECT_EQ(split_array_text(records, 8).size(), 2u);
}

TEST(ReplyParts, EachPartIsHandedOverOnceAndOnlyTheLatestRepliesAreHeld) {
  ReplyParts held;
  long long first = held.keep({"[1]", "[2]"});
  EXPECT_EQ(held.take(first, 0), "[1]");
  EXPECT_EQ(held.take(first, 0), std::nullopt);
  // An index past the end and an unknown id give nothing, and neither disturbs the part still
  // waiting.
  EXPECT_EQ(held.take(first, 2), std::nullopt);
  EXPECT_EQ(held.take(first + 1, 0), std::nullopt);
  EXPECT_EQ(held.take(first, 1), "[2]");
  EXPECT_EQ(held.take(first, 1), std::nullopt);

  std::vector<long long> ids;
  // The loop runs once more than the number of replies held, so the newest pushes out the oldest:
  // ids.front() is gone and ids[1] is the oldest one left.
  for (std::size_t i = 0; i <= ReplyParts::kHeldReplies; ++i) ids.push_back(held.keep({"[" + std::to_string(i) + "]", "[0]"}));
  EXPECT_EQ(held.take(ids.front(), 0), std::nullopt);
  EXPECT_EQ(held.take(ids[1], 0), "[1]");
  EXPECT_EQ(held.take(ids.back(), 0), "[" + std::to_string(ReplyParts::kHeldReplies) + "]");
}
