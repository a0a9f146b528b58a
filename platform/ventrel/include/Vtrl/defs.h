// Basic definitions shared by every header of the framework layer.
#pragma once

#include <cstddef>
#include <cstdint>

// Exception and interface types must be visible across shared objects so that
// catch clauses and dynamic_cast agree on their type information.
#define VTRL_API __attribute__((visibility("default")))

namespace Vtrl {

// The framework version the library checks at load.
inline constexpr int VentrelVersion = 12014;

} // namespace Vtrl
