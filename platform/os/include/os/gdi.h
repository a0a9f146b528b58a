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
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

// The per-process quota of GDI objects (the Windows default); creation beyond it is refused.
inline constexpr int32_t MaxGdiObjects = 10000;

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

// The number of live GDI objects of the process.
OS_API int32_t GetGdiObjectCount();

} // namespace Os
