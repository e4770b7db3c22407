/*
 * Builds a throwaway desktop in one folder and hands tests its paths through a single shared
 * DesktopEnv. The global test environment triggers the build before the first test: make_env picks
 * or creates the root, has make_fixture fill it, starts the session script, sets the process
 * environment, pins GLib's folders and then waits for the Secret Service. An environment variable
 * carries the root to re-executed child processes, and g_owner remembers whether this process
 * created the folder and so must stop the session and delete it. The remaining helpers run
 * programs, poll for conditions and imitate a bus that never answers.
 */
#include "desktop_env.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tarnwick/base/process.h"

namespace tarnwick::testing {
namespace {

// Set by the process that creates the folder and inherited by its children; make_env reads it to
// decide between reusing a root and building one.
constexpr const char* kRootVar = "TARNWICK_DESKTOP_TEST_ROOT";

// Records one run of a fake program: its session, the two prompt switches and its
// arguments. A run whose first argument has a "<arg>.hold" file beside it stays until
// "<arg>.release" appears.
const char* kRecorder = R"(#!/bin/sh
out="@RECORDS@/$(basename "$0")-$$"
read -r pid comm state ppid pgrp sid rest < /proc/$$/stat
{
  echo "pid $$"
  echo "sid $sid"
  echo "GIT_TERMINAL_PROMPT=${GIT_TERMINAL_PROMPT-unset}"
  echo "GCM_INTERACTIVE=${GCM_INTERACTIVE-unset}"
  echo "argc $#"
  for a in "$@"; do printf 'arg %s\n' "$a"; done
} > "$out.tmp"
mv "$out.tmp" "$out"
if [ -n "$1" ] && [ -e "$1.hold" ]; then
  while [ ! -e "$1.release" ]; do sleep 0.05; done
fi
)";

// Two buses (one with gnome-keyring, one bare), watched: they go when the test process goes.
const char* kSession = R"(#!/bin/sh
parent="$1"
root="$2"
dbus-daemon --config-file="$root/bus.conf" --nofork --nopidfile >"$root/bus.log" 2>&1 &
bus=$!
dbus-daemon --config-file="$root/bare-bus.conf" --nofork --nopidfile >"$root/bare-bus.log" 2>&1 &
bare=$!
i=0
while [ ! -S "$root/bus" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
printf '%s' tarnwick-test | env HOME="$root/keyring-home" XDG_DATA_HOME="$root/keyring-home/data" \
  XDG_CONFIG_HOME="$root/keyring-home/config" XDG_RUNTIME_DIR="$root/keyring-run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$root/bus" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/keyring.log" 2>&1 &
keyring=$!
stop() { kill $keyring $bus $bare 2>/dev/null; exit 0; }
trap stop TERM INT HUP
while kill -0 "$parent" 2>/dev/null; do sleep 1 & wait $!; done
stop
)";

// One template for both buses: make_fixture fills in @SOCKET@ once with root/bus and once with
// root/bare-bus, the same paths that make_env puts into the bus addresses.
const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, because an empty match is found at every position and
// the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The colour is packed as red, green, blue, alpha from the highest byte down, so 0xff0000ff is
// opaque red and 0x0000ffff opaque blue.
void save_png(const fs::path& path, int size, guint32 rgba) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(p, rgba);
  fs::create_directories(path.parent_path());
  GError* e = nullptr;
  if (!gdk_pixbuf_save(p, path.c_str(), "png", &e, nullptr)) throw std::runtime_error("png: " + std::string(e->message));
  g_object_unref(p);
}

// The id serves as both file name and display name. `body` is appended straight after the Name
// line, so it must consist of whole key lines.
void desktop_entry(const fs::path& dir, const std::string& id, const std::string& body) {
  write_file(dir / (id + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + id + "\n" + body);
}

// Expects every path in `e` to be filled in already, and runs only in the process that owns the
// root. The bus configurations and session.sh must exist before make_env starts the session.
void make_fixture(DesktopEnv& e) {
  for (const auto& d : {e.home, e.data_home, e.config_home, e.data_dir, e.bin, e.records, e.work})
    fs::create_directories(d);
  fs::create_directories(e.root / "keyring-home/data");
  fs::create_directories(e.root / "keyring-home/config");
  fs::create_directories(e.root / "keyring-run");
  // This folder becomes the keyring daemon's XDG_RUNTIME_DIR, which by the XDG rules only its
  // owner may access.
  fs::permissions(e.root / "keyring-run", fs::perms::owner_all);

  // Fake programs: two editors where users install them, the desktop's opener, a file
  // manager, and tools the user may add by hand.
  std::string recorder = replace_all(kRecorder, "@RECORDS@", e.records.string());
  fs::path tools = e.root / "tools";
  // All of these get the same script. It names each record after the program's base name and
  // process id, so runs of different programs stay apart, and renames the finished file into place
  // so that a polling test can't read half a record.
  for (const fs::path& p : {e.home / ".local/bin/code", e.home / ".local/bin/subl", e.bin / "xdg-open", e.bin / "fakefm",
                            tools / "my.tool.sh", tools / ".hidden", tools / "noicon", tools / "broken-icon"}) {
    write_file(p, recorder);
    make_executable(p);
  }

  fs::path apps = e.data_home / "applications";
  desktop_entry(apps, "fake-code", "Exec=" + (e.home / ".local/bin/code").string() + " %F\nIcon=fake-code\n");
  desktop_entry(apps, "fake-subl",
                "TryExec=" + (e.home / ".local/bin/subl").string() + "\nExec=" + (e.home / ".local/bin/subl").string() +
                    " --new-window %F\nIcon=fake-subl\n");
  desktop_entry(apps, "fakefm",
                "Exec=" + (e.bin / "fakefm").string() + " %U\nMimeType=inode/directory;\nIcon=" +
                    (e.root / "icons/fakefm.png").string() + "\n");
  desktop_entry(e.data_dir / "applications", "broken", "Exec=" + (tools / "broken-icon").string() + "\nIcon=broken-icon\n");
  // The default refers to the entry by its file name, so it has to match the "fakefm" id above,
  // whose MimeType line declares that it handles folders.
  write_file(e.config_home / "mimeapps.list", "[Default Applications]\ninode/directory=fakefm.desktop\n");

  // Icons: a red PNG in the user's hicolor theme, a green SVG, a blue PNG file named by
  // path, and a corrupt PNG in the system theme.
  save_png(e.data_home / "icons/hicolor/48x48/apps/fake-code.png", 48, 0xff0000ff);
  write_file(e.data_home / "icons/hicolor/scalable/apps/fake-subl.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'><rect width='64' height='64' "
             "fill='#00ff00'/></svg>");
  save_png(e.root / "icons/fakefm.png", 16, 0x0000ffff);
  // The bytes begin with a genuine PNG signature, so the file is recognised as PNG by content and
  // fails only when it is decoded.
  write_file(e.data_dir / "icons/hicolor/32x32/apps/broken-icon.png", "\x89PNG\r\n\x1a\nnot really");

  // TLS and signing keys.
  fs::create_directories(e.root / "tls");
  // The address is given as a subjectAltName too, since TLS clients commonly ignore the common
  // name when they check an IP address. The certificate lasts two days, so a root kept longer than
  // that can't serve TLS tests.
  Ran cert = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", e.tls_key.string(), "-out", e.tls_cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1"});
  if (cert.code != 0) throw std::runtime_error("openssl: " + cert.err);
  fs::create_directories(e.root / "keys");
  // -W creates the keys without a password, so signing never prompts. The second pair lets a test
  // present a valid signature from the wrong key.
  for (auto [pub, key] : {std::pair{e.sign_pub, e.sign_key}, std::pair{e.other_pub, e.other_key}}) {
    Ran g = run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", key.string()});
    if (g.code != 0) throw std::runtime_error("minisign: " + g.err);
  }

  write_file(e.root / "bus.conf", replace_all(kBusConfig, "@SOCKET@", (e.root / "bus").string()));
  write_file(e.root / "bare-bus.conf", replace_all(kBusConfig, "@SOCKET@", (e.root / "bare-bus").string()));
  write_file(e.root / "session.sh", kSession);
  make_executable(e.root / "session.sh");
}

// GLib reads these once; the desktop code then sees the test's folders for the whole run.
void pin_glib_folders(const DesktopEnv& e) {
  std::vector<std::pair<const char*, std::string>> vars = {
      {"HOME", e.home.string()},
      {"XDG_DATA_HOME", e.data_home.string()},
      {"XDG_CONFIG_HOME", e.config_home.string()},
      {"XDG_DATA_DIRS", e.data_dir.string()},
      {"XDG_CACHE_HOME", (e.root / "cache").string()},
      {"XDG_CONFIG_DIRS", (e.root / "config-dirs").string()},
  };
  // An empty optional means the variable was not set, so restoring removes it instead of leaving
  // an empty value.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  // The results are dropped on purpose: each call makes GLib compute and keep its folder while the
  // test values are in place. Restoring the variables before these calls would fix the real
  // folders for the whole run.
  g_get_home_dir();
  g_get_user_data_dir();
  g_get_user_config_dir();
  g_get_user_cache_dir();
  g_get_system_data_dirs();
  g_get_system_config_dirs();
  for (auto& [name, value] : saved) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
}

// Keeps its defaults in a process that found an existing root, which makes TearDown leave the
// folder and daemons to the process that created them.
struct Owner {
  bool owns = false;
  int session_pid = -1;
};
Owner g_owner;

DesktopEnv make_env() {
  DesktopEnv e;
  const char* existing = std::getenv(kRootVar);
  // A variable naming a folder that is gone counts as unset, and a new root is made.
  if (existing && fs::is_directory(existing)) {
    e.root = existing;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR also falls back to /tmp. The root should stay short, since socket paths
    // inside it must fit the small fixed-size field of a unix socket address.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-desktop-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    e.root = fs::canonical(templ);
    g_owner.owns = true;
    ::setenv(kRootVar, e.root.c_str(), 1);
  }
  e.home = e.root / "home";
  e.data_home = e.root / "data";
  e.config_home = e.root / "config";
  e.data_dir = e.root / "sysdata";
  e.bin = e.root / "bin";
  e.records = e.root / "records";
  e.work = e.root / "work";
  e.bus_address = "unix:path=" + (e.root / "bus").string();
  e.bare_bus_address = "unix:path=" + (e.root / "bare-bus").string();
  e.tls_cert = e.root / "tls/cert.pem";
  e.tls_key = e.root / "tls/key.pem";
  e.sign_pub = e.root / "keys/sign.pub";
  e.sign_key = e.root / "keys/sign.key";
  e.other_pub = e.root / "keys/other.pub";
  e.other_key = e.root / "keys/other.key";

  if (g_owner.owns) {
    make_fixture(e);
    ProcessSpec session;
    // The script checks about once a second that this process id is still alive and stops the
    // daemons when it isn't, so they go even if TearDown never runs.
    session.argv = {(e.root / "session.sh").string(), std::to_string(::getpid()), e.root.string()};
    auto pid = spawn_detached(session);
    if (!pid.ok()) throw std::runtime_error("session: " + pid.error().text());
    g_owner.session_pid = pid.value();
  }

  // The program's entry sets these for every child; the tests do the same.
  ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
  ::setenv("GCM_INTERACTIVE", "never", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", e.bus_address.c_str(), 1);
  const char* path = std::getenv("PATH");
  std::string with_bin = e.bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  // The rfind call tests whether PATH already starts with the bin folder, as it does in a child
  // that inherited it. With bin at /t/bin, "/usr/bin" becomes "/t/bin:/usr/bin", while
  // "/t/bin:/usr/bin" stays unchanged.
  if (!path || std::string(path).rfind(e.bin.string() + ":", 0) != 0) ::setenv("PATH", with_bin.c_str(), 1);
  pin_glib_folders(e);

  // The Secret Service answers once gnome-keyring owns its name on the bus.
  bool up = wait_until([&] {
    // Goes to the private bus through the address set above. Until the bus is listening dbus-send
    // fails with a nonzero code, which simply counts as not up yet.
    Ran r = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    return r.code == 0 && r.out.find("boolean true") != std::string::npos;
  });
  if (!up) throw std::runtime_error("gnome-keyring did not come up: " + read_file(e.root / "keyring.log"));
  return e;
}

class DesktopGlobal : public ::testing::Environment {
 public:
  void SetUp() override { DesktopEnv::get(); }
  void TearDown() override {
    if (!g_owner.owns) return;
    // SIGTERM reaches the script's trap, which kills the keyring daemon and both buses.
    if (g_owner.session_pid > 0) ::kill(g_owner.session_pid, SIGTERM);
    if (!std::getenv("TARNWICK_KEEP_TEST_ROOT")) {
      std::error_code ec;
      // The daemons may still be writing for a moment.
      for (int i = 0; i < 20 && fs::exists(DesktopEnv::get().root); ++i) {
        fs::remove_all(DesktopEnv::get().root, ec);
        if (fs::exists(DesktopEnv::get().root)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
};

// The initialiser registers the environment before main runs; googletest takes ownership of the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_global = ::testing::AddGlobalTestEnvironment(new DesktopGlobal);

}  // namespace

// The static is initialised once, even with concurrent callers. If make_env throws, it stays
// uninitialised and the next call tries again.
DesktopEnv& DesktopEnv::get() {
  static DesktopEnv env = make_env();
  return env;
}

fs::path DesktopEnv::fresh(const std::string& hint) {
  static int counter = 0;
  // The process id separates a child sharing the same work folder from its parent, and the counter
  // separates calls within one process, as in "clone-4242-1" and "clone-4242-2".
  fs::path p = work / (hint + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  fs::create_directories(p);
  return p;
}

void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One last check after the deadline catches a condition that became true during the final sleep,
  // and means `done` runs at least once even with a zero timeout.
  return done();
}

Ran run(std::vector<std::string> argv, std::optional<std::string> input,
        std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdin_bytes = std::move(input);
  spec.env = std::move(env);
  auto r = run_process(spec);
  // Only a failure reported by run_process throws; a nonzero exit is returned in `code` for the
  // caller to judge. The name comes from spec.argv because `argv` has been moved from.
  if (!r.ok()) throw std::runtime_error("cannot run " + spec.argv[0] + ": " + r.error().text());
  Ran out;
  // A result without an exit code becomes -1, so it can't pass for success.
  out.code = r->exit_code.value_or(-1);
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

SilentPeer::SilentPeer(fs::path where) : path(std::move(where)) {
  // Close-on-exec keeps programs started by a test from inheriting the socket and holding it open
  // after this value is gone.
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // bind refuses a path that already exists, so a leftover socket file has to go first.
  fs::remove(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("silent peer: " + path.string());
}

// Closing a unix socket leaves its file behind, so the path is removed separately.
SilentPeer::~SilentPeer() {
  if (fd >= 0) ::close(fd);
  fs::remove(path);
}

}  // namespace tarnwick::testing
