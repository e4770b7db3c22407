#pragma once
// Turns every call of the page into one run of a named command.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/fw/invoke.h"

namespace tarnwick::app {

// Handled (true) when the name is one of the program's commands; the command then answers
// the call: synchronous ones before this returns, the others from their own task.
bool dispatch(fw::Invoke& call);

// How many command names the dispatcher knows.
std::size_t command_count();

// Every command name the dispatcher knows, with whether it is answered synchronously.
std::vector<std::pair<std::string_view, bool>> command_names();

}  // namespace tarnwick::app
