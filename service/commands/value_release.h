// Values of megabytes freed on a thread of their own: a command's request
// and reply may hold millions of values, whose freeing would keep the
// program's thread, and so every client's next command, waiting.
#ifndef VISION_COMMANDS_VALUE_RELEASE_H
#define VISION_COMMANDS_VALUE_RELEASE_H

#include <cstddef>

#include <nlohmann/json.hpp>

// Takes the value and frees it soon, behind those given before; from any
// thread. Values not yet freed when the process ends are freed then.
void release_later(nlohmann::json&& value);

// Values given and not yet freed (for the tests).
std::size_t values_to_release();

#endif
