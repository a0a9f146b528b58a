// Image::CDocumentCoordinateConverters: the converters between the coordinate systems of an image
// document ("converters.qvdat"), and the converter and size of any system built from them.
//
// Systems: 0 the host's image before processing, 1 the image handed to the document, 2 the stored
// page, 3 the preview (only with the parameters' DPB_HasPreview). The record holds A (0 -> 1),
// B (1 -> 2) and, with a preview, C (2 -> 3). Converters never change once made, so the record
// hands out the ones it holds, shared.
//
// Archive, version 0: version, attribute word (uint32; bit 0: C follows), A and B and, with bit 0,
// C as polymorphic objects. Storing needs A and B (internal error) and sets bit 0 from C. Loading
// refuses a missing object or one that is not a converter with ERR_BAD_ARCHIVE (the class is
// checked before anything of it is made); it fills new references and takes them only when all
// of them loaded. Without bit 0 a loaded record keeps the C it had.
#pragma once

#include <cstdint>
#include <optional>

#include "Image/binaryattributes.h"
#include "Image/coordinatesconverter.h"
#include "Image/imagedocument.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CDocumentParams;

// The document coordinate systems.
enum TDocumentCoordinateSystem : int32_t {
    DCS_Host = DocumentHostSystem,
    DCS_Given = DocumentGivenSystem,
    DCS_Page = DocumentPageSystem,
    DCS_Preview = DocumentPreviewSystem,
};

class CDocumentCoordinateConverters final : public IBinaryAttributes {
public:
    // Bit 0 of the attribute word: the third converter is present.
    static constexpr int32_t HasThirdConverter = 1;

    CDocumentCoordinateConverters() = default;

    int32_t GetAttributes() const override { return Attributes; }
    void SetAttributes(int32_t mask, int32_t value) override
    {
        Attributes = CombineAttributes(Attributes, mask, value);
    }
    void Serialize(Vtrl::CArchive& archive) override;

    int32_t Attributes = 0;
    // System 0 -> 1.
    Vtrl::CPtr<ICoordinatesConverter> First;
    // System 1 -> 2.
    Vtrl::CPtr<ICoordinatesConverter> Second;
    // System 2 -> 3, or null without a preview.
    Vtrl::CPtr<ICoordinatesConverter> Third;
};

// The converter from system `from` to system `to` (each 0..3) of a document whose record and
// parameters are given: the record's own converters where one joins the two, new chains and
// inverses of them otherwise (simplified), an identical converter for from == to. System 3
// without DPB_HasPreview, a system outside 0..3 and a converter the pair needs missing from the
// record are the internal error.
Vtrl::CPtr<ICoordinatesConverter> GetDocumentCoordinatesConverter(const CDocumentCoordinateConverters& record,
                                                                  const CDocumentParams& params, int32_t from,
                                                                  int32_t to);

// The size of system `system`: 0 and 1 from the first converter, 2 the parameters' stored size,
// 3 the preview's size (DPB_HasPreview and a preview needed). Otherwise the internal error.
Vtrl::CSize GetDocumentImageSize(const CDocumentCoordinateConverters& record, const CDocumentParams& params,
                                 const std::optional<Vtrl::CSize>& previewSize, int32_t system);

// Whether the record joins the systems of an open document: A and B present, C present with a
// preview, B's source A's target, B's target the stored size and, with a preview, C from the stored
// size to the preview's size (no preview image counts as a mismatch).
bool AreDocumentConvertersConsistent(const CDocumentCoordinateConverters& record, const CDocumentParams& params,
                                     const std::optional<Vtrl::CSize>& previewSize);

} // namespace Image
