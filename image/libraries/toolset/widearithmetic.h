// The 128-bit integer of the toolset's exact geometry.
//
// A difference of two int32 coordinates needs 33 bits, so a product of two differences, or of a
// coordinate and a difference, can leave 64 bits; in 128 bits every such expression of the toolset
// is exact. gcc and clang both provide the type.
#pragma once

namespace Toolset {

__extension__ typedef __int128 Wide;

} // namespace Toolset
