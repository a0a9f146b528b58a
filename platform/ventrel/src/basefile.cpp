// The abstract file.
#include "Vtrl/file.h"

namespace Vtrl {

// Gives files a 32-bit write built on Write(), with the low byte first whatever the host's byte
// order.
CBaseFile::~CBaseFile() = default;

void CBaseFile::WriteDWord(uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Write(bytes, 4);
}

} // namespace Vtrl
