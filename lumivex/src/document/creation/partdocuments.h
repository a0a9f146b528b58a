// The geometric edits of a document's page, and part documents.
//
// Each edit runs one transform on the page image and, alike, on its black-and-white companion
// (when given), then asks every cached auxiliary object of the document for its edited copy (in
// cache order). A copy replaces the object in the cache and must fit the new page size; an object
// that cannot follow (a null copy) is dropped from the document afterwards (SetAuxiliaryObject
// with null). Each edit but the inversion returns the converter from the old page to the new one,
// for the caller's chain. An edit that fails half-way leaves its operands partly edited: the
// caller abandons the build.
//
// The document's lock is held by the caller.
#pragma once

#include <cstdint>

#include "Image/algorithm.h"
#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/createdocumentmode.h"
#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/region.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"
#include "document/folder/imagedocumentimpl.h"

namespace Image {

class CImageDocumentImpl;

// BuildPartDocument's flags.
enum TPartDocumentFlags : uint32_t {
    // The black-and-white page is not taken along.
    PDF_NoBWPage = 1u << 1,
    // The mode's chroma-reduction bit stays as the caller set it (else the parent's choice).
    PDF_KeepChromaBit = 1u << 2,
    // The source's metadata and properties are not copied into the part.
    PDF_NoSourceInfo = 1u << 3,
};

// To `size` with `resolution` on both axes: a gray or colour page doubled exactly in both sides
// goes through the double-size transformer, anything else through the general stretch (the
// companion always). An identical converter when the size does not change, else a stretch one.
Vtrl::CPtr<ICoordinatesConverter> StretchDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                        Vtrl::CPtr<IImage>& companion, Vtrl::CSize size,
                                                        int32_t resolution);

// Rotated by `angleDegrees` on `background`; `preserveBackground` is the rotation parameters'
// first flag, the plain border is always on. Returns the compound converter of the rotation.
Vtrl::CPtr<ICoordinatesConverter> RotateDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                       Vtrl::CPtr<IImage>& companion,
                                                       const Vtrl::rational& angleDegrees,
                                                       const CColorDescription& background, bool preserveBackground);

// Mirrored left to right.
Vtrl::CPtr<ICoordinatesConverter> MirrorDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                       Vtrl::CPtr<IImage>& companion);

// Values inverted over the whole page; the geometry does not change, so there is no converter.
void InvertDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image, Vtrl::CPtr<IImage>& companion);

// Runs the create mode's pre-transformation. Only before auxiliary objects exist: a document that
// holds one (cached or recorded) is the internal error.
Vtrl::CPtr<ICoordinatesConverter> RunPreTransformation(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                       Vtrl::CPtr<IImage>& companion,
                                                       const Vtrl::CPtr<IAlgorithm>& algorithm);

// The part inside the region's bounding rectangle, outside the region filled with `background`.
Vtrl::CPtr<ICoordinatesConverter> CutDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                    Vtrl::CPtr<IImage>& companion, const Vtrl::CPtr<IRegion>& region,
                                                    const CColorDescription& background);

// What a part document is built from: the new, unopened document holding the parent's auxiliary
// objects cut, and the arguments of its build (the cut page and companion, a copy of the mode on
// the parent's chroma grid, the converter from the parent's page).
struct CPartDocumentBuild {
    Vtrl::CPtr<CImageDocumentImpl> Part;
    CDocumentBuildArguments Arguments;
};
CPartDocumentBuild PreparePartDocument(CImageDocumentImpl& document, const Vtrl::CPtr<IRegion>& region,
                                       const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags);

// A new document in `folder` of the part of this (open) document's page inside `region` (whose
// bounding rectangle must lie on the page), created with a copy of `mode`; the parent's auxiliary
// objects are cut along. The chroma cells of the part lie on the parent's grid. `flags` are
// TPartDocumentFlags.
void BuildPartDocument(CImageDocumentImpl& document, Vtrl::CPtr<IImageDocument>& out, const Vtrl::CPtr<IRegion>& region,
                       const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags, const Vtrl::CUnicodeString& folder);

} // namespace Image
