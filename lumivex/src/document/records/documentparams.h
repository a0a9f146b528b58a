// Image::CDocumentParams: the parameters record of an image document ("parameters.qvdat").
//
// How the page was stored and prepared: the stored page size (the size of coordinate system 2),
// the document and source resolutions, a fixed binarization threshold, the page's skew angles,
// the auxiliary-object file names, the producer text and the attribute word (TDocumentParamsBits).
// The document reads and writes the fields directly; the record has no lock of its own.
//
// Archive, version 4 (integers are raw little-endian items):
//   version, attribute word (uint32), stored size (int32 width, int32 height), document resolution
//   (int32), source resolution (int32, version 1 on; version 0 takes the document resolution),
//   the skew attribute word (uint32, versions 0 and 1 only), the skew angles' own archive written
//   in place, the auxiliary file names (int32 count, then name and file name strings in the map's
//   slot order), the producer text (version 3 on; older: empty) and the fixed threshold (int32,
//   version 4; older: -1).
// Storing always writes version 4. Loading fills a new set of fields and takes them only when all
// of them loaded, so a damaged archive leaves the record as it was. Skew angles holding angles
// without any of their request bits cannot be stored again; loading refuses them with
// ERR_BAD_ARCHIVE whatever the version of the skew archive. Range checks of the values (positive
// size, resolutions, threshold) belong to the reader of the file.
#pragma once

#include <cstdint>

#include "Image/binaryattributes.h"
#include "Image/skewangles.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/map.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The attribute bits of the document parameters.
enum TDocumentParamsBits : int32_t {
    DPB_Photo = 1 << 0,
    DPB_HasPreview = 1 << 1,
    // The colour components are stored as TIFF planes.
    DPB_TiffPlanes = 1 << 2,
    // The black-and-white page is stored as TIFF.
    DPB_TiffBWPage = 1 << 3,
    DPB_ChromaDownsampled = 1 << 4,
    DPB_ChromaPhaseX = 1 << 5,
    DPB_ChromaPhaseY = 1 << 6,
    DPB_ResolutionChanged = 1 << 7,
    DPB_TextualSource = 1 << 8,
    DPB_SizeDoubled = 1 << 9,
    DPB_FastBinarizer = 1 << 10,
    DPB_ResolutionUncertain = 1 << 11,
    DPB_PreTransformed = 1 << 12,
    DPB_TextLayerIgnored = 1 << 13,
};

// "Quorvex Lumetra" and the library's four-number version text.
Vtrl::CUnicodeString GetDefaultProducerText();

// Whether skew angles can be stored: they hold no angle (no list, main angle 0) or carry one of
// the request bits 0..5.
bool AreSkewAnglesStorable(const ISkewAngles& angles);

class CDocumentParams final : public IBinaryAttributes {
public:
    using CNameMap = Vtrl::CUnicodeStringMap<Vtrl::CUnicodeString>;

    static constexpr int CurrentVersion = 4;

    // The defaults: no size, resolution 0, source resolution -1, no threshold, empty skew angles,
    // no auxiliary files and the default producer text.
    CDocumentParams();

    int32_t GetAttributes() const override { return Attributes; }
    void SetAttributes(int32_t mask, int32_t value) override
    {
        Attributes = CombineAttributes(Attributes, mask, value);
    }
    bool HasAttribute(int32_t bit) const { return (Attributes & bit) != 0; }

    void Serialize(Vtrl::CArchive& archive) override;

    int32_t Attributes = 0;
    Vtrl::CSize StoredSize;
    int32_t Resolution = 0;
    int32_t SourceResolution = -1;
    int32_t FixedThreshold = -1;
    // Never null.
    Vtrl::CPtr<ISkewAngles> SkewAngles;
    // Auxiliary-object name -> file name in the folder.
    CNameMap AuxiliaryFiles;
    Vtrl::CUnicodeString ProducerText;
};

} // namespace Image
