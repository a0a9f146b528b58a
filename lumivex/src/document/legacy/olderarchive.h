// The older document archive form: a whole document in one stream, the legacy parameter records
// (a property set holding "DocumentParams" and the page informations) followed by the raw pages.
// Reading it makes a new temporary document folder; writing it is not supported.
//
// Layout after the archive loader's version word 0 (the small value 1 that follows is left for
// the records): the property set; for each row of the black-and-white page an int32 word count and
// that many run-length words; with legacy bit 0 the gray (width bytes) or, with bit 3, colour
// (width x 3 bytes, blue, green, red) rows, top to bottom, no padding; with legacy bit 1 the
// preview rows the same way (colour with bit 2).
//
// The stream comes from outside: records that are missing, of another class or not sound
// (legacyparams.h: sizes, geometry, one listed angle equal to the main angle) raise
// ERR_BAD_ARCHIVE with the archive's name, and every page's size (rows x at least 8 bytes for the
// black-and-white page, width x height (x 3) for the others) is checked against the bytes left
// before its image is made. A failure leaves no folder behind.
#pragma once

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Vtrl/archive.h"

namespace Image {

class CImageDocumentImpl;

// Reads the older form from `archive` (loading) into a new temporary folder and opens the empty
// `document` (not open, else the internal error) on it.
void LoadDocumentFromOlderArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive);

// A new anonymous mapped gray or colour image of the information's size and resolution (rows
// aligned to 4 bytes), filled from the archive's rows; ERR_BAD_ARCHIVE when they cannot fit the
// bytes left.
Vtrl::CPtr<IImage> ReadImageRowsFromArchive(const IImageInfo& info, bool color, Vtrl::CArchive& archive);

} // namespace Image
