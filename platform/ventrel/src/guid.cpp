// Random version-4 GUIDs in their braced text form.
#include "Vtrl/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "Vtrl/errors.h"

namespace Vtrl {

namespace {

// Draws 16 bytes from the kernel's random source and formats them as an uppercase GUID in braces;
// getrandom may deliver fewer bytes than asked or be interrupted, so the loop carries on from the
// count already filled.
void FillRandom(uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            GenerateCheckLastError(errno, u"getrandom");
        }
        done += static_cast<size_t>(got);
    }
}

} // namespace

CUnicodeString CreateGuidText()
{
    uint8_t bytes[16];
    FillRandom(bytes, sizeof bytes);
    // The masks keep the random low bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
    // 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 10xx

    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    // 32 digits, 4 hyphens and 2 braces.
    text.reserve(38);
    text += u'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += u'-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    text += u'}';
    return CUnicodeString(std::move(text));
}

} // namespace Vtrl
