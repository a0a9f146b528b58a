// The save parameters of the format modules.
#include "common/saveparameters.h"

#include "Vtrl/errors.h"

namespace Formats {

// Stores numeric save settings only after checking them against their ranges, both ends included,
// and supplies a default record when a caller passes none.
void CSaveParameters::SetCompression(int32_t compression)
{
    Vtrl::CheckInternal(compression >= Image::IC_Default && compression <= Image::IC_Deflate);
    m_compression = compression;
}

void CSaveParameters::SetQuality(int32_t quality)
{
    Vtrl::CheckInternal(quality >= 1 && quality <= 100);
    m_quality = quality;
}

void CSaveParameters::SetCompressionLevel(int32_t level)
{
    Vtrl::CheckInternal(level >= 1 && level <= 9);
    m_level = level;
}

Vtrl::CPtr<Image::IImageSaveParameters> ParametersOrDefaults(const Vtrl::CPtr<Image::IImageSaveParameters>& parameters)
{
    if (!parameters.IsNull()) {
        return parameters;
    }
    // Made anew on each call, so changing one caller's defaults does not affect another's.
    return Vtrl::CPtr<Image::IImageSaveParameters>(new CSaveParameters());
}

} // namespace Formats
