// The text of a call read before anything acts on it: bounds, lone surrogates and members
// given twice.
#include <gtest/gtest.h>

#include "tarnwick/fw/call_text.h"

using namespace tarnwick::fw;

namespace {

std::string nested(std::size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

std::string call(const std::string& args) { return R"({"cmd":"stage","args":)" + args + R"(,"key":"k"})"; }

std::string refusal(const std::string& text) {
  auto r = parse_call(text);
  auto* t = std::get_if<std::string>(&r);
  return t ? *t : std::string("<parsed>");
}

}  // namespace

TEST(CallText, SizeAndNestingAreBoundedBeforeParsing) {
  const std::string too_deep = "call nested too deeply: more than " + std::to_string(kMaxCallDepth) + " levels";
  struct Case {
    std::string text, expected;
  } cases[] = {
      // The call's own object is one level of the bound.
      {call(nested(kMaxCallDepth - 1)), "<parsed>"},
      {call(nested(kMaxCallDepth)), too_deep},
      {call(nested(100'000)), too_deep},
      {call(std::string(1'000'000, '{')), too_deep},
      // Brackets inside strings are text, escaped quotes do not end a string.
      {call(R"({"p":")" + std::string(10'000, '[') + R"(\"[["})"), "<parsed>"},
      {call(std::string(kMaxCallBytes, ' ') + "1"), "call too large: more than " + std::to_string(kMaxCallBytes) + " bytes"},
      {"{\"cmd\":", "malformed call"},
      {"", "malformed call"},
      {"]]]]", "malformed call"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.text.substr(0, 60);
}

TEST(CallText, ALoneSurrogateNamesItsArgument) {
  struct Case {
    std::string text;
    std::optional<std::string> where;
    std::string paths_after;  // args.paths as read, when it is an array
  } cases[] = {
      {call(R"({"repo":"r","paths":["a\ud800"]})"), "paths", "[\"a\xEF\xBF\xBD\"]"},
      {call(R"({"repo":"r","paths":["\udc00b"]})"), "paths", "[\"\xEF\xBF\xBD" "b\"]"},
      {call(R"({"repo":"r","paths":["\ud800\ud800"]})"), "paths", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {call(R"({"repo":"r","paths":[{"deep":["\udbff"]}]})"), "paths", ""},
      {call(R"({"repo":"\ud83d"})"), "repo", ""},
      {call(R"({"k\ud800":"v"})"), "k\xEF\xBF\xBD", ""},
      // A pair is one character; an escaped backslash before "u" is no escape.
      {call(R"({"repo":"r","paths":["\ud83d\ude00","\\ud800"]})"), std::nullopt, "[\"\xF0\x9F\x98\x80\",\"\\\\ud800\"]"},
      {R"({"cmd":"x\ud800","args":{},"key":"k"})", "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_call(c.text);
    ASSERT_TRUE(std::holds_alternative<ParsedCall>(r)) << c.text;
    const auto& parsed = std::get<ParsedCall>(r);
    EXPECT_EQ(parsed.lone_surrogate_in, c.where) << c.text;
    if (!c.paths_after.empty()) {
      EXPECT_EQ(tarnwick::to_json_text(parsed.message["args"]["paths"]), c.paths_after);
    }
  }
}

TEST(CallText, AMemberGivenTwiceIsRefusedNamingItsArgument) {
  auto with = [](const std::string& cmd, const std::string& args) {
    return R"({"cmd":")" + cmd + R"(","args":)" + args + R"(,"key":"k"})";
  };
  struct Case {
    std::string text;
    std::optional<DuplicateMember> duplicate;
    std::optional<std::string> refusal;  // for the command "cmd"
  } cases[] = {
      {with("set_prompt_config",
            R"({"config":{"language":"es","commitConvention":"c","language":"en","detailLevel":"d","extraInstructions":""}})"),
       DuplicateMember{"language", "config"}, "invalid args `config` for command `cmd`: duplicate field `language`"},
      {with("stage", R"({"repo":"a","paths":[],"repo":"b"})"), DuplicateMember{"repo", "repo"},
       "invalid args `repo` for command `cmd`: duplicate field `repo`"},
      // Names compare as JSON reads them; the first repetition is the one named.
      {with("save", R"({"settings":{"list":[{"k":1},{"k\u0032":1,"k2":2,"z":1,"z":2}]}})"),
       DuplicateMember{"k2", "settings"}, "invalid args `settings` for command `cmd`: duplicate field `k2`"},
      {R"({"cmd":"stage","args":{},"cmd":"core_version","key":"k"})", DuplicateMember{"cmd", ""},
       "malformed call: duplicate field `cmd`"},
      {R"({"cmd":"stage","args":[{"a":1,"a":2}],"key":"k"})", DuplicateMember{"a", ""},
       "malformed call: duplicate field `a`"},
      // The same name in sibling or nested objects, or as a value, is no repetition.
      {with("stage", R"({"repo":"repo","paths":[{"a":1},{"a":2}],"x":{"x":{"x":1}}})"), std::nullopt, std::nullopt},
      {with("stage", R"({"repo":"a\ud800"})"), std::nullopt,
       "invalid args `repo` for command `cmd`: a text holds a lone UTF-16 surrogate, expected valid Unicode"},
  };
  for (const auto& c : cases) {
    auto r = parse_call(c.text);
    ASSERT_TRUE(std::holds_alternative<ParsedCall>(r)) << c.text;
    const auto& parsed = std::get<ParsedCall>(r);
    EXPECT_EQ(parsed.duplicate, c.duplicate) << c.text;
    EXPECT_EQ(parsed_call_refusal(parsed, "cmd"), c.refusal) << c.text;
  }
}

TEST(CallText, AListOfHalfAMillionObjectsIsReadAndARepeatInItNamed) {
  // A filtering read that looks through the enclosing list each time an object ends holds
  // the window for minutes here; the call is read once, and once more only to name a
  // repetition.
  std::string list = "[";
  for (int i = 0; i < 500'000; ++i) list += "{},";
  const std::string clean = list + R"({"a":1}])";
  const std::string repeated = list + R"({"a":1,"a":2}])";

  auto r = parse_call(call(R"({"repo":"r","hunks":)" + clean + "}"));
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(r));
  const auto& parsed = std::get<ParsedCall>(r);
  EXPECT_EQ(parsed.duplicate, std::nullopt);
  EXPECT_EQ(parsed.message["args"]["hunks"].size(), 500'001u);
  EXPECT_EQ(parsed.message["args"]["hunks"].back()["a"], 1);

  r = parse_call(call(R"({"repo":"r","hunks":)" + repeated + "}"));
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(r));
  EXPECT_EQ(std::get<ParsedCall>(r).duplicate, (DuplicateMember{"a", "hunks"}));
}
