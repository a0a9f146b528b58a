// ImageLegacy::IScannerInfo: the scanner record that older image archives carry instead of a metadata tree.
#pragma once

#include <cstdint>

#include "Image/binaryattributes.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace ImageLegacy {

// The scanner that made an image and the threshold it binarized with.
class VTRL_API IScannerInfo : public virtual IBinaryAttributes {
public:
    // The scanner's name (a copy).
    virtual Vtrl::CUnicodeString GetScannerName() const = 0;
    virtual int32_t GetThreshold() const = 0;
};

} // namespace ImageLegacy
