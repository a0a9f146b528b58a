// Fuzz harness for the defect analyser's records: the parameters, the blur, high-noise and glare
// results and the signal statistics.
//
// Input: one byte choosing the record (modulo 5), then the control byte and archive of
// FuzzSupport::FuzzParamsArchive. Damaged data must end in a check error and leave the record as it
// was; a record that loads stores stably.
#include <cstdint>

#include "paramsarchivefuzz.h"
#include "quality/imagedefectanalyzerparams.h"
#include "quality/signalstatistics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    switch (data[0] % 5) {
    case 0:
        return FuzzSupport::FuzzParamsArchive<Image::CImageDefectAnalyzerParams>(data + 1, size - 1);
    case 1:
        return FuzzSupport::FuzzParamsArchive<Image::CImageBlurDetectorResult>(data + 1, size - 1);
    case 2:
        return FuzzSupport::FuzzParamsArchive<Image::CImageHighNoiseLevelDetectorResult>(data + 1, size - 1);
    case 3:
        return FuzzSupport::FuzzParamsArchive<Image::CImageGlareDetectorResult>(data + 1, size - 1);
    default:
        return FuzzSupport::FuzzParamsArchive<Image::CSignalStatistics>(data + 1, size - 1);
    }
}
