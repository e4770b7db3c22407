#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "lib/dispatcher.h"
#include "state/app_state.h"
#include "tarnwick/config/app_config.h"
#include "tarnwick/fw/app.h"
#include "tarnwick/fw/runtime.h"

namespace tarnwick::app {
namespace {

[[noreturn]] void fail_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Builds the application context on its own thread with an 8 MiB stack and waits for it.
fw::AppContext context_on_own_thread(const fw::AssetTable& assets) {
  // What the thread is given, and the context it builds.
  struct ContextBuild {
    const fw::AssetTable* assets;
    std::optional<fw::AppContext> result;
  } job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<ContextBuild*>(p);
        try {
          j->result = config::build_app_context(*j->assets);
        } catch (...) {
          j->result.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_startup("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) fail_startup(std::string("the generated ") + fw::kFrameworkName + " `Context` panicked during creation");
  return std::move(*job.result);
}

// Linux has no Mica backdrop: the hook finds the window and records that none was set.
void setup_main_window(fw::App& app) {
  auto window = app.window("main");
  if (!window) return;
  auto state = app.state().get<AppState>();
  if (!state) return;
  state->mica_active.store(false);
}

}  // namespace

int run(int argc, char** argv) {
  // The command pool first: the allocator's bounds it sets hold for the window's threads too.
  fw::Runtime::get();
  fw::Builder builder;
  builder.plugin(fw::Plugin::Dialog)
      .plugin(fw::Plugin::Opener)
      .plugin(fw::Plugin::Clipboard)
      .plugin(fw::Plugin::WindowState)
      .plugin(fw::Plugin::Updater);

  auto state = std::make_shared<AppState>();
  state->inner = std::make_shared<core::AppStateInner>();
  builder.manage(state);
  builder.setup(setup_main_window);
  builder.invoke_handler([](fw::Invoke& call) { return dispatch(call); });

  fw::AppContext context = context_on_own_thread(config::embedded_assets());
  if (auto failure = builder.build(std::move(context), argc, argv))
    fail_startup(std::string("error al arrancar la aplicación ") + fw::kFrameworkName + ": " + *failure);
  return builder.run();
}

}  // namespace tarnwick::app
