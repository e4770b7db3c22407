/*
 * Exercises key text, embedded assets, permissions, saved window state and the task runtime
 * through their public calls. The asset tests take the page folder on disk as the truth and
 * compare the table with it, recomputing script hashes through sha256_source. Tests that write
 * files use a temporary directory named after the process id and remove it at the end. The runtime
 * test uses the one process-wide Runtime, whose threads outlive it.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tarnwick/base/process.h"
#include "tarnwick/fw/acl.h"
#include "tarnwick/fw/assets.h"
#include "tarnwick/fw/runtime.h"
#include "tarnwick/fw/window_state.h"
#include "tarnwick/fw/z85.h"

namespace tarnwick::fw::testing {
const AssetTable& fixture_assets();
}

using namespace tarnwick::fw;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
const fs::path kPage = TARNWICK_FW_TEST_PAGE;

std::string sha256_source(const std::string& bytes) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The 32 hash bytes make 44 base64 characters and a closing NUL, 45 in all, which fits.
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(Z85, EncodesTheReferenceVectorAndRoundTrips) {
  const std::string bytes("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8);
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
  EXPECT_FALSE(z85_encode("abc").has_value());
  // Five characters, so the length passes and the refusal comes from the tilde, which is not in
  // the alphabet. The line above fails on length instead: three bytes are no whole group.
  EXPECT_FALSE(z85_decode("Hell~").has_value());
}

TEST(InvokeKey, TwentyZ85CharactersAndFreshEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string k = make_invoke_key();
    ASSERT_EQ(k.size(), 20u);
    EXPECT_EQ(k.find_first_not_of(alphabet), std::string::npos) << k;
    EXPECT_EQ(z85_decode(k)->size(), 16u);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(Assets, EveryFileIsServedByteForByteUnderItsExactPath) {
  const AssetTable& t = tarnwick::fw::testing::fixture_assets();
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(kPage)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string path = "/" + fs::relative(e.path(), kPage).generic_string();
    auto got = t.get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, read(e.path())) << path;
  }
  // The loop shows that each file on disk is in the table; equal counts then show that the table
  // holds nothing more.
  EXPECT_EQ(t.entries.size(), files);
  // get takes the exact path: other letter case, a trailing slash or a missing leading slash finds
  // nothing. The fallbacks tested below belong to resolve_request.
  EXPECT_FALSE(t.get("/INDEX.html"));
  EXPECT_FALSE(t.get("/assets/app.js/"));
  EXPECT_FALSE(t.get("assets/app.js"));
}

TEST(Assets, RequestFallbacks) {
  const AssetTable& t = tarnwick::fw::testing::fixture_assets();
  struct Case {
    const char *request, *served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash is dropped
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/Assets/App.js", "/index.html"},  // letter case matters: falls back to the document
      {"/assets/missing.js", "/index.html"},
      {"/../../etc/passwd", "/index.html"},  // never a disk path
  };
  for (const auto& c : cases) {
    const AssetEntry* e = resolve_request(t, c.request);
    ASSERT_TRUE(e) << c.request;
    EXPECT_EQ(e->path, c.served) << c.request;
  }
  EXPECT_EQ(content_type_for("/a/b.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

TEST(Assets, ScriptHashesAndThePolicyHeader) {
  ASSERT_GE(sodium_init(), 0);
  const AssetTable& t = tarnwick::fw::testing::fixture_assets();
  const std::string app = sha256_source(read(kPage / "assets/app.js"));
  const std::string shim = sha256_source(read(kPage / "assets/shim.js"));
  // Order counts in this comparison: the app's hash must come before the shim's, and csp_header is
  // expected to keep that order.
  std::vector<std::string> expected{app, shim};
  EXPECT_EQ(t.csp_hashes("/index.html"), expected);
  // A document's inline scripts add their own sources after the table's.
  auto about = t.csp_hashes("/about.html");
  ASSERT_EQ(about.size(), 3u);
  EXPECT_EQ(about[2], sha256_source("window.inline = 1;"));

  const std::string policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:";
  // Pins the literal's length, so a slip in the policy text shows here; the header comparison
  // below would miss it, because both sides are built from the same string.
  EXPECT_EQ(policy.size(), 97u);
  EXPECT_EQ(csp_header(policy, expected), policy + "; script-src 'self' " + app + " " + shim);
}

TEST(Assets, BuildStepHashesLongInlineScripts) {
  ASSERT_GE(sodium_init(), 0);
  const fs::path dir = fs::temp_directory_path() / ("tarnwick-embed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "page");
  std::string big;
  // The 20000 lines come to 377780 bytes of inline script.
  for (int i = 0; i < 20000; ++i) big += "var a" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  const std::string small = "window.x = 1;";
  // The first and last scripts are inline and need hashes, the last despite its mixed-case tags
  // and data-src attribute; the middle one has a src, so its body must not be hashed. The
  // temporary stream closes at the end of the statement, so the page is complete before the
  // program runs.
  std::ofstream(dir / "page/index.html", std::ios::binary)
      << "<!doctype html><html><head><script>" << big << "</script>"
      << "<script type=\"module\" src=\"/assets/app.js\">window.skipped = 1;</script>"
      << "<SCRIPT data-src=\"x\">" << small << "</Script></head><body></body></html>";
  tarnwick::ProcessSpec spec;
  spec.argv = {TARNWICK_EMBED_ASSETS, (dir / "page").string(), (dir / "out.cpp").string(), "ns::table"};
  auto run = tarnwick::run_process(spec);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(run->success()) << "signal " << run->signal << ": " << run->err;
  const std::string out = read(dir / "out.cpp");
  const std::string expected =
      "doc_hashes0[] = {\"" + sha256_source(big) + "\", \"" + sha256_source(small) + "\", \"\"}";
  EXPECT_NE(out.find(expected), std::string::npos);
  EXPECT_EQ(out.find(sha256_source("window.skipped = 1;")), std::string::npos);
  fs::remove_all(dir);
}

TEST(Assets, DamagedDataIsNotServed) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
}

TEST(Permissions, GrantsByWindowAndOrigin) {
  PermissionSet p;
  p.allowed = {"plugin:window|toggle_maximize", "plugin:opener|open_url"};
  p.window_patterns = {"main"};
  p.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  EXPECT_EQ(p.check("plugin:window|toggle_maximize", "main", true), std::nullopt);
  // toggle_maximize is allowed but maximize is not, so part of an allowed name is not enough; the
  // refusal is checked word for word.
  EXPECT_EQ(p.check("plugin:window|maximize", "main", true),
            "Command plugin:window|maximize not allowed by ACL");
  // This call and the next each change one argument of the accepted call above, so the window
  // label and the last flag are each shown to refuse alone.
  EXPECT_TRUE(p.check("plugin:window|toggle_maximize", "other", true).has_value());
  EXPECT_TRUE(p.check("plugin:window|toggle_maximize", "main", false).has_value());
  EXPECT_TRUE(p.opener_allows("https://example.com/x"));
  EXPECT_TRUE(p.opener_allows("mailto:a@b"));
  EXPECT_FALSE(p.opener_allows("file:///etc/passwd"));
  EXPECT_FALSE(p.opener_allows("javascript:alert(1)"));
  EXPECT_TRUE(glob_match("a*c*e", "abcde"));
  // The pattern has to cover the whole text, and here a d is left over after the c.
  EXPECT_FALSE(glob_match("a*c", "abcd"));
}

TEST(WindowState, SavedAtomicallyAndReadBack) {
  fs::path dir = fs::temp_directory_path() / ("tw-state-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The sub directory does not exist yet, so saving has to create it.
  fs::path file = dir / "sub" / ".window-state.json";
  WindowStates s;
  s["main"] = WindowGeometry{1300, 850, 10, 20, true, true, false, false};
  ASSERT_TRUE(save_window_states(file, s));
  auto back = load_window_states(file);
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].width, 1300);
  EXPECT_EQ(back["main"].y, 20);
  EXPECT_TRUE(back["main"].maximized);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  // A damaged or hostile file gives no state rather than a broken window.
  std::ofstream(file) << R"({"main":{"width":-5,"height":"x"},"other":[1]})";
  // The width is negative and the height is no integer, so main is skipped; other is an array, not
  // an object, and is skipped too.
  EXPECT_TRUE(load_window_states(file).empty());
  std::ofstream(file) << "{not json";
  EXPECT_TRUE(load_window_states(file).empty());
  fs::remove_all(dir);
}

// With 8 cores, 12 jobs each hold a pool thread and the thirteenth needs one more. spawn_blocking
// starts a thread when fewer are idle than jobs are queued, up to its cap of 512.
TEST(Runtime, BlockingPoolGrowsSoSlowJobsDoNotStarveOthers) {
  auto& rt = Runtime::get();
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  // More blocked jobs than there are cores: a later job must still run.
  const int blockers = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  for (int i = 0; i < blockers; ++i)
    rt.spawn_blocking([&] {
      ++started;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  std::atomic<bool> ran{false};
  std::atomic<std::uint64_t> seen_task{0};
  auto id = rt.spawn_blocking([&] {
    // The id is stored before ran is set, so once ran reads true the comparison below sees this
    // job's id.
    seen_task = Runtime::current_task();
    ran = true;
  });
  // Polls for about ten seconds at most, 2000 rounds of 5 ms, so a starved job fails the check
  // below instead of hanging the test here.
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen_task.load(), id);
  // A task that throws does not take the runtime down.
  rt.spawn([] { throw std::runtime_error("x"); });
  std::atomic<bool> after{false};
  // Goes to the fixed workers, not the blocking pool, so the jobs still held there do not matter.
  // run_item swallows the exception of the task before, which would otherwise end the process.
  rt.spawn([&] { after = true; });
  for (int i = 0; i < 2000 && !after; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(after);
  release = true;
}

}  // namespace
