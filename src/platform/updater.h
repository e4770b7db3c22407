#pragma once
// The self-updater: asks the release endpoints for the newest release, downloads its
// package, checks the package's minisign signature against the configured key and starts
// the package as the installer.
//
// Everything goes over HTTPS only, redirects included; release descriptions and packages
// are bounded in size, and a transfer that stalls is given up. The package is verified in
// memory before anything is written; the installer is written with mode 0700 into a fresh
// private folder and started detached, one at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"

namespace tarnwick::platform {

struct UpdaterConfig {
  // URL templates tried in order; "{{target}}", "{{arch}}" and "{{current_version}}" are
  // filled in.
  std::vector<std::string> endpoints;
  // The minisign public key: base64 of the whole key file.
  std::string pubkey;
  std::string current_version;
  // The name of the running platform in release descriptions.
  std::string target;
  // Trust only the certificates in this file instead of the system's. For tests against a
  // loopback server; the application's own configuration never sets it.
  std::optional<std::string> ca_file;
  std::uint64_t max_release_bytes = 1u << 20;
  std::uint64_t max_package_bytes = 512ull << 20;
  long connect_timeout_seconds = 30;
  // A transfer slower than this many bytes per second for this long is given up.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 60;
  // Where the installer's private folder is made; empty: TMPDIR, else /tmp.
  std::string temp_root;
};

// "linux-x86_64", "linux-aarch64", ...
std::string updater_target();

// The configuration record's settings with the running version, unless a test has put its
// own in place.
UpdaterConfig updater_config();
void set_updater_config_for_tests(std::optional<UpdaterConfig> config);

// A newer release, as found in its description.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // written as format_release_date does
  std::string download_url;
  std::string signature;
};

// None when the newest release is not newer than the running version. Failure texts are
// the updater's own (English) texts, or the HTTP client's.
Result<std::optional<UpdateRecord>, std::string> check_for_update(const UpdaterConfig& config);

// Called once per received chunk of the package: its length and the announced size.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Downloads the package, verifies it, writes the installer and starts it; then calls
// `started` (which ends the process in the application). Returns only on failure, or
// after `started` returns.
Result<Unit, std::string> download_and_install(const UpdaterConfig& config, const UpdateRecord& update,
                                               const ChunkCallback& on_chunk, const std::function<void()>& started);

// An RFC 3339 date and time as "2025-11-20 18:30:15.25 +02:00:00"; none when it is not one.
std::optional<std::string> format_release_date(std::string_view rfc3339);

}  // namespace tarnwick::platform
