#pragma once
// The desktop around the desktop-command tests, set up once per test process before any
// test runs, all inside one temporary folder:
//   - a private D-Bus session bus with gnome-keyring's Secret Service on it, unlocked,
//     keeping its keyrings in the folder, and a second bus with no Secret Service at all;
//   - the home folder, XDG data and configuration folders that the desktop code reads
//     (GLib keeps the first values it sees, so they are fixed here for the whole process),
//     with fake programs, desktop entries, icons and a default folder handler;
//   - a throwaway minisign key pair and a self-signed certificate for 127.0.0.1.
// The environment variables of the test process are put back after GLib has read them,
// except DBUS_SESSION_BUS_ADDRESS, which names the private bus. A death test's child
// process finds the same folder and daemons again instead of making new ones.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/git/testkit.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

struct DesktopEnv {
  fs::path root;
  fs::path home;         // GLib's home folder
  fs::path data_home;    // XDG_DATA_HOME (trash, desktop entries, icons)
  fs::path config_home;  // XDG_CONFIG_HOME (mimeapps.list)
  fs::path data_dir;     // the only XDG_DATA_DIRS entry
  fs::path bin;          // on PATH: the fake xdg-open
  fs::path records;      // what the fake programs record, one file per run
  fs::path work;         // scratch space for tests
  std::string bus_address;        // the session bus with the Secret Service
  std::string bare_bus_address;   // a bus without any Secret Service
  fs::path tls_cert, tls_key;     // self-signed for 127.0.0.1
  fs::path sign_pub, sign_key;    // minisign, no password
  fs::path other_pub, other_key;  // a second, unrelated key pair

  // Created on the first call (the global environment calls it before any test).
  static DesktopEnv& get();
  // A new empty folder under `work`.
  fs::path fresh(const std::string& hint);
};

using git::testkit::read_file;
using git::testkit::write_file;
void make_executable(const fs::path& path);
// Polls until `done` holds; false after about ten seconds.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000);
// Runs a program to its end; throws when it can't start.
struct Ran {
  int code = -1;
  std::string out, err;
};
Ran run(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

// A unix socket that takes connections and never says a word: the kernel completes each
// connection into its backlog, and nobody accepts or answers it (a bus that hangs). Gone
// with the value.
struct SilentPeer {
  explicit SilentPeer(fs::path path);
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  std::string address() const { return "unix:path=" + path.string(); }
  fs::path path;
  int fd = -1;
};

}  // namespace tarnwick::testing
