#pragma once
// Turns every call of the page into one run of a named command.
#include <cstddef>

#include "tarnwick/fw/invoke.h"

namespace tarnwick::app {

// Handled (true) when the name is one of the program's commands; the command then answers
// the call: synchronous ones before this returns, the others from their own task.
bool dispatch(fw::Invoke& call);

// How many command names the dispatcher knows.
std::size_t command_count();

}  // namespace tarnwick::app
