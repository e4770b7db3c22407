#pragma once
// gnome-keyring for the window tests that keep secrets.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "repo_fixture.h"

namespace tarnwick::e2e {

// gnome-keyring's Secret Service on the session bus of this test process, unlocked, with
// its keyrings in a folder of its own; started only when no Secret Service answers yet.
class Keyring {
 public:
  // The one of this test process, started when first asked for.
  static Keyring& get() {
    static Keyring keyring;
    return keyring;
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  static bool owned() {
    auto [ok, out] = run_command(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null");
    return ok && out.find("boolean true") != std::string::npos;
  }
  // The secret stored for one account of the program, or "" when there is none.
  static std::string lookup(const std::string& account) {
    return run_command("secret-tool lookup service dev.tarnwick.desktop username " + shell_quote(account) + " 2>/dev/null").second;
  }

 private:
  Keyring() {
    if (owned()) return;
    root_ = fresh_home("keyring");
    for (auto* d : {"home/data", "home/config", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::setenv("HOME", (root_ / "home").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root_ / "home/data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root_ / "home/config").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
      FILE* log = std::fopen((root_ / "keyring.log").c_str(), "w");
      if (log) {
        ::dup2(fileno(log), 1);
        ::dup2(fileno(log), 2);
      }
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    (void)!::write(in[1], "tarnwick-test", 13);
    ::close(in[1]);
    for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Keyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      fs::remove_all(root_);
    }
  }
 private:
  fs::path root_;
  pid_t pid_ = -1;
};

}  // namespace tarnwick::e2e
