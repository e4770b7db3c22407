#pragma once
#include <atomic>
#include <memory>

#include "tarnwick/core/app_state_inner.h"

namespace tarnwick::app {

// The managed state every command receives.
struct AppState {
  std::shared_ptr<core::AppStateInner> inner;
  std::atomic<bool> mica_active{false};
};

}  // namespace tarnwick::app
