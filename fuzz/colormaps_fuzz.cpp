// Fuzz harness for the archive forms of the colour palette and the colour mask.
//
// Input: byte 0 picks the class (bit 0: 0 "Image.RgbColorMap", 1 "Image.RgbColorMask"); the rest
// is the input of TestSupport::FuzzArchiveRoundTrip: a control byte (file of unknown length,
// buffer size), then the archive. A damaged archive must end in a check error; one that loads must
// store and load back to the same bytes. The archive alone (without the control byte) is loaded
// once more: a palette that loads has its entries in use readable, a mask converts.
#include <cstdint>
#include <cstdlib>

#include "Image/colormaps.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    Vtrl::InitializeModules();
    if ((data[0] & 1) == 0) {
        TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1,
                                          [] { return Vtrl::CreateObject<Image::IRGBColorMap>(u"Image.RgbColorMap"); });
        Vtrl::CPtr<Image::IRGBColorMap> map = Vtrl::CreateObject<Image::IRGBColorMap>(u"Image.RgbColorMap");
        try {
            TestSupport::LoadBytes(*map, std::vector<uint8_t>(data + 2, data + size), u"fuzz");
        } catch (const Vtrl::CCheckException&) {
            return 0;
        }
        if (map->GetSize() > map->GetCapacity()) {
            std::abort();
        }
        if (map->GetSize() > 0) {
            volatile uint8_t sink = map->GetColors(map->GetSize() - 1)->Red;
            static_cast<void>(sink);
        }
    } else {
        TestSupport::FuzzArchiveRoundTrip(
            data + 1, size - 1, [] { return Vtrl::CreateObject<Image::IRGBColorMask>(u"Image.RgbColorMask"); });
        // A mask that loads converts without an error.
        Vtrl::CPtr<Image::IRGBColorMask> mask = Vtrl::CreateObject<Image::IRGBColorMask>(u"Image.RgbColorMask");
        try {
            TestSupport::LoadBytes(*mask, std::vector<uint8_t>(data + 2, data + size), u"fuzz");
        } catch (const Vtrl::CCheckException&) {
            return 0;
        }
        const uint32_t pixels32[2] = {0xFFFFFFFFu, 0x12345678u};
        const uint16_t pixels16[2] = {0xFFFF, 0x1234};
        Image::CRGBColor colors[2];
        if (mask->GetPixelKind() == Image::CMPK_32Bits) {
            mask->Convert32(pixels32, colors, 2);
        } else if (mask->GetPixelKind() == Image::CMPK_16Bits) {
            mask->Convert16(pixels16, colors, 2);
        }
    }
    return 0;
}
