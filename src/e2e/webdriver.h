#pragma once
// A small WebDriver client for driving the real program in its real window:
// WebKitWebDriver starts the program (with --automation) and answers over HTTP on loopback.
#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/base/json.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::e2e {

namespace fs = std::filesystem;

// Applies environment edits in a child about to start a program.
inline void apply_env(const git::testkit::EnvEdits& edits) {
  for (const auto& [name, value] : edits) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

// The edits that undo the test kit's isolation of this test process (fixed identities and
// dates, its git shim first on PATH, its HOME): the program under test runs in the
// environment the tests were started in, with only the folders of its own set below. A
// process that never set the isolation up (the page benchmark) has nothing to undo.
inline const git::testkit::EnvEdits& program_env() {
  static const git::testkit::EnvEdits none;
  const auto* env = git::testkit::IsolatedEnv::existing();
  return env ? env->replaced() : none;
}

// Asks `done` every 100 ms until it answers true or `limit` has passed (and at most a
// bounded number of times); answers its last answer. For what the tests wait on outside the
// page: a loaded machine may take many times longer than a quiet one, never forever.
template <class Done>
bool poll_until(Done&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

inline int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// One process as the kernel lists it, with the moment it started (clock ticks since boot),
// so that an id the kernel hands out again is never taken for the same process.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;
};

// State, parent and start of a process, from /proc/<pid>/stat; false when it is gone. The
// program's name comes in parentheses and may hold any byte: the fields follow the last ')'.
inline bool process_stat(pid_t pid, char& state, pid_t& parent, unsigned long long& start) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  std::string skip;
  fields >> state >> parent;
  for (int field = 5; field < 22; ++field) fields >> skip;  // the start time is field 22
  fields >> start;
  return !fields.fail();
}

// Every process below `root`, however far down, as the processes now running say.
inline std::vector<ProcessId> descendants(pid_t root) {
  std::map<pid_t, std::vector<ProcessId>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    ProcessId p{static_cast<pid_t>(std::stol(name)), 0};
    if (process_stat(p.pid, state, parent, p.start)) children[parent].push_back(p);
  }
  std::vector<ProcessId> out;
  std::vector<pid_t> below{root};
  while (!below.empty()) {
    pid_t at = below.back();
    below.pop_back();
    for (const auto& child : children[at]) {
      out.push_back(child);
      below.push_back(child.pid);
    }
  }
  return out;
}

// Whether the process still runs (a zombie has ended: only its exit status is left).
inline bool running(const ProcessId& p) {
  char state = 0;
  pid_t parent = 0;
  unsigned long long start = 0;
  return process_stat(p.pid, state, parent, start) && start == p.start && state != 'Z' && state != 'X';
}

struct HttpReply {
  long status = 0;
  Json body;
};

inline HttpReply http(const std::string& method, const std::string& url, const Json* body = nullptr) {
  CURL* c = curl_easy_init();
  std::string out, payload = body ? to_json_text(*body) : std::string();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (body) curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(c);
  HttpReply r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("webdriver: ") + curl_easy_strerror(rc));
  r.body = Json::parse(out, nullptr, false);
  return r;
}

// The driver process and one isolated home for the program's files.
class Driver {
 public:
  // `home`: HOME and the XDG folders of the program live below it, so a run never touches
  // the user's own files and two runs with the same home share local storage and state.
  explicit Driver(fs::path home) : home_(std::move(home)) {
    fs::create_directories(home_);
    port_ = free_port();
    const auto& machine_env = program_env();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A session of its own: neither the driver nor the program it starts has a terminal
      // to ask on, and they end with the test process.
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      apply_env(machine_env);
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
      ::setenv("GTK_A11Y", "none", 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      std::string port = "--port=" + std::to_string(port_);
      std::string log = (home_ / "webdriver.log").string();
      FILE* f = std::fopen(log.c_str(), "a");
      if (f) {
        ::dup2(fileno(f), 1);
        ::dup2(fileno(f), 2);
      }
      ::execlp("WebKitWebDriver", "WebKitWebDriver", port.c_str(), "--host=127.0.0.1", nullptr);
      ::_exit(127);
    }
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // A loaded machine may take long to start it: the wait is bounded by time, and by count
    // in case each try itself takes long.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 1200 && std::chrono::steady_clock::now() < end; ++i) {
      try {
        if (http("GET", base_ + "/status").status == 200) return;
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("WebKitWebDriver did not start");
  }
  ~Driver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& base() const { return base_; }
  const fs::path& home() const { return home_; }
  pid_t pid() const { return pid_; }

 private:
  fs::path home_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string base_;
};

// Page script that defines post(text): hands a call text to the command channel's bridge as
// the page's runtime does, bypassing the runtime (and its key), and resolves with the parsed
// reply ({ok, value|error}).
inline constexpr const char* kPostCallText =
    "const post = t => new Promise(resolve => {"
    "  const id = 'raw-' + Math.random();"
    "  const on = e => {"
    "    if (e.source !== window || !e.data || e.data.tarnwick !== 'reply' || e.data.id !== id) return;"
    "    window.removeEventListener('message', on);"
    "    resolve('error' in e.data ? {thrown: e.data.error} : JSON.parse(e.data.text));"
    "  };"
    "  window.addEventListener('message', on);"
    "  window.postMessage({tarnwick: 'call', id, text: t}, '*');"
    "});";

// One session: the program started by the driver, with its window "main".
class Session {
 public:
  Session(Driver& d, const std::string& binary) : d_(d) {
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", Json::array({"--automation"})}}}}}}}};
    auto r = http("POST", d_.base() + "/session", &caps);
    if (r.status != 200 || !r.body.contains("value") || !r.body["value"].contains("sessionId"))
      throw std::runtime_error("webdriver: no session: " + to_json_text(r.body));
    id_ = r.body["value"]["sessionId"];
  }
  ~Session() { close(); }
  void close() {
    if (id_.empty()) return;
    try {
      http("DELETE", url(""));
    } catch (...) {
    }
    id_.clear();
  }
  // Ends the session as a user quits the program, and waits until every process the
  // program ran (WebKit's own among them) has ended, so that all it writes on its way out
  // is written and a new start finds its files as it left them. Answers the names of the
  // processes still running when the limit passed (none: all ended).
  std::vector<std::string> quit(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<ProcessId> ran = descendants(d_.pid());
    close();
    auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> left;
    for (int i = 0; i < 6000; ++i) {
      left.clear();
      for (const auto& p : ran)
        if (running(p)) {
          std::ifstream comm("/proc/" + std::to_string(p.pid) + "/comm");
          std::string name;
          std::getline(comm, name);
          left.push_back(name.empty() ? std::to_string(p.pid) : name);
        }
      if (left.empty() || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return left;
  }

  // Runs a script in the page and returns its value.
  Json script(const std::string& body, Json args = Json::array()) {
    Json req = {{"script", body}, {"args", std::move(args)}};
    auto r = http("POST", url("/execute/sync"), &req);
    if (r.status != 200) throw std::runtime_error("script failed: " + to_json_text(r.body));
    return r.body["value"];
  }
  // Runs an asynchronous script: it calls arguments[arguments.length - 1] with its value.
  Json async_script(const std::string& body, Json args = Json::array()) {
    Json req = {{"script", body}, {"args", std::move(args)}};
    auto r = http("POST", url("/execute/async"), &req);
    if (r.status != 200) throw std::runtime_error("script failed: " + to_json_text(r.body));
    return r.body["value"];
  }
  // Calls a command through the page's own channel: {"ok": bool, "value" or "error": ...}.
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    return async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__TARNWICK_IPC__.invoke(arguments[0], arguments[1])"
        "  .then(v => done({ok: true, value: v}), e => done({ok: false, error: e}));",
        Json::array({cmd, args}));
  }
  // Waits until the script returns true.
  bool wait_for(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (script("return !!(" + condition + ");") == true) return true;
      } catch (const std::exception&) {
        // The page may be between two loads; ask again.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // A PNG of the window.
  std::string screenshot() {
    auto r = http("GET", url("/screenshot"));
    std::string b64 = r.body["value"];
    std::string out;
    int val = 0, bits = -8;
    for (unsigned char ch : b64) {
      const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* p = std::char_traits<char>::find(tbl, 64, static_cast<char>(ch));
      if (!p) continue;
      val = (val << 6) + static_cast<int>(p - tbl);
      bits += 6;
      if (bits >= 0) {
        out.push_back(static_cast<char>((val >> bits) & 0xFF));
        bits -= 8;
      }
    }
    return out;
  }
  std::string url(const std::string& rest) const { return d_.base() + "/session/" + id_ + rest; }

 private:
  Driver& d_;
  std::string id_;
};

// The program under test (set by the build).
inline std::string program_path() {
  const char* p = std::getenv("TARNWICK_BINARY");
  return p ? p : TARNWICK_BINARY_DEFAULT;
}

}  // namespace tarnwick::e2e
