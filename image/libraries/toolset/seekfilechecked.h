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

namespace SeekFileDetail {

// The target of `offset` from `origin`, or false when its computation overflows. Any other origin
// is the internal error.
inline bool SeekTarget(const Vtrl::CBaseFile& file, int64_t offset, int origin, int64_t& target)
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
    return !__builtin_add_overflow(base, offset, &target);
}

} // namespace SeekFileDetail

// Whether `offset` bytes from `origin` (Vtrl::SO_Begin, SO_Current or SO_End: the start, the
// current position or the length of `file`) is a position inside the file: 0 <= target < length.
// A target whose computation would overflow is outside; so is every target of an empty file. Any
// other origin is the internal error.
inline bool IsFilePositionValid(const Vtrl::CBaseFile& file, int64_t offset, int origin)
{
    int64_t target = 0;
    return SeekFileDetail::SeekTarget(file, offset, origin, target) && target >= 0 && target < file.GetLength();
}

// Moves `file` to `offset` bytes from `origin` and returns the new position. A target that
// IsFilePositionValid refuses raises Image::ERR_IMAGE_INVALID_IMAGE_FILE with the file's name and
// two empty texts, and the file is not moved. Any other origin is the internal error.
inline int64_t SeekFileChecked(Vtrl::CBaseFile& file, int64_t offset, int origin)
{
    int64_t target = 0;
    if (!SeekFileDetail::SeekTarget(file, offset, origin, target) || target < 0 || target >= file.GetLength()) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, file.GetName(), {}, {});
    }
    return file.Seek(target, Vtrl::SO_Begin);
}
