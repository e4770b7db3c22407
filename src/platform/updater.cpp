/*
 * Finds a newer release, fetches its package and starts it as the installer. A check walks the
 * configured endpoints until one gives a usable description, compares its version with the running
 * one and hands back a record with the download address and signature. That record is the input of
 * the download step, which collects the package in memory, verifies it and only then lets it reach
 * the disk and be run. Both steps share one HTTP routine, whose write callback enforces the size
 * limit and reports progress. A process-wide override can replace the configuration, and a mutex
 * keeps installs apart.
 */
#include "platform/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/minisign.h"
#include "platform/semver.h"
#include "tarnwick/base/curl.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/sync.h"
#include "tarnwick/base/text.h"
#include "tarnwick/config/app_config.h"

namespace tarnwick::platform {
namespace {

// While this holds a value, updater_config returns a copy of it and does not read the
// application's settings.
Guarded<std::optional<UpdaterConfig>> g_override;

// ---- HTTP ---------------------------------------------------------------------------

const char* reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "<unknown status code>";
  }
}

std::string status_text(long status) { return std::to_string(status) + " " + reason_phrase(status); }

bool is_success(long status) { return status >= 200 && status < 300; }

struct Response {
  long status = 0;
  std::string body;
};

// State shared between http_get and on_body for one request. It lives on http_get's stack, and
// curl holds a plain pointer to it, so it must outlive the transfer. The two stop fields tell
// http_get why the callback broke off, which curl's own result code cannot.
struct Transfer {
  CURL* curl = nullptr;
  std::uint64_t cap = 0;
  const ChunkCallback* on_chunk = nullptr;
  bool stop_on_failure_status = false;
  bool started = false;
  long status = 0;
  std::optional<std::uint64_t> total;
  std::string body;
  bool stopped_at_status = false;       // the write callback ended the transfer at a failure status
  std::optional<std::string> too_large;  // the write callback ended the transfer over the limit
};

std::string too_large_text(std::uint64_t cap) {
  return "the response is larger than the limit of " + std::to_string(cap) + " bytes";
}

// Curl's write callback. Returning a count other than the one offered makes curl abort with a
// write error, so each `return 0` here first records its reason in the Transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  // Status and announced length are read once, at the first body bytes, when the headers of the
  // final answer are already in.
  if (!t->started) {
    t->started = true;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    curl_off_t announced = -1;
    // Curl reports -1 when the server announced no length; the total then stays empty and only the
    // running count below can enforce the limit.
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
      t->total = static_cast<std::uint64_t>(announced);
    if (t->stop_on_failure_status && !is_success(t->status)) {
      t->stopped_at_status = true;
      return 0;
    }
    // An announced size over the limit ends the transfer before a byte is stored.
    if (t->total && *t->total > t->cap) {
      t->too_large = too_large_text(t->cap);
      return 0;
    }
  }
  // Counts what really arrives, whatever was announced. With a cap of 1048576, 1048000 bytes held
  // and 1000 more arriving make 1049000, so the whole chunk is refused and is not reported as
  // progress.
  if (t->body.size() + length > t->cap) {
    t->too_large = too_large_text(t->cap);
    return 0;
  }
  if (t->on_chunk && *t->on_chunk) (*t->on_chunk)(length, t->total);
  t->body.append(data, length);
  return length;
}

// One GET over HTTPS (redirects followed, never to another protocol). A failure is the
// HTTP client's own text, or the size limit.
Result<Response, std::string> http_get(const UpdaterConfig& config, const std::string& url, const char* accept,
                                       std::uint64_t cap, const ChunkCallback* on_chunk, bool stop_on_failure_status) {
  ensure_curl_ready();
  CURL* curl = curl_easy_init();
  if (!curl) return err(std::string("the HTTP client could not be started"));
  Transfer t;
  t.curl = curl;
  t.cap = cap;
  t.on_chunk = on_chunk;
  t.stop_on_failure_status = stop_on_failure_status;
  // Curl writes into this buffer during the transfer without copying it, so it has to stay alive
  // until the perform call is over. It starts empty so that an unset message can be told apart
  // below.
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string accept_header = std::string("Accept: ") + accept;
  curl_slist* headers = curl_slist_append(nullptr, accept_header.c_str());
  std::string agent = "tarnwick-updater/" + config.current_version;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Clearing CAPATH as well keeps curl from also accepting the system's certificate folder next to
  // the given file.
  if (config.ca_file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, config.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  // No transfer compression: sizes and the limit count the package's own bytes.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, config.connect_timeout_seconds);
  // The two low-speed options work as a pair: with the defaults, a transfer that stays under 1024
  // bytes per second for 60 seconds is aborted. There is no limit on the total time, so a slow but
  // steady download can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, config.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, config.low_speed_seconds);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(curl);
  // An answer without a body, such as a 204, never reaches on_body, so its status has to be read
  // here, before the handle is cleaned up.
  if (!t.started) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // The order matters: after a deliberate stop, curl reports only a write error. The size limit
  // therefore gives its own text first, and a stop at a failure status counts as an answer,
  // leaving the caller to judge the status.
  if (t.too_large) return err(*t.too_large);
  if (rc != CURLE_OK && !t.stopped_at_status)
    return err(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
  return Response{t.status, std::move(t.body)};
}

// ---- Release descriptions -----------------------------------------------------------

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  Json platforms;  // an object, or null when url and signature are at the top
  std::string url, signature;
};

// Absent and null both mean no value. Another type clears `ok`, which is never set back to true
// here, so one flag can serve several calls and be tested once after them.
std::optional<std::string> optional_text(const Json& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The shape that lets later code read "url" and "signature" as strings without checking again.
bool is_download(const Json& v) {
  return v.is_object() && v.contains("url") && v["url"].is_string() && v.contains("signature") &&
         v["signature"].is_string();
}

// None for anything malformed: bad JSON, a version that does not parse, a wrongly typed or invalid
// optional field, or an incomplete download entry. check_for_update then moves on to the next
// endpoint.
std::optional<Release> parse_release(const std::string& text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return std::nullopt;
  auto version = SemVer::parse(j["version"].get<std::string>());
  if (!version) return std::nullopt;
  Release r{*version, std::nullopt, std::nullopt, nullptr, {}, {}};
  bool ok = true;
  r.notes = optional_text(j, "notes", ok);
  auto date = optional_text(j, "pub_date", ok);
  if (!ok) return std::nullopt;
  if (date) {
    r.date = format_release_date(*date);
    if (!r.date) return std::nullopt;
  }
  // A null "platforms" counts as absent, and the address and signature are then required at the
  // top level.
  if (j.contains("platforms") && !j["platforms"].is_null()) {
    if (!j["platforms"].is_object()) return std::nullopt;
    // Each entry must be complete, including those for other platforms; one bad entry rejects the
    // whole description.
    for (auto& [name, entry] : j["platforms"].items())
      if (!is_download(entry)) return std::nullopt;
    r.platforms = j["platforms"];
  } else {
    if (!is_download(j)) return std::nullopt;
    r.url = j["url"].get<std::string>();
    r.signature = j["signature"].get<std::string>();
  }
  return r;
}

std::string fill_template(std::string url, const UpdaterConfig& config) {
  auto replace = [&](const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a value that contained its own placeholder
    // could not loop forever.
    for (std::size_t at = url.find(from); at != std::string::npos; at = url.find(from, at + to.size()))
      url.replace(at, from.size(), to);
  };
  // "linux-x86_64" gives "x86_64". Without a dash, find returns npos, and npos + 1 wraps to 0, so
  // the whole target is used.
  std::string arch = config.target.substr(config.target.find('-') + 1);
  replace("{{target}}", config.target);
  replace("{{arch}}", arch);
  replace("{{current_version}}", config.current_version);
  return url;
}

bool is_https(const std::string& url) { return ascii_istarts_with(url, "https://"); }

// ---- Installing ---------------------------------------------------------------------

std::mutex g_install_lock;

bool is_installer(const std::string& package) {
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // \x7f escape. Accepted are an ELF binary and a script with a "#!" line.
  return package.rfind("\x7f" "ELF", 0) == 0 || package.rfind("#!", 0) == 0;
}

std::string temp_root(const UpdaterConfig& config) {
  if (!config.temp_root.empty()) return config.temp_root;
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string, std::string> write_installer(const std::string& folder, const std::string& package) {
  std::string path = folder + "/tarnwick-installer";
  // O_EXCL makes the open fail if the name already exists, so an existing file is never written
  // into.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return err(os_error_text(errno));
  int failure = write_all(fd, package) ? 0 : errno;
  // The mode given to open is reduced by the umask: 0700 under a umask of 0177 would leave 0600,
  // which cannot be executed. Setting it again on the descriptor restores the execute bit.
  if (!failure && ::fchmod(fd, 0700) != 0) failure = errno;
  if (!failure && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed on failure too, and the first error is the one kept. It must be
  // closed before the file is started, since Linux refuses to execute a file that is open for
  // writing.
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) {
    ::unlink(path.c_str());
    return err(os_error_text(failure));
  }
  return path;
}

Result<Unit, std::string> install(const UpdaterConfig& config, const std::string& package,
                                  const std::function<void()>& started) {
  if (!is_installer(package)) return err(std::string("invalid updater binary format"));
  // One installer at a time: the first that starts ends the process while holding this.
  std::lock_guard<std::mutex> one_at_a_time(g_install_lock);
  std::string templ = temp_root(config) + "/tarnwick-update-XXXXXX";
  // mkdtemp replaces the X characters in place and creates the folder for this user only, so the
  // real name is known only after the call.
  if (!::mkdtemp(templ.data())) return err(os_error_text(errno));
  const std::string folder = templ;
  // Used on the failure paths only. After a successful start the folder stays, because the
  // installer runs from it and has it as its working folder. The error code overload keeps a
  // failed removal from throwing over the error being returned.
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  };
  auto written = write_installer(folder, package);
  if (!written.ok()) {
    cleanup();
    return err(std::move(written).error());
  }
  ProcessSpec spec;
  spec.argv = {written.value()};
  spec.cwd = folder;
  auto pid = spawn_detached(spec);
  // A descriptor of the fresh file still open in a child being forked elsewhere makes the
  // kernel refuse to run it for a moment.
  for (int attempt = 0; !pid.ok() && pid.error().code == ETXTBSY && attempt < 50; ++attempt) {
    // Up to 50 waits of 20 ms, about one second in all; any other error ends the retries at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid = spawn_detached(spec);
  }
  if (!pid.ok()) {
    cleanup();
    return err(pid.error().text());
  }
  if (started) started();
  return Unit{};
}

// The digits of a fixed-width number at `at`; -1 when they are not all digits.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  // Too short a text is refused here, so a result of 0 or more also tells the caller that the
  // positions up to `at + n` exist.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string updater_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv)
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

UpdaterConfig updater_config() {
  if (auto set = g_override.read([](const std::optional<UpdaterConfig>& o) { return o; })) return *set;
  fw::UpdaterSettings s = config::updater_settings();
  UpdaterConfig c;
  c.endpoints = s.endpoints;
  c.pubkey = s.pubkey;
  c.current_version = config::kVersion;
  c.target = updater_target();
  return c;
}

// An empty optional removes the override and brings the configured settings back.
void set_updater_config_for_tests(std::optional<UpdaterConfig> config) {
  g_override.with([&](std::optional<UpdaterConfig>& o) { o = std::move(config); });
}

std::optional<std::string> format_release_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Runs before the separators are looked at: a valid second proves that the text has at least 19
  // characters, which makes the fixed indexes below valid. The lower bound on the month also
  // guards the table index.
  if (year < 0 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first, so the table is never read past December. February gains a day in
  // leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (month > 12 || day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t at = 19;
  std::string nanos = "0";
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return std::nullopt;
    // Keeps at most nine digits, dropping further ones without rounding, then pads and trims
    // zeros: ".250" becomes "250000000" and then "25", while ".000" ends as "0" because one digit
    // is always left.
    std::string fraction(s.substr(start, std::min<std::size_t>(at - start, 9)));
    fraction.resize(9, '0');
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    nanos = fraction;
  }
  // The zone is required; a time that ends after the seconds or the fraction is refused.
  if (at >= s.size()) return std::nullopt;
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return std::nullopt;
  } else if (s[at] == '+' || s[at] == '-') {
    off_h = digits(s, at + 1, 2);
    off_m = digits(s, at + 4, 2);
    // Valid digits for the minutes prove that the colon's position can be read. The length test
    // refuses anything after the offset.
    if (off_h < 0 || off_m < 0 || s[at + 3] != ':' || at + 6 != s.size() || off_h > 23 || off_m > 59) return std::nullopt;
    // A zero offset is always written with a plus, so "-00:00" and "Z" give the same text.
    if (off_h != 0 || off_m != 0) sign = s[at];
  } else {
    return std::nullopt;
  }
  char out[96];
  // The hour is not padded, unlike the other fields: "2025-01-05T08:03:09Z" becomes "2025-01-05
  // 8:03:09.0 +00:00:00".
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour, minute, second,
                nanos.c_str(), sign, off_h, off_m);
  return std::string(out);
}

Result<std::optional<UpdateRecord>, std::string> check_for_update(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return err(std::string("Updater does not have any endpoints set."));
  // All endpoints are checked before the first request, so one insecure entry fails the check even
  // if an earlier one would have answered.
  for (const auto& e : config.endpoints)
    if (!is_https(e)) return err(std::string("The configured updater endpoint must use a secure protocol like `https`."));
  auto current = SemVer::parse(config.current_version);
  if (!current) return err("the running version " + config.current_version + " is not a semantic version");

  std::optional<Release> release;
  std::optional<std::string> network_failure;
  for (const auto& endpoint : config.endpoints) {
    auto r = http_get(config, fill_template(endpoint, config), "application/json", config.max_release_bytes, nullptr, false);
    if (!r.ok()) {
      network_failure = std::move(r).error();
      continue;
    }
    // Any HTTP answer clears an earlier network failure, so the error reported at the end follows
    // the last endpoint: unreachable and then a 404 gives the general text, a 404 and then
    // unreachable gives the network's.
    network_failure.reset();
    if (r->status == 204) return std::optional<UpdateRecord>();  // the server says: nothing newer
    if (!is_success(r->status)) continue;
    release = parse_release(r->body);
    // The first valid description decides, even when its version is not newer; later endpoints are
    // not asked for a better one.
    if (release) break;
  }
  if (!release) {
    if (network_failure) return err(*network_failure);
    return err(std::string("Could not fetch a valid release JSON from the remote"));
  }
  // Build metadata does not count, so 1.2.3+5 is no update for a running 1.2.3.
  if (release->version.compare(*current) <= 0) return std::optional<UpdateRecord>();

  UpdateRecord u;
  u.version = release->version.to_string();
  u.current_version = config.current_version;
  u.notes = release->notes;
  u.date = release->date;
  if (release->platforms.is_object()) {
    // Looked up only once the release is known to be newer, so a missing platform is an error only
    // when there is something to install.
    auto it = release->platforms.find(config.target);
    if (it == release->platforms.end())
      return err("the platform `" + config.target + "` was not found in the response `platforms` object");
    u.download_url = (*it)["url"].get<std::string>();
    u.signature = (*it)["signature"].get<std::string>();
  } else {
    u.download_url = release->url;
    u.signature = release->signature;
  }
  return std::optional<UpdateRecord>(std::move(u));
}

Result<Unit, std::string> download_and_install(const UpdaterConfig& config, const UpdateRecord& update,
                                               const ChunkCallback& on_chunk, const std::function<void()>& started) {
  // The address comes from the release description and was not checked for its scheme; the
  // protocol limit in http_get refuses anything but HTTPS. Stopping at a failure status keeps an
  // error page from being reported as package progress.
  auto r = http_get(config, update.download_url, "application/octet-stream", config.max_package_bytes, &on_chunk, true);
  if (!r.ok()) return err(std::move(r).error());
  if (!is_success(r->status)) return err("`Download request failed with status: " + status_text(r->status) + "`");
  // Must stay ahead of install, which itself looks only at the first bytes of the package. The
  // same bytes in memory are verified and then written, so nothing can change between the two
  // steps.
  TRY(verify_minisign(config.pubkey, update.signature, r->body));
  return install(config, r->body, started);
}

}  // namespace tarnwick::platform
