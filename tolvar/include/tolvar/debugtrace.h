// Debug trace of the extension and stream code, compiled to nothing.
#pragma once

namespace Tolvar {

// Accepts a format and its arguments and does nothing: it neither formats nor
// writes, so a mismatched argument can never fail here. Diagnostics that must be
// seen go through Vtrl::Trace.
template <class... Args> constexpr void DebugTrace(const Args&...) noexcept {}

} // namespace Tolvar
