#pragma once
// Work handed to the main thread from any thread, run in the order it was queued.
#include <functional>

namespace tarnwick::fw {
void post_to_main(std::function<void()> fn);
}
