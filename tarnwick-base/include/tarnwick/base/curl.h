#pragma once
// libcurl's process-wide set-up, done once for every part of the program that talks HTTP
// (the AI providers, the updater) before its first transfer.

namespace tarnwick {

// Runs curl_global_init the first time it is called; later calls return at once.
void ensure_curl_ready();

}  // namespace tarnwick
