// SeekFileChecked: a seek that refuses any position outside the file as damaged file data.
//
// Loaders of stored images take offsets from the files themselves; an offset that points at or
// past the end of the file (or before its start) is a damaged file, not a programming error.
//
// Defined inline: the library's own image units call it, and they link the framework but not
// this toolset.
#pragma once

#include <cstdint>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "Vtrl/file.h"

// Moves `file` to `offset` bytes from `origin` (Vtrl::SO_Begin, SO_Current or SO_End) and returns
// the new position. The target must lie in 0 <= target < the file's length (so an empty file
// refuses every seek); any other target, including one whose computation would overflow, raises
// Image::ERR_IMAGE_INVALID_IMAGE_FILE with the file's name and two empty texts, and the file is
// not moved. Any other origin is the internal error.
inline int64_t SeekFileChecked(Vtrl::CBaseFile& file, int64_t offset, int origin)
{
    int64_t base = 0;
    switch (origin) {
    case Vtrl::SO_Begin:
        break;
    case Vtrl::SO_Current:
        base = file.GetPosition();
        break;
    case Vtrl::SO_End:
        base = file.GetLength();
        break;
    default:
        Vtrl::InternalError();
    }
    const int64_t length = file.GetLength();
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target >= length) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, file.GetName(), {}, {});
    }
    return file.Seek(target, Vtrl::SO_Begin);
}
