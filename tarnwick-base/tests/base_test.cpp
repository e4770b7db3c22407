#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/sync.h"
#include "tarnwick/base/utf8.h"

using namespace tarnwick;

TEST(Utf8, LossyDecodeReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart: one replacement.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Overlong and surrogate forms: each byte is its own subpart.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(Utf8, FaultReportsPositionAndLength) {
  EXPECT_FALSE(utf8_fault("ok \xC3\xA9").has_value());
  auto f = utf8_fault("ab\xFFzz");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->valid_up_to, 2u);
  EXPECT_EQ(f->length, 1u);
  auto t = utf8_fault("ab\xE2\x82");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->valid_up_to, 2u);
  EXPECT_FALSE(t->length.has_value());
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
  EXPECT_EQ(trim(" \n "), "");
}

TEST(Utf8, CharactersCountedDecodedAndCut) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string first2;  // first_chars(text, 2)
  } cases[] = {
      {"", 0, ""},
      {"ab", 2, "ab"},
      {"\xc3\xa9t\xc3\xa9", 3, "\xc3\xa9t"},
      {"\xf0\x9f\x98\x80\xe2\x82\xac!", 3, "\xf0\x9f\x98\x80\xe2\x82\xac"},
      {"\x80\xbfz", 3, "\x80\xbf"},                // stray continuation bytes count one each
      {"\xe2\x82z", 3, "\xe2\x82"},                // a cut sequence: each of its bytes
      {"\xed\xa0\x80", 3, "\xed\xa0"},             // a surrogate is no scalar value
      {"\xc3", 1, "\xc3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_count(c.text), c.chars) << c.text;
    EXPECT_EQ(first_chars(c.text, 2), c.first2) << c.text;
    EXPECT_EQ(first_chars(c.text, 100), c.text) << c.text;
    EXPECT_EQ(first_chars(c.text, 0), "") << c.text;
  }
  // Decoding and encoding agree on every length; a bad byte is U+FFFD of length one.
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string bytes;
    append_utf8(bytes, cp);
    char32_t back = 0;
    EXPECT_EQ(decode_utf8_at(bytes, 0, back), bytes.size());
    EXPECT_EQ(back, cp);
  }
  char32_t cp = 0;
  EXPECT_EQ(decode_utf8_at("\xff", 0, cp), 1u);
  EXPECT_EQ(cp, U'\uFFFD');
  EXPECT_EQ(decode_utf8_at("a", 1, cp), 0u);
}

TEST(Json, CompactOrderedAndEscaped) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = nullptr;
  j["text"] = std::string("q\"\\\b\t\n\f\r\x01 \xC3\xB1/");
  j["list"] = Json::array();
  EXPECT_EQ(to_json_text(j),
            R"({"zeta":1,"alpha":null,"text":"q\"\\\b\t\n\f\r\u0001 )" "\xC3\xB1" R"(/","list":[]})");
  EXPECT_EQ(to_json_text(Json(std::string("bad\xFF"))), "\"bad\xEF\xBF\xBD\"");
}

// A quoted text, appended, is the writer's literal whatever it holds: plain ASCII copied as it
// stands, and every other text escaped as the writer escapes it.
TEST(Json, QuotedTextsAreTheWritersLiterals) {
  for (const std::string& text : {std::string(""), std::string("  int x = 1; // ok ~"), std::string("q\"uote"),
                                 std::string("back\\slash"), std::string("tab\tnew\n"), std::string("del\x7f"),
                                 std::string("\xC3\xB1" "and\xFF"), std::string("nul\0in", 6)}) {
    std::string out = "[";
    append_json_quoted(out, text);
    EXPECT_EQ(out, "[" + to_json_text(Json(text))) << text;
    EXPECT_EQ(json_quote(text), to_json_text(Json(text))) << text;
  }
}

TEST(Json, ReaderErrorsCarryTheirPosition) {
  try {
    auto parsed = Json::parse("{\n  \"a\": }");
    (void)parsed;
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    std::string text = json_error_text(e);
    EXPECT_NE(text.find(" at line 2 column 8"), std::string::npos) << text;
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
  }
  try {
    auto v = Json(1).at("x");
    (void)v;
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    EXPECT_EQ(json_error_text(e).find(" at line "), std::string::npos);
  }
}

TEST(OsError, RendersMessageAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::described("disk gone").text(), "disk gone");
}

TEST(Sync, HolderThatFailsPoisonsTheLock) {
  PoisonMutex m;
  EXPECT_THROW(
      {
        PoisonMutex::Guard g(m);
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(m.poisoned());
  EXPECT_THROW(PoisonMutex::Guard g(m), PoisonError);

  PoisonMutex clean;
  { PoisonMutex::Guard g(clean); }
  try {
    throw 1;
  } catch (int) {
    // A guard taken and released inside a handler is not a failing holder.
    PoisonMutex::Guard g(clean);
  }
  EXPECT_FALSE(clean.poisoned());
}

class Translate : public ::testing::Test {
 protected:
  void TearDown() override { set_locale("es"); }
};

TEST_F(Translate, LanguagesFallbackAndPlaceholders) {
  EXPECT_EQ(translate("error.app.notOpen"), "Repositorio no abierto: {id}");
  EXPECT_EQ(translate("error.app.notOpen", {{"id", "/r/"}}), "Repositorio no abierto: /r/");
  set_locale("en");
  EXPECT_EQ(translate("error.repo.notFound", {{"path", ""}}), "No repository found at ");
  EXPECT_EQ(translate("error.ai.provider", {{"status", "429"}}), "Provider error (429)");
  set_locale("fr");
  EXPECT_EQ(translate("error.ref.empty"), "Référence vide");
  for (const char* other : {"de", "EN", ""}) {
    set_locale(other);
    EXPECT_EQ(translate("error.ref.empty"), "Referencia vacía") << other;
  }
}

TEST_F(Translate, MissingKeysAndParameterRules) {
  EXPECT_EQ(translate("no.such.key"), "no.such.key");
  EXPECT_EQ(translate("no.{x}.key", {{"x", "y"}}), "no.y.key");
  // A later pair replaces an earlier one; an unused parameter changes nothing.
  EXPECT_EQ(translate("error.app.notOpen", {{"id", "a"}, {"id", "b"}, {"zzz", "q"}}),
            "Repositorio no abierto: b");
  // Every occurrence is replaced, and inserted text is not scanned again.
  EXPECT_EQ(translate("{p}-{p}", {{"p", "{p}"}}), "{p}-{p}");
  EXPECT_EQ(translate("{p}/{p}", {{"p", "v"}}), "v/v");
}

TEST_F(Translate, ConcurrentLanguageFlipsNeverMix) {
  const std::string es = "Repositorio no abierto: k", en = "Repository not open: k",
                    fr = "Dépôt non ouvert : k";
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        auto t = translate("error.app.notOpen", {{"id", "k"}});
        if (t != es && t != en && t != fr) ++bad;
      }
    });
  for (int i = 0; i < 300; ++i) set_locale(i % 3 == 0 ? "en" : i % 3 == 1 ? "fr" : "es");
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(TranslateDeathTest, PoisonedLanguageReadsAsSpanishAndIgnoresWrites) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_locale("en");
        tarnwick::testing::poison_current_locale();
        set_locale("fr");
        bool ok = current_locale_code() == "es" && translate("error.ref.empty") == "Referencia vacía";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#include "tarnwick/base/text.h"

TEST(Text, LinesFieldsAndLineBreaks) {
  using namespace std::string_literals;
  using V = std::vector<std::string_view>;
  // split_lines in both line-end modes, count_lines and split_fields at "\n" on one text.
  struct LineCase {
    std::string text;
    V lines;           // kCrLfOrFinalCr
    V lines_crlf;      // kCrLfOnly
    V fields_newline;  // split_fields(text, '\n')
  } line_cases[] = {
      {"", {}, {}, {}},
      {"a", {"a"}, {"a"}, {"a"}},
      {"a\nb", {"a", "b"}, {"a", "b"}, {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}, {"a\r", "b\r"}},
      {"\n\nx", {"", "", "x"}, {"", "", "x"}, {"", "", "x"}},
      {"a\r\r\n", {"a\r"}, {"a\r"}, {"a\r\r"}},
      {"a\nb\r", {"a", "b"}, {"a", "b\r"}, {"a", "b\r"}},  // a last line without "\n"
      {"\r", {""}, {"\r"}, {"\r"}},
      {"a\n\n", {"a", ""}, {"a", ""}, {"a", ""}},
      {"\xff\0b\n"s, {"\xff\0b"s}, {"\xff\0b"s}, {"\xff\0b"s}},
  };
  for (const auto& c : line_cases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(split_lines(c.text, LineEnds::kCrLfOnly), c.lines_crlf) << c.text;
    EXPECT_EQ(split_fields(c.text, '\n'), c.fields_newline) << c.text;
    EXPECT_EQ(count_lines(c.text), c.lines.size()) << c.text;
  }
  EXPECT_EQ(split_lines("a\nb\nc\n", LineEnds::kCrLfOrFinalCr, 2), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\nb", LineEnds::kCrLfOnly, 0), V{});

  // NUL-ended records as git's "-z" prints them; empty fields between separators count.
  struct FieldCase {
    std::string text;
    char separator;
    V fields;
  } field_cases[] = {
      {"", '\0', {}},
      {"a\0b\0"s, '\0', {"a", "b"}},
      {"a\0b"s, '\0', {"a", "b"}},
      {"a\0\0b\0\0"s, '\0', {"a", "", "b", ""}},
      {"\0"s, '\0', {""}},
      {"x\ty\t\t", '\t', {"x", "y", ""}},
      {"name with space\0new\nline\0"s, '\0', {"name with space", "new\nline"}},
  };
  for (const auto& c : field_cases) EXPECT_EQ(split_fields(c.text, c.separator), c.fields) << c.text;

  // The parts of a dotted number or version: every stretch, an empty one at either end too.
  struct StretchCase {
    std::string text;
    V stretches;
  } stretch_cases[] = {
      {"", {""}},
      {"1.2.3", {"1", "2", "3"}},
      {"1.2.", {"1", "2", ""}},
      {".", {"", ""}},
      {"a..b", {"a", "", "b"}},
      {"127.0.0.1.", {"127", "0", "0", "1", ""}},
  };
  for (const auto& c : stretch_cases) EXPECT_EQ(split_every(c.text, '.'), c.stretches) << c.text;

  // A path's stretches and its named components, with "/" alone and with the backslash of the
  // Windows rules: empty stretches and "." drop out of the components, ".." stays.
  struct PathCase {
    std::string path;
    V slash_stretches, slash_components, windows_stretches, windows_components;
  } path_cases[] = {
      {"", {""}, {}, {""}, {}},
      {"a/b", {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
      {"/a//./b/", {"", "a", "", ".", "b", ""}, {"a", "b"}, {"", "a", "", ".", "b", ""}, {"a", "b"}},
      {"a\\b/../c", {"a\\b", "..", "c"}, {"a\\b", "..", "c"}, {"a", "b", "..", "c"}, {"a", "b", "..", "c"}},
      {".\\.", {".\\."}, {".\\."}, {".", "."}, {}},
      {"..\\", {"..\\"}, {"..\\"}, {"..", ""}, {".."}},
  };
  for (const auto& c : path_cases) {
    EXPECT_EQ(split_every(c.path, "/"), c.slash_stretches) << c.path;
    EXPECT_EQ(path_components(c.path), c.slash_components) << c.path;
    EXPECT_EQ(split_every(c.path, kWindowsPathSeparators), c.windows_stretches) << c.path;
    EXPECT_EQ(path_components(c.path, kWindowsPathSeparators), c.windows_components) << c.path;
  }
  for (std::string_view yes : {"/a", "\\a", "\\\\?\\c", "C:", "c:x", "Z:\\"})
    EXPECT_TRUE(has_windows_root(yes)) << yes;
  for (std::string_view no : {"", "a", "a/b", ":", "1:", "\xc3\xa9:", "./a", "a\\b"})
    EXPECT_FALSE(has_windows_root(no)) << no;

  // Runs of what is not Unicode white space.
  struct WordCase {
    std::string text;
    V words;
  } word_cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"3\t5\n", {"3", "5"}},
      {"  a  b c ", {"a", "b", "c"}},
      {"a\u3000b\u00a0c\u2028d", {"a", "b", "c", "d"}},
      {"\xff\xfe x\xe3", {"\xff\xfe", "x\xe3"}},  // invalid bytes are characters, not space
      {"\xc3\xa9t\xc3\xa9", {"\xc3\xa9t\xc3\xa9"}},
  };
  for (const auto& c : word_cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;

  for (std::string_view yes : {"\n", "a\rb", "a\r\n", "end\n"}) EXPECT_TRUE(has_line_break(yes)) << yes;
  for (std::string_view no : {"", "a b\t", "\u2028", "\v\f"}) EXPECT_FALSE(has_line_break(no)) << no;
  EXPECT_TRUE(has_nul(std::string_view("a\0b", 3)));
  EXPECT_TRUE(has_nul(std::string_view("\0", 1)));
  EXPECT_FALSE(has_nul("a\nb"));
  EXPECT_FALSE(has_nul(""));
}

#include "tarnwick/base/process.h"

// A quoted text is one word that the shell gives back byte for byte, whatever it holds.
TEST(Text, AsciiCaseTouchesOnlyAToZ) {
  // Non-ASCII capitals (É, the Kelvin sign, the dotted I) and invalid bytes stay as they are.
  EXPECT_EQ(ascii_lower("HTTPS://Ex-Ample.TEST/\xC3\x89\xE2\x84\xAA\xC4\xB0\xFF@[Z]"),
            "https://ex-ample.test/\xC3\x89\xE2\x84\xAA\xC4\xB0\xFF@[z]");
  struct Case {
    std::string_view a, b;
    bool equal, starts;
  } cases[] = {
      {"Content-Type", "content-type", true, true},
      {"content-typE", "CONTENT-TYPE", true, true},
      {"HTTPS://host", "https://", false, true},
      {"http://host", "https://", false, false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, false},  // É is not é here
      {".GIT", ".git", true, true},
      {"", "", true, true},
      {"ab", "abc", false, false},
      {"@", "`", false, false},  // the bytes beside the letters are no letters
      {"[", "{", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.starts) << c.a << " / " << c.b;
  }
}

TEST(Text, ShellQuoteIsOneWordOfTheShell) {
  struct QuoteCase {
    std::string text, quoted;
  } cases[] = {
      {"", "''"},
      {"/opt/the tools/helper", "'/opt/the tools/helper'"},
      {"it's", R"('it'\''s')"},
      {"''", R"(''\'''\''')"},
      {"$HOME `id` \\ \"x\" *\n;&|", "'$HOME `id` \\ \"x\" *\n;&|'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "printf '%s|' " + shell_quote(c.text)};
    auto run = run_process(spec);
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run.value().out, c.text + "|") << c.text;
  }
}

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "tarnwick/base/files.h"

namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path dir;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-files-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(at(name)) << text; }
  std::string read(const std::string& name) const {
    auto r = read_regular_file(at(name), 1 << 20);
    return r.ok() ? r.value() : "<unreadable>";
  }
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
};

}  // namespace

TEST(Files, ReplaceFileChoosesWhatALinkGets) {
  struct Case {
    const char* what;
    AtLink at_link;
    const char* link;        // where the link placed at "f" leads ("/abs": to "target" by its absolute path)
    bool ok;                 // whether the replacement succeeds
    const char* f_is;        // after: "file" or "link" at "f"
    const char* new_at;      // after: the file holding the new content ("" for none)
    const char* target_has;  // after: the content of "target"
  } cases[] = {
      {"replace a relative link", AtLink::kReplaceLink, "target", true, "file", "f", "old"},
      {"write through a relative link", AtLink::kWriteThrough, "target", true, "link", "target", "new"},
      {"write through a chain of links", AtLink::kWriteThrough, "middle", true, "link", "target", "new"},
      {"write through an absolute link", AtLink::kWriteThrough, "/abs", true, "link", "target", "new"},
      {"replace a dangling link", AtLink::kReplaceLink, "sub/missing", true, "file", "f", "old"},
      {"write through a dangling link", AtLink::kWriteThrough, "sub/missing", true, "link", "sub/missing", "old"},
      {"replace a link loop", AtLink::kReplaceLink, "f", true, "file", "f", "old"},
      {"write through a link loop", AtLink::kWriteThrough, "f", false, "link", "", "old"},
  };
  for (const auto& c : cases) {
    TempFolder t;
    t.write("target", "old");
    ::chmod(t.at("target").c_str(), 0600);
    fs::create_directory(t.dir / "sub");
    ::symlink("target", t.at("middle").c_str());
    std::string link = c.link == std::string("/abs") ? t.at("target") : c.link;
    ::symlink(link.c_str(), t.at("f").c_str());
    const std::set<std::string> before = t.entries();

    auto r = replace_file(t.at("f"), "new", c.at_link);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(t.at("f").c_str(), &st), 0) << c.what;
    EXPECT_EQ(S_ISLNK(st.st_mode) ? "link" : "file", std::string(c.f_is)) << c.what;
    if (*c.new_at) EXPECT_EQ(t.read(c.new_at), "new") << c.what;
    EXPECT_EQ(t.read("target"), c.target_has) << c.what;
    ASSERT_EQ(::stat(t.at("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what << ": a written-through file keeps its mode";
    // No temporary file is left in either folder.
    EXPECT_EQ(t.entries(), before) << c.what;
    std::set<std::string> sub;
    for (const auto& e : fs::directory_iterator(t.dir / "sub")) sub.insert(e.path().filename().string());
    EXPECT_EQ(sub, c.new_at == std::string("sub/missing") ? std::set<std::string>{"missing"} : std::set<std::string>{})
        << c.what;
  }

  // A new file gets 0644; the folder-relative form writes below an open folder.
  TempFolder t;
  ASSERT_TRUE(replace_file(t.at("fresh"), std::string("a\0b", 3), AtLink::kReplaceLink).ok());
  EXPECT_EQ(t.read("fresh"), std::string("a\0b", 3));
  struct stat st {};
  ASSERT_EQ(::stat(t.at("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  fs::create_directory(t.dir / "d");
  int dir = ::open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_TRUE(replace_file_at(dir, "d/inner", "x", AtLink::kReplaceLink).ok());
  EXPECT_TRUE(replace_file_at(dir, "fresh", "", AtLink::kWriteThrough).ok());
  ::close(dir);
  EXPECT_EQ(t.read("d/inner"), "x");
  EXPECT_EQ(t.read("fresh"), "");
  EXPECT_EQ(t.entries(), (std::set<std::string>{"d", "fresh"}));
}

TEST(Files, MakeFoldersForMakesWhatIsMissingAndNeverPassesAFile) {
  struct Case {
    const char* what;
    const char* path;  // below the test's folder, which holds "file", "link" (to "d") and "d/"
    FolderLinks links;
    bool ok;
    const char* made;  // a folder that exists afterwards ("" for none to check)
  } cases[] = {
      {"folders made, the last component left", "a/b/c", FolderLinks::kRefuse, true, "a/b"},
      {"an existing folder is taken as it is", "d/e/f", FolderLinks::kRefuse, true, "d/e"},
      {"no folder to make", "top", FolderLinks::kRefuse, true, ""},
      {"empty components", "g//h/i", FolderLinks::kRefuse, true, "g/h"},
      {"a file in the way", "file/x/y", FolderLinks::kRefuse, false, ""},
      {"a link to a folder, followed", "link/x/y", FolderLinks::kFollow, true, "d/x"},
      {"a link to a folder, refused", "link/x/y", FolderLinks::kRefuse, false, ""},
  };
  for (const auto& c : cases) {
    TempFolder t;
    t.write("file", "x");
    fs::create_directory(t.dir / "d");
    ::symlink("d", t.at("link").c_str());
    auto r = make_folders_for(t.dir.string() + "/", c.path, c.links);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, ENOTDIR) << c.what;
    }
    if (*c.made) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.at(c.made)))) << c.what;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.at(c.path)))) << c.what << ": the last component is not made";
    EXPECT_FALSE(fs::exists(t.dir / "file" / "x")) << c.what;
    if (c.links == FolderLinks::kRefuse) {
      EXPECT_FALSE(fs::exists(t.dir / "d" / "x")) << c.what;
    }
  }
  // An absolute path with no base, as the git folder's files are named.
  TempFolder t;
  ASSERT_TRUE(make_folders_for("", t.at("p/q/r"), FolderLinks::kFollow).ok());
  EXPECT_TRUE(fs::is_directory(t.dir / "p" / "q"));
}

TEST(FilesDeathTest, FailedReplacementLeavesTheOldContentAndNoTemporaryFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A rename onto a folder fails after the whole new file was written.
  {
    TempFolder t;
    fs::create_directory(t.dir / "f");
    t.write("f/kept", "1");
    EXPECT_FALSE(replace_file(t.at("f"), "new", AtLink::kReplaceLink).ok());
    EXPECT_EQ(t.entries(), std::set<std::string>{"f"});
    EXPECT_EQ(t.read("f/kept"), "1");
  }
  // A write that fails half-way (the file size limit) leaves the old content in place; the
  // limit is set in a child process of its own.
  TempFolder t;
  t.write("f", "old content");
  const std::string path = t.at("f");
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto r = replace_file(path, std::string(1 << 20, 'x'), AtLink::kWriteThrough);
        std::exit(!r.ok() && r.error().code == EFBIG ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(t.read("f"), "old content");
  EXPECT_EQ(t.entries(), std::set<std::string>{"f"});
}

// Locks, records and refs are read where another program may have put anything: only a
// regular file below the size given is read, and nothing blocks or goes through a link.
TEST(Files, ReadSmallFileReadsOnlyASmallRegularFile) {
  TempFolder t;
  t.write("small", "one line\n");
  t.write("large", std::string(100, 'x'));
  t.write("empty", "");
  fs::create_directory(t.at("folder"));
  fs::create_symlink("small", t.at("link"));
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0600), 0);  // no writer: an open that waited would hang
  struct Case {
    const char* name;
    std::optional<std::string> read;
  } cases[] = {
      {"small", "one line\n"}, {"empty", ""},         {"large", std::nullopt}, {"folder", std::nullopt},
      {"link", std::nullopt},  {"fifo", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_small_file(t.at(c.name), 100), c.read);
  }
  EXPECT_EQ(on_disk(t.at("small")), OnDisk::kOther);
  EXPECT_EQ(on_disk(t.at("link")), OnDisk::kOther);
  EXPECT_EQ(on_disk(t.at("folder")), OnDisk::kFolder);
  EXPECT_EQ(on_disk(t.at("missing")), OnDisk::kNothing);
}

// The one reader of working-tree files: a regular file only, never through a link, never
// waiting on a pipe, and never more than its bound, however the file grows while it is read.
TEST(Files, RegularFileReadsOnlyARegularFileWithinItsBound) {
  TempFolder t;
  t.write("file", "twelve bytes");
  fs::create_directory(t.at("folder"));
  fs::create_symlink("file", t.at("link"));
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0600), 0);  // no writer: an open that waited would hang
  struct Case {
    const char* name;
    std::uint64_t largest;
    int error;  // 0: read whole
  } cases[] = {
      {"file", 12, 0},          {"file", 100, 0},      {"file", 11, EFBIG}, {"folder", 100, EISDIR},
      {"link", 100, ELOOP},     {"fifo", 100, EINVAL}, {"missing", 100, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.largest));
    auto r = read_regular_file(t.at(c.name), c.largest);
    if (c.error == 0) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r.value(), "twelve bytes");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, c.error);
    }
  }

  // A file that grows after it was opened is read up to its bound only, whole or in pieces.
  for (std::uint64_t largest : {std::uint64_t(12), std::uint64_t(100000)}) {
    SCOPED_TRACE(largest);
    auto opened = RegularFile::open(t.at("file"));
    ASSERT_TRUE(opened.ok());
    auto pieces = RegularFile::open(t.at("file"));
    ASSERT_TRUE(pieces.ok());
    EXPECT_EQ(opened->status().st_size, 12);
    std::ofstream(t.at("file"), std::ios::app) << std::string(200000, 'x');
    auto all = opened->read_all(largest);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().code, EFBIG);
    std::uint64_t given = 0;
    auto read = pieces->read_pieces(largest, [&](std::string_view piece) {
      given += piece.size();
      return true;
    });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, EFBIG);
    EXPECT_LE(given, largest);
    t.write("file", "twelve bytes");
  }

  // Pieces come in order, and a piece refused ends the read.
  std::string joined;
  auto opened = RegularFile::open(t.at("file"));
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->read_pieces(100, [&](std::string_view p) {
    joined += p;
    return true;
  }).ok());
  EXPECT_EQ(joined, "twelve bytes");
  auto again = RegularFile::open(t.at("file"));
  ASSERT_TRUE(again.ok());
  auto refused = again->read_pieces(100, [](std::string_view) { return false; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ECANCELED);
}
