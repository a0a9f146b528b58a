// GDI handles, memory device contexts and bitmaps: the part of Windows GDI that bitmap import and export use.
//
// Handles are opaque values drawn from a process-wide table, never pointers to the objects, so a stale, forged or
// wrong-kind handle is recognised and refused (as GDI refuses it) instead of being followed. As on Windows the
// functions report refusal by their result (null, 0 or false), not by an exception, and a process holds at most
// MaxGdiObjects objects at a time. The table is locked, so any thread may use it; an object's pixels are not.
// The table lives once per process in libvtrlos.so, so a bitmap a host makes is known to the library and its
// modules.
#pragma once

#include <cstdint>

#include "os/defs.h"
#include "os/dib.h"

namespace Os {

struct HDC__;
struct HBITMAP__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;
using HANDLE = void*;

// GetObjectType results.
inline constexpr DWORD OBJ_DC = 1;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

// The per-process quota of GDI objects (the Windows default); creation beyond it is refused.
inline constexpr int32_t MaxGdiObjects = 10000;

// A screen device context: a counted token that lets bitmaps be read (GetDIBits) and made. `window` must be null
// (the whole screen; windows do not exist here). Each call gives a new token, to be given back with ReleaseDC. Null
// when refused.
OS_API HDC GetDC(void* window);
// Gives back a screen device context of GetDC; 1 when released, 0 for anything else (a memory device context, a
// token given back already). `window` must be null.
OS_API int ReleaseDC(void* window, HDC dc);

// A new memory device context; `dc` must be null or a live device context. Null when refused.
OS_API HDC CreateCompatibleDC(HDC dc);
// Deletes a memory device context; false for anything else.
OS_API bool DeleteDC(HDC dc);

// A new DIB section for `info` (see CDibSection::Create for what is accepted). `dc` must be null or a live device
// context; `section` must be null and `offset` 0 (sections over file mappings are not supported). On success
// `*bits` (when `bits` is not null) receives the section's pixel memory, valid until the section is deleted; on
// refusal the result is null and `*bits` null.
OS_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits, HANDLE section,
                                DWORD offset);

// A new device-dependent bitmap: one plane of 1, 4, 8, 16, 24 or 32 bits per pixel, rows of
// ceil(width x bits / 16) x 2 bytes, top row first. `bits` (rows in that layout) is copied when not null; else the
// pixels are zero. Null when refused (sizes as for DIB sections).
OS_API HBITMAP CreateBitmap(int32_t width, int32_t height, unsigned planes, unsigned bitsPerPixel, const void* bits);

// Deletes a bitmap; false for null, a device context or a handle that is not live.
OS_API bool DeleteObject(HGDIOBJ object);

// OBJ_BITMAP, OBJ_MEMDC, or 0 for a handle that is not live.
OS_API DWORD GetObjectType(HGDIOBJ object);

// The description of a bitmap. With `out` null: the bytes of the full description, sizeof(DIBSECTION) for a DIB
// section and sizeof(BITMAP) for a device-dependent bitmap. Otherwise writes a DIBSECTION when `size` allows one
// and the bitmap is a DIB section, else a BITMAP when `size` allows one, and returns the bytes written. 0 for a
// device context, a handle that is not live, or a `size` below sizeof(BITMAP).
OS_API int GetObjectW(HGDIOBJ object, int size, void* out);

// Copies `count` scan lines of `bitmap`, from scan `start` on, into `bits` in the layout `info` asks for, and
// returns the number of lines copied.
// - `dc` is a live device context (screen or memory); `usage` DIB_RGB_COLORS; `info` a 40-byte BI_RGB header of the
//   bitmap's width and absolute height at 1 or 24 bits per pixel, followed for 1 bit by room for two colour-table
//   entries. A negative header height asks for top-down rows (buffer row 0 is the first line copied), a positive one
//   for bottom-up rows (buffer row count - 1 first). Rows take DibStride(width, bits) bytes.
// - Scans count from the bottom of the picture for bitmaps stored bottom-up (DIB sections of positive height and
//   device-dependent bitmaps, as Windows counts them) and from the top for top-down DIB sections; so lines
//   start .. start + count - 1 are the image rows height - start - count .. height - start - 1 of a bottom-up
//   bitmap, or start .. start + count - 1 of a top-down one, and they land in the buffer in image-row order when
//   top-down rows are asked for.
// - Sources of 1, 4, 8, 16, 24 and 32 bits per pixel: palettes of DIB sections (a device-dependent bitmap of 1 bit
//   has black and white, one of 4 or 8 bits a gray ramp), 16 and 32 bits through their masks, each channel widened
//   to 8 bits as round(v x 255 / max). At 24 bits out every pixel is blue, green, red. At 1 bit out a 1-bit source
//   is copied bit for bit and its two colours fill the colour table; any other source gives bit 1 for pixels whose
//   luminance (306 R + 601 G + 117 B) / 1024 is at least 128, with the table black, white.
// - The range is cut to the bitmap's lines. 0 for a stale or wrong handle or context, a refused `info`, null
//   `bits`, a count of 0 or a start at or past the last line.
OS_API int GetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned count, void* bits, BITMAPINFO* info,
                     unsigned usage);

// How often GetDIBits copied lines since the process started: lets a test see how a reader batches its calls.
OS_API int64_t GetDIBitsCallCount();

// The number of live GDI objects of the process.
OS_API int32_t GetGdiObjectCount();

} // namespace Os
