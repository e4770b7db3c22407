/*
 * Initialises libcurl once per process, even when several threads call together.
 */
#include "tarnwick/base/curl.h"

#include <curl/curl.h>

#include <mutex>

namespace tarnwick {

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tarnwick
