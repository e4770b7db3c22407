// Hostile calls through the real window: each is refused with a clear text, and the program
// answers the next call.
#include <gtest/gtest.h>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {

using HostileCalls = WindowSuite;

// Each script builds its call in the page and hands the reply ({ok, value|error}) to done.
// Through the runtime (with the key): invoke(name, args). Straight to the channel, past the
// runtime (no key; the text is refused before it is even parsed): post(text).
const std::string kPrelude = std::string(
    "const done = arguments[arguments.length - 1];"
    "const invoke = (c, a) => window.__TARNWICK_IPC__.invoke(c, a)"
    "  .then(v => ({ok: true, value: v}), e => ({ok: false, error: e}));"
    "const nest = (n, v) => { for (let i = 0; i < n; i++) v = [v]; return v; };"
    // Forty-two arguments of 300,000 characters each, beside `own` (a key named in several
    // commands gets the same long text).
    "const wide = (c, own) => { const a = {}; for (let i = 0; i < 42; i++) a['k' + i] = c.repeat(300000);"
    "  for (const k of ['repo', 'path', 'name', 'url', 'message', 'branch', 'task', 'notes']) a[k] = a.k0;"
    "  return Object.assign(a, own); };") + kPostCallText;

}  // namespace

TEST_F(HostileCalls, EachIsRefusedAndTheProgramAnswersTheNext) {
  Session& s = *session_;
  const std::string too_deep = "call nested too deeply: more than 64 levels";
  const std::string too_large = "call too large: more than 33554432 bytes";
  struct Case {
    std::string name, script, expected_error;
  } cases[] = {
      {"100,000 levels, straight to the handler",
       "post('{\"cmd\":\"core_version\",\"args\":' + '['.repeat(100000) + ']'.repeat(100000) + '}')", too_deep},
      {"100,000 levels of an object, any command name",
       "post('{\"cmd\":\"no_such\",\"args\":{\"a\":' + '{\"a\":'.repeat(100000) + '1' + '}'.repeat(100001) + '}')",
       too_deep},
      {"65 levels through the runtime", "invoke('get_status', {repo: nest(63, 'r')})", too_deep},
      {"40 MB straight to the handler", "post('\"' + 'x'.repeat(40 << 20) + '\"')", too_large},
      {"33 MB argument through the runtime", "invoke('add_remote', {repo: 'r', name: 'n'.repeat(33 << 20), url: 'u'})",
       too_large},
      {"a lone surrogate names its argument", "invoke('stage', {repo: 'r', paths: ['ok', 'a\\ud800']})",
       "invalid args `paths` for command `stage`: a text holds a lone UTF-16 surrogate, expected valid Unicode"},
      {"a lone low surrogate in a record", "invoke('save_repository_settings', {repo: 'r', settings: {gitignore: '\\udc00'}})",
       "invalid args `settings` for command `save_repository_settings`: a text holds a lone UTF-16 surrogate, expected "
       "valid Unicode"},
      {"an unknown language code of a megabyte", "invoke('set_locale', {code: 'x'.repeat(1 << 20)})",
       "invalid args `code` for command `set_locale`: invalid value: string \"" + std::string(200, 'x') +
           "\u2026\", expected one of es, en, fr"},
      // 12.6 MB of text, within the bound: each command refuses what it cannot take.
      {"42 arguments of 300,000 characters", "invoke('set_locale', wide('x', {code: 'x'.repeat(300000)}))",
       "invalid args `code` for command `set_locale`: invalid value: string \"" + std::string(200, 'x') +
           "\u2026\", expected one of es, en, fr"},
      {"42 arguments of 300,000 characters for a repository not open",
       "invoke('set_worktree_meta', wide('y', {})).then(r => ({ok: r.ok, error: r.error && r.error.code}))", "operation"},
      // The same in three-byte characters is past the bound.
      {"42 arguments of 300,000 euro signs", "invoke('set_locale', wide('\u20ac', {}))", too_large},
      {"a command name of a megabyte", "invoke('g'.repeat(1 << 20), {})",
       "Command " + std::string(200, 'g') + "\u2026 not found"},
      {"a directory option that is no boolean", "invoke('plugin:dialog|open', {options: {directory: 'yes'}})",
       "invalid args `options` for command `plugin:dialog|open`: `directory` expected a boolean"},
      {"options that are no object", "invoke('plugin:dialog|open', {options: 'folder'})",
       "invalid args `options` for command `plugin:dialog|open`: expected an object"},
  };
  for (const auto& c : cases) {
    Json reply = s.async_script(kPrelude + "Promise.resolve().then(() => " + c.script +
                                ").then(done, e => done({ok: false, thrown: String(e)}));");
    EXPECT_EQ(reply["ok"], false) << c.name << ": " << tarnwick::to_json_text(reply).substr(0, 300);
    EXPECT_EQ(reply.value("error", Json()), c.expected_error) << c.name;
    // Alive, and still answering.
    Json next = s.invoke("core_version");
    EXPECT_EQ(next["value"], "tarnwick-core v1.2.1") << "after " << c.name;
  }
}
