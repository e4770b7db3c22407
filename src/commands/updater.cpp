// The update commands: is there a newer release, and install it.
#include <cstdio>
#include <cstdlib>

#include "commands/families.h"
#include "platform/updater.h"

namespace tarnwick::app {
namespace {

Json update_info(const platform::UpdateRecord& u) {
  Json o = Json::object();
  o["version"] = u.version;
  o["currentVersion"] = u.current_version;
  o["notes"] = u.notes ? Json(*u.notes) : Json(nullptr);
  o["date"] = u.date ? Json(*u.date) : Json(nullptr);
  return o;
}

// The updater's work holds a connection open for as long as the transfer lasts, so it runs
// on the blocking pool rather than on a task worker; whatever happens, the page gets an
// "update_error".
template <class Work>
void run_update(Call& call, Work work) {
  auto shared = std::make_shared<Call>(std::move(call));
  fw::Runtime::get().spawn_blocking([shared, work = std::move(work)]() mutable {
    try {
      work(*shared);
    } catch (const std::exception& e) {
      shared->reject(CommandError::update_error(e.what()));
    } catch (...) {
      shared->reject(CommandError::update_error("the update failed"));
    }
  });
}

void update_check(Call& c) {
  run_update(c, [](Call& call) {
    auto found = platform::check_for_update(platform::updater_config());
    if (!found.ok()) return call.reject(CommandError::update_error(found.error()));
    if (!found.value()) return call.resolve(nullptr);
    call.resolve(update_info(*found.value()));
  });
}

void update_install(Call& c) {
  run_update(c, [](Call& call) {
    platform::UpdaterConfig config = platform::updater_config();
    auto found = platform::check_for_update(config);
    if (!found.ok()) return call.reject(CommandError::update_error(found.error()));
    if (!found.value()) return call.reject(CommandError::update_error("no update is available"));
    std::shared_ptr<fw::EventSink> events = call.events();
    std::uint64_t downloaded = 0;
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
      downloaded += length;
      Json payload = Json::object();
      payload["downloaded"] = downloaded;
      payload["total"] = total ? Json(*total) : Json(nullptr);
      try {
        if (events) events->emit("update:progress", payload);
      } catch (...) {
        // A page that can't take the event doesn't stop the download.
      }
    };
    // The installer runs on its own and starts the new version: this process ends here,
    // without answering the call.
    auto exit_now = [] {
      std::fflush(nullptr);
      std::_Exit(0);
    };
    auto installed = platform::download_and_install(config, *found.value(), on_chunk, exit_now);
    if (!installed.ok()) return call.reject(CommandError::update_error(installed.error()));
    call.reject(CommandError::update_error("the installer did not take over"));
  });
}

constexpr CommandDef kCommands[] = {
    {"update_check", update_check},
    {"update_install", update_install},
};

}  // namespace

std::span<const CommandDef> updater_commands() { return kCommands; }

}  // namespace tarnwick::app
