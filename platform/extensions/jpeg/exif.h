// EXIF tags into metadata: the main directory, the EXIF directory and the GPS directory of a TIFF
// structure (the body of an EXIF APP1 segment after "Exif\0\0").
//
// Tag N of the main directory becomes the entry "ifd/{id=N}", of the EXIF directory
// "ifd/exif/{id=N}", of the GPS directory "ifd/gps/{id=N}", with the TIFF field type as the entry's
// type (BYTE to DOUBLE; other types are skipped). Text splits at its NUL bytes into the entry's
// strings (UTF-8, invalid bytes replaced). The pointer tags themselves are not stored.
//
// The data is outside input: every offset and count is checked against its size before it is
// read, a field that does not fit is skipped, and only the three directories are visited (the
// pointers are followed once each, from the main directory), so a directory chain that loops or
// nests cannot run away. Fractions whose terms do not fit 32 bits are scaled down to fit; those
// with a zero denominator are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/metadata.h"

namespace Jpeg {

// The tags of the TIFF structure in the `size` bytes at `tiff` into `metadata` (entries already
// there under the same names are replaced). Returns false, storing nothing, when the structure's
// header is damaged; damaged fields and directories beyond the header are skipped.
bool ReadExifTags(const uint8_t* tiff, size_t size, Image::IMetadata& metadata);

// The body of an APP1 segment that holds EXIF: its TIFF structure, or null (size 0) when the
// segment is no EXIF segment.
const uint8_t* ExifTiffData(const uint8_t* segment, size_t segmentSize, size_t& tiffSize);

} // namespace Jpeg
