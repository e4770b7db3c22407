// The update commands against an HTTPS server on 127.0.0.1 with a self-signed certificate,
// with packages signed at test time by throwaway minisign keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "desktop_env.h"
#include "dispatch_helper.h"
#include "platform/base64.h"
#include "platform/minisign.h"
#include "platform/semver.h"
#include "platform/updater.h"
#include "tls_server.h"

using namespace tarnwick::testing;
using tarnwick::platform::UpdaterConfig;
namespace fs = std::filesystem;
namespace platform = tarnwick::platform;

namespace {

// A minisign signature of `bytes` (the whole .minisig file as base64), prehashed unless
// `legacy`.
std::string sign(const std::string& bytes, const fs::path& key, bool legacy = false,
                 const std::string& comment = "tarnwick test package") {
  // minisign reads the package from a file and writes its signature to another, so the bytes go to
  // disk first.
  fs::path dir = DesktopEnv::get().fresh("sign");
  write_file(dir / "package", bytes);
  // -x names the signature file to write and -t sets the trusted comment, the one the signature
  // also covers. The changed-comment case in the download test relies on that.
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.string(), "-m", (dir / "package").string(),
                                   "-x", (dir / "package.minisig").string(), "-t", comment};
  // Index 2 lies just after "-S", which gives "minisign -S -l -s key ...". Further right the flag
  // could land between an option and its value.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  auto r = run(argv);
  // Stops the test with minisign's own words, rather than letting it go on with a signature file
  // that was not written.
  if (r.code != 0) throw std::runtime_error("minisign -S: " + r.err);
  return platform::base64_encode(read_file(dir / "package.minisig"));
}

// The whole public key file, comment line included, as base64: the same wrapping that sign() gives
// to signatures and that the updater expects of its pubkey.
std::string key_setting(const fs::path& pub) { return platform::base64_encode(read_file(pub)); }

// What the server answers, changed by each test.
struct Site {
  // Guards routes: the test changes them through set() while the server's callback reads them
  // through answer().
  std::mutex m;
  std::map<std::string, HttpReply> routes;
  void set(const std::string& path, HttpReply r) {
    std::lock_guard<std::mutex> g(m);
    routes[path] = std::move(r);
  }
  // The reply is returned as a copy, so a later set() can't change one that is being sent. A path
  // without a route gives 404, which tests use to make an endpoint or a package absent.
  HttpReply answer(const HttpRequest& req) {
    std::lock_guard<std::mutex> g(m);
    auto it = routes.find(req.path);
    return it == routes.end() ? HttpReply::text(404, "Not Found", "missing", "text/plain") : it->second;
  }
};

// A release description with one entry under "platforms", for the platform the tests run on. The
// doubled braces matter: they make JSON objects of name and value pairs, where a single pair
// around the target would make an array.
Json release(const std::string& version, const std::string& url, const std::string& signature) {
  return Json{{"version", version},
              {"notes", "Fixes"},
              {"pub_date", "2025-11-20T18:30:15.250+02:00"},
              {"platforms", {{platform::updater_target(), {{"signature", signature}, {"url", url}}}}}};
}

// Joins a local server to the update commands. A test puts descriptions and packages in site, the
// server hands them out, a command sent through h fetches them, and progress() gives the events it
// emitted. The updater's configuration is set for the whole process, so SetUp installs the test's
// own and TearDown takes it away again.
struct UpdaterTest : ::testing::Test {
  DesktopEnv& env = DesktopEnv::get();
  Site site;
  // Must be declared after site: the callback uses site, and members are destroyed in reverse
  // order, so the server goes first.
  TlsServer server{env.tls_cert.string(), env.tls_key.string(), [this](const HttpRequest& r) { return site.answer(r); }};
  Harness h;
  UpdaterConfig config;
  fs::path temp_root = env.fresh("update-tmp");

  // The endpoints keep the {{target}} placeholder, which the updater fills in; main_path() and
  // mirror_path() spell out the result. The server's self-signed certificate is accepted only
  // because ca_file names it. The colon in the mirror's path has to reach the server unchanged for
  // its route to match.
  void SetUp() override {
    config.endpoints = {server.url("/main/releases/latest-{{target}}.json"),
                        server.url("/mirror/acct:bucket/releases/latest-{{target}}.json")};
    config.pubkey = key_setting(env.sign_pub);
    config.current_version = "2.2.8";
    config.target = platform::updater_target();
    config.ca_file = env.tls_cert.string();
    config.temp_root = temp_root.string();
    platform::set_updater_config_for_tests(config);
  }
  // Without this the next test would still see endpoints on a server that is gone.
  void TearDown() override { platform::set_updater_config_for_tests(std::nullopt); }
  // Replaces the whole configuration, so a test copies config, changes the copy and passes it in;
  // use(config) goes back to the defaults of the fixture.
  void use(const UpdaterConfig& c) { platform::set_updater_config_for_tests(c); }

  // The first endpoint's path as the server sees it. It must stay in step with the endpoint set in
  // SetUp, or publish() would fill a route that is not asked for.
  std::string main_path() const { return "/main/releases/latest-" + platform::updater_target() + ".json"; }
  std::string mirror_path() const { return "/mirror/acct:bucket/releases/latest-" + platform::updater_target() + ".json"; }
  void publish(const Json& description) { site.set(main_path(), HttpReply::text(200, "OK", description.dump())); }
  // Copies the payloads under the event lock, in the order they were emitted. An event of another
  // name fails the test, so this also checks that the commands emit nothing else.
  std::vector<Json> progress() {
    std::lock_guard<std::mutex> g(h.events->m);
    std::vector<Json> out;
    for (auto& [name, payload] : h.events->seen) {
      EXPECT_EQ(name, "update:progress");
      out.push_back(payload);
    }
    return out;
  }
  bool temp_root_empty() { return fs::is_empty(temp_root); }
};

TEST(UpdaterPieces, SemanticVersionOrder) {
  // Each row is smaller than the next.
  std::vector<std::string> ascending = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                        "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                        "1.0.1",            "1.2.0",         "1.10.0",           "2.2.8",
                                        "2.2.9-beta.1",     "2.2.9",         "10.0.0"};
  // Each neighbouring pair is compared both ways, so a comparison that is right in one direction
  // only is caught. The list has pairs that plain text order gets wrong: beta.2 before beta.11,
  // and 1.2.0 before 1.10.0.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = platform::SemVer::parse(ascending[i]), b = platform::SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(a->compare(*b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(b->compare(*a), 0);
  }
  // A leading "v" is accepted, and build metadata after "+" does not count in the order.
  EXPECT_EQ(platform::SemVer::parse("v2.2.8+build.7")->compare(*platform::SemVer::parse("2.2.8")), 0);
  // Among these are too few or too many numbers, leading zeros ("02", "-01"), and empty parts
  // after "-", after "+" or between two dots.
  for (const char* bad : {"", "2.2", "2.2.8.1", "02.2.8", "2.2.8-", "2.2.8-01", "2.2.x", "2.2.8+", "2.2.8-a..b"})
    EXPECT_FALSE(platform::SemVer::parse(bad)) << bad;
}

// The key the build was configured with (TARNWICK_UPDATE_PUBKEY) is the one the updater
// checks releases against: a well-formed minisign public key, so a release signed by
// another key is refused for its key, not for its encoding.
TEST(UpdaterPieces, TheBuildsKeyIsTheUpdatersKey) {
  DesktopEnv& env = DesktopEnv::get();
  // Drops any test configuration, so updater_config() gives what the build was made with.
  platform::set_updater_config_for_tests(std::nullopt);
  std::string key = platform::updater_config().pubkey;
  EXPECT_EQ(key, TARNWICK_BUILD_UPDATE_PUBKEY);
  auto file = platform::base64_decode(key);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->rfind("untrusted comment: ", 0), 0u) << *file;
  // The signature is genuine but made with another key. Verification gets as far as comparing keys
  // only if the build's key could be read, which is what the expected text shows.
  auto checked = platform::verify_minisign(key, sign("release", env.other_key), "release");
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "The signature was created with a different key than the one provided");
}

TEST(UpdaterPieces, ReleaseDateText) {
  // The output drops the hour's leading zero (09 becomes 9), trims zeros at the end of the
  // fraction (.250 becomes .25) but keeps at least one digit (.0), and gives the offset seconds.
  std::vector<std::pair<const char*, const char*>> rows = {
      {"2025-03-04T09:05:00Z", "2025-03-04 9:05:00.0 +00:00:00"},
      {"2025-11-20T18:30:15.250+02:00", "2025-11-20 18:30:15.25 +02:00:00"},
      {"2024-02-29T00:00:00.000000001-05:30", "2024-02-29 0:00:00.000000001 -05:30:00"},
      {"0999-12-31t23:59:59.5z", "0999-12-31 23:59:59.5 +00:00:00"},
      {"2025-01-01T12:00:00-00:00", "2025-01-01 12:00:00.0 +00:00:00"},
  };
  for (auto [in, out] : rows) EXPECT_EQ(platform::format_release_date(in).value_or("none"), out) << in;
  // 2023-02-29 fails since 2023 is not a leap year, while the rows above accept 2024-02-29. The
  // others have a month or hour out of range, lack the offset or the time, or have an empty
  // fraction or a one-digit offset hour.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-03-04T24:00:00Z", "2025-03-04T09:05:00",
                          "2025-03-04", "yesterday", "2025-03-04T09:05:00.Z", "2025-03-04T09:05:00+2:00"})
    EXPECT_FALSE(platform::format_release_date(bad)) << bad;
}

TEST_F(UpdaterTest, CheckComparesVersionsAndDescribesTheNewerRelease) {
  struct Row {
    std::string current, offered;
    const char* answer;  // the version answered, or nullptr for no update
  };
  // Only a strictly greater version is an update. 2.2.8-rc.1 comes before 2.2.8, and 2.2.8+build.5
  // equals it, so both give null. The answer loses the leading "v" of the offered version.
  std::vector<Row> rows = {
      {"2.2.8", "2.2.9", "2.2.9"},          {"2.2.8", "2.2.8", nullptr},
      {"2.2.8", "2.2.7", nullptr},          {"2.2.8", "v2.3.0-beta.1", "2.3.0-beta.1"},
      {"2.2.8", "2.2.8-rc.1", nullptr},     {"2.2.8", "2.2.8+build.5", nullptr},
      {"2.3.0-alpha", "2.3.0-alpha.1", "2.3.0-alpha.1"},
  };
  for (const auto& row : rows) {
    UpdaterConfig c = config;
    c.current_version = row.current;
    use(c);
    // "sig" is no real signature: a check only describes the release, and the signature matters
    // when a package is installed.
    publish(release(row.offered, server.url("/pkg"), "sig"));
    auto r = h.dispatch("update_check");
    ASSERT_TRUE(r.ok) << row.offered << ": " << r.json_text;
    if (!row.answer) {
      EXPECT_EQ(r.json_text, "null") << row.current << " vs " << row.offered;
      continue;
    }
    // Comparing the text rather than parsed values also fixes the order of the keys that the page
    // receives.
    EXPECT_EQ(r.json_text, Json({{"version", row.answer},
                                 {"currentVersion", row.current},
                                 {"notes", "Fixes"},
                                 {"date", "2025-11-20 18:30:15.25 +02:00:00"}})
                               .dump());
  }
  // Asked with the target filled in, for JSON.
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, main_path());
  EXPECT_EQ(reqs[0].headers["accept"], "application/json");

  // A description without notes or date, with its download at the top.
  use(config);
  // Without a "platforms" object the url and signature beside the version are used. The missing
  // notes and date are answered as null, not left out.
  publish(Json{{"version", "3.0.0"}, {"url", server.url("/pkg")}, {"signature", "sig"}});
  EXPECT_EQ(h.dispatch("update_check").json_text,
            R"({"version":"3.0.0","currentVersion":"2.2.8","notes":null,"date":null})");
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrder) {
  // The main endpoint has no route yet and answers 404, so the version can only come from the
  // mirror.
  site.set(mirror_path(), HttpReply::text(200, "OK", release("2.3.0", server.url("/pkg"), "sig").dump()));
  auto r = h.dispatch("update_check");
  ASSERT_TRUE(r.ok) << r.json_text;
  EXPECT_EQ(r.json()["version"], "2.3.0");
  auto reqs = server.requests();
  // Exactly two requests: the main endpoint is not tried again before the mirror is asked.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, main_path());
  EXPECT_EQ(reqs[1].path, mirror_path());

  // A description that can't be used also moves on to the next endpoint.
  publish(Json{{"version", "not a version"}});
  EXPECT_EQ(h.dispatch("update_check").json()["version"], "2.3.0");
}

TEST_F(UpdaterTest, CheckFailures) {
  // An install starts with the same check, so both commands must fail with the same code and text.
  auto fails_with = [&](const UpdaterConfig& c, const std::string& message) {
    use(c);
    auto r = h.dispatch("update_check");
    EXPECT_FALSE(r.ok) << r.json_text;
    EXPECT_EQ(r.code(), "update_error");
    EXPECT_EQ(r.message(), message);
    auto i = h.dispatch("update_install");
    EXPECT_EQ(i.code(), "update_error");
    EXPECT_EQ(i.message(), message);
  };
  UpdaterConfig none = config;
  none.endpoints.clear();
  fails_with(none, "Updater does not have any endpoints set.");
  UpdaterConfig plain = config;
  // The plain address comes last, after two HTTPS ones, and still fails the whole configuration:
  // endpoints are not skipped for being insecure.
  plain.endpoints.push_back("http://127.0.0.1/releases/latest-{{target}}.json");
  fails_with(plain, "The configured updater endpoint must use a secure protocol like `https`.");

  // Nothing usable anywhere: 404 on both, then JSON that is no release description.
  fails_with(config, "Could not fetch a valid release JSON from the remote");
  // Each endpoint is unusable in its own way: the mirror's text does not parse, and the main one
  // parses but has a string where the platforms object belongs.
  site.set(mirror_path(), HttpReply::text(200, "OK", "{not json"));
  publish(Json{{"version", "2.3.0"}, {"platforms", "none"}});
  fails_with(config, "Could not fetch a valid release JSON from the remote");

  // A newer release without this platform.
  publish(Json{{"version", "2.3.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://x/y"}, {"signature", "s"}}}}}});
  // The mirror still answers broken JSON, yet the message is about the platform: a readable
  // description settles the matter even when it has no entry for this one.
  fails_with(config,
             "the platform `" + platform::updater_target() + "` was not found in the response `platforms` object");
}

TEST_F(UpdaterTest, TransportIsHttpsWithVerifiedCertificatesAndNoDowngrade) {
  publish(release("2.3.0", server.url("/pkg"), "sig"));
  // Without the test's certificate among the trusted ones, the server is refused.
  UpdaterConfig untrusted = config;
  // With no extra certificate file, the self-signed certificate has nothing to vouch for it.
  untrusted.ca_file.reset();
  use(untrusted);
  auto r = h.dispatch("update_check");
  EXPECT_EQ(r.code(), "update_error");
  EXPECT_NE(r.message().find("SSL certificate problem"), std::string::npos) << r.message();

  // Redirects are followed over HTTPS only.
  use(config);
  site.set("/moved.json", HttpReply::text(200, "OK", release("2.4.0", server.url("/pkg"), "sig").dump()));
  // The main endpoint now redirects to another path on the same HTTPS server, and 2.4.0 is
  // published only there.
  site.set(main_path(), HttpReply::redirect(server.url("/moved.json")));
  EXPECT_EQ(h.dispatch("update_check").json()["version"], "2.4.0");
  // A plain listener stands ready where the redirect to http points: nobody may connect.
  int plain_port = 0;
  const int plain = listen_loopback(plain_port);
  ASSERT_EQ(::fcntl(plain, F_SETFL, O_NONBLOCK), 0);  // the check below must not wait for a connection
  site.set(main_path(), HttpReply::redirect("http://127.0.0.1:" + std::to_string(plain_port) + "/moved.json"));
  UpdaterConfig one = config;
  // Leaves only the redirecting endpoint, so the error reported is that of the refused redirect
  // and not of the mirror's 404.
  one.endpoints.resize(1);
  one.low_speed_seconds = 2;  // a client that did connect would wait for an answer in vain
  use(one);
  auto down = h.dispatch("update_check");
  EXPECT_EQ(down.code(), "update_error");
  EXPECT_NE(down.message().find("http"), std::string::npos) << down.message();
  // The kernel completes connections to a listening socket before accept() is called, so one made
  // during the check would be waiting in the queue. With an empty queue the non-blocking socket
  // returns -1 at once.
  int connected = ::accept(plain, nullptr, nullptr);
  EXPECT_LT(connected, 0) << "followed a redirect to http";
  if (connected >= 0) ::close(connected);
  ::close(plain);

  // A server that does not answer at all: the HTTP client's own text.
  UpdaterConfig closed = config;
  // Port 1 is taken to have no listener, so the connection itself fails. The test looks only for
  // the address, as the rest of the text is the HTTP client's.
  closed.endpoints = {"https://127.0.0.1:1/releases/latest-{{target}}.json"};
  use(closed);
  auto refused = h.dispatch("update_check");
  EXPECT_EQ(refused.code(), "update_error");
  EXPECT_NE(refused.message().find("127.0.0.1"), std::string::npos) << refused.message();
}

// The same version is null for a check but an error for an install, and no download is begun.
TEST_F(UpdaterTest, InstallWithoutNewerReleaseEmitsNothing) {
  publish(release("2.2.8", server.url("/pkg"), "sig"));
  auto r = h.dispatch("update_install");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "update_error");
  EXPECT_EQ(r.message(), "no update is available");
  EXPECT_TRUE(progress().empty());
}

TEST_F(UpdaterTest, DownloadProgressOncePerChunkThenSignatureChecks) {
  // Three pieces of 3000, 5000 and 7 bytes, so the last event must report 8007.
  std::vector<std::string> pieces = {std::string(3000, 'a'), std::string(5000, 'b'), std::string(7, 'c')};
  std::string package;
  for (auto& p : pieces) package += p;

  struct Case {
    std::string name;
    // When true the reply announces no length, so the total in the progress events is null.
    bool chunked;
    std::string signature;
    std::string message;
  };
  // The text tells how far verification came. "invalid updater binary format" means the signature
  // was accepted and only the package's content was refused, which is how the two valid rows prove
  // both signature kinds. In "not base64!" the offending symbol is the space, code 32, at offset
  // 3.
  std::vector<Case> cases = {
      {"other bytes, no length", true, sign("different bytes", env.sign_key), "The signature verification failed"},
      {"other bytes, with length", false, sign("different bytes", env.sign_key), "The signature verification failed"},
      {"wrong key", true, sign(package, env.other_key), "The signature was created with a different key than the one provided"},
      {"malformed", true, platform::base64_encode("untrusted comment: x\nnot a signature\n"), "Invalid encoding in minisign data"},
      {"not base64", true, "not base64!", "Invalid symbol 32, offset 3."},
      {"valid prehashed, not an installer", true, sign(package, env.sign_key), "invalid updater binary format"},
      {"valid legacy, not an installer", true, sign(package, env.sign_key, true), "invalid updater binary format"},
  };
  // A signature whose trusted comment was changed after signing.
  {
    auto sig = platform::base64_decode(sign(package, env.sign_key)).value();
    // The newline in the search text skips the first line, whose "untrusted comment: " also
    // contains "trusted comment: ".
    auto at = sig.find("\ntrusted comment: ");
    ASSERT_NE(at, std::string::npos);
    // The search text is 18 characters long, newline included, so the word goes in at the start of
    // the comment: "trusted comment: not tarnwick test package". The package's own signature still
    // matches; only the one over the comment breaks.
    sig.insert(at + 18, "not ");
    cases.push_back({"changed trusted comment", true, platform::base64_encode(sig), "The signature verification failed"});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply pkg;
    pkg.headers = {{"Content-Type", "application/octet-stream"}};
    pkg.chunks = pieces;
    pkg.chunked = c.chunked;
    site.set("/pkg", pkg);
    publish(release("2.3.0", server.url("/pkg"), c.signature));
    // The cases share one harness. Events left from the case before would make the count seem to
    // fall back and fail the growth check.
    h.events->seen.clear();
    auto r = h.dispatch("update_install");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), "update_error");
    EXPECT_EQ(r.message(), c.message);
    // Every chunk was counted, in order, before the verdict; the total is the announced
    // length or null, the same in every event.
    auto events = progress();
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    for (const auto& e : events) {
      EXPECT_EQ(e.begin().key(), "downloaded");
      // Strictly greater, starting from 0: an event that adds no bytes, or repeats a count, is a
      // failure.
      EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
      last = e["downloaded"].get<std::uint64_t>();
      if (c.chunked)
        EXPECT_TRUE(e["total"].is_null()) << e.dump();
      else
        EXPECT_EQ(e["total"], package.size()) << e.dump();
    }
    EXPECT_EQ(last, package.size());
    // At least three events, not exactly three, because the transport may deliver one piece in
    // several reads.
    if (c.chunked) EXPECT_GE(events.size(), pieces.size());
    EXPECT_TRUE(temp_root_empty()) << "nothing is written for a package that is not installed";
  }
  auto reqs = server.requests();
  EXPECT_EQ(reqs.back().path, "/pkg");
  EXPECT_EQ(reqs.back().headers["accept"], "application/octet-stream");
}

TEST_F(UpdaterTest, DownloadFailuresAndBounds) {
  // No route is set for /pkg, so the description is good and the download itself gets the 404.
  publish(release("2.3.0", server.url("/pkg"), sign("x", env.sign_key)));
  auto r = h.dispatch("update_install");
  EXPECT_EQ(r.code(), "update_error");
  EXPECT_EQ(r.message(), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(progress().empty()) << "the error page is not counted as the package";

  // Larger than the limit: refused from the announced length, or as it arrives.
  UpdaterConfig small = config;
  // The package is 160 bytes in two pieces of 80: the first fits under 100 and the second goes
  // over.
  small.max_package_bytes = 100;
  use(small);
  for (bool chunked : {false, true}) {
    HttpReply pkg;
    pkg.chunks = {std::string(80, 'x'), std::string(80, 'y')};
    pkg.chunked = chunked;
    site.set("/pkg", pkg);
    h.events->seen.clear();
    auto big = h.dispatch("update_install");
    EXPECT_EQ(big.code(), "update_error");
    EXPECT_EQ(big.message(), "the response is larger than the limit of 100 bytes");
    // With an announced length of 160 the refusal comes before any byte is counted. Without one
    // the first 80 bytes may already have been reported, so nothing is asserted about events.
    if (!chunked) EXPECT_TRUE(progress().empty());
  }

  // A transfer that stalls is given up.
  UpdaterConfig impatient = config;
  // Fewer than 1000 bytes a second for one second ends the transfer. The server sends 10 bytes and
  // then stalls for 6 seconds, well past that.
  impatient.low_speed_bytes = 1000;
  impatient.low_speed_seconds = 1;
  use(impatient);
  HttpReply stalled;
  stalled.chunks = {"#!/bin/sh\n"};
  stalled.stall_ms = 6000;
  site.set("/pkg", stalled);
  auto slow = h.dispatch("update_install");
  EXPECT_EQ(slow.code(), "update_error");
  EXPECT_NE(slow.message().find("too slow"), std::string::npos) << slow.message();
  EXPECT_TRUE(temp_root_empty());
}

// A real install: the signed installer is written privately, started on its own, and the
// program ends with status 0 without answering.
TEST_F(UpdaterTest, InstallStartsTheVerifiedInstallerAndExits) {
  // In this style the child process runs the test again from its start, up to the EXPECT_EXIT
  // block. The child therefore has its own server, routes and signature, while marker and
  // fixed_root must be the same paths in both for the parent to see the result.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path marker = env.work / "installer-ran";
  fs::path fixed_root = env.work / "install-tmp";
  fs::create_directories(fixed_root);
  // A marker left from an earlier run would satisfy the wait below without the installer having
  // run.
  fs::remove(marker);
  // The script notes its argument count, the modes of itself and its folder, its path, working
  // folder and session. The session is the sixth field of /proc/PID/stat. It writes to a .tmp file
  // and renames it, so the marker appears only when complete.
  std::string installer =
      "#!/bin/sh\n"
      "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
      "{ echo \"argc $#\"; echo \"self $(stat -c %a \"$0\")\"; echo \"dir $(stat -c %a \"$(dirname \"$0\")\")\";\n"
      "  echo \"path $0\"; echo \"cwd $(pwd)\"; echo \"session $sid $$\"; } > \"" +
      marker.string() + ".tmp\"\nmv \"" + marker.string() + ".tmp\" \"" + marker.string() + "\"\n";
  HttpReply pkg;
  pkg.chunks = {installer};
  site.set("/pkg", pkg);
  publish(release("2.3.0", server.url("/pkg"), sign(installer, env.sign_key)));
  UpdaterConfig c = config;
  c.temp_root = fixed_root.string();

  // Status 0 can only come from the command ending the process itself: if dispatch returns, the
  // block prints the answer and exits with 1.
  EXPECT_EXIT(
      {
        platform::set_updater_config_for_tests(c);
        Harness child;
        auto r = child.dispatch("update_install");
        std::fprintf(stderr, "answered: %s\n", r.json_text.c_str());
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");

  // The installer outlives the process that started it, so its marker may appear some time after
  // the exit.
  ASSERT_TRUE(tarnwick::testing::wait_until([&] { return fs::exists(marker); })) << "the installer did not run";
  std::map<std::string, std::string> seen;
  std::istringstream in(read_file(marker));
  // Each line is a key, a space and a value. Reading the rest of the line keeps spaces inside
  // paths but also the separating one, which substr(1) drops: "argc 0" gives "argc" and "0".
  std::string key, value;
  while (in >> key && std::getline(in, value)) seen[key] = value.substr(1);
  EXPECT_EQ(seen["argc"], "0");
  // Mode 700 on both the file and its folder: no other user can read or replace the installer
  // between its writing and its start.
  EXPECT_EQ(seen["self"], "700");
  EXPECT_EQ(seen["dir"], "700");
  fs::path path = seen["path"];
  // The installer lies two levels down, in a folder of its own below temp_root, and that folder is
  // also its working folder.
  EXPECT_EQ(path.parent_path().parent_path(), fixed_root);
  EXPECT_EQ(path.parent_path().filename().string().rfind("tarnwick-update-", 0), 0u) << path;
  EXPECT_EQ(seen["cwd"], path.parent_path().string());
  std::istringstream session(seen["session"]);
  std::string sid, pid;
  session >> sid >> pid;
  // A session's id is the process id of its leader, so equal numbers mean the installer was
  // started in a new session and not in that of the program that exits.
  EXPECT_EQ(sid, pid) << "the installer leads a session of its own";
}

}  // namespace
