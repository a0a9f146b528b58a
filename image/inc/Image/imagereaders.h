// Line access to images: the readers, writers and line fetchers of the three colour types.
//
// A reader or writer reaches one line at a time: LockLine(y) returns a pointer into the image's
// own storage (no copy is made) and UnlockLine(y) gives the line back. A line is reached through
// one virtual call; work on the whole line through the pointer, never pixel by pixel through the
// interface. Line numbers y lie in 0..height - 1.
//
// Locks are counted per line and per reader. Each LockLine(y) holds line y once more and each
// UnlockLine(y) gives one hold back; the pointer stays valid until the reader's last hold on y is
// given back, and no image frees or moves the storage of a line that any reader holds. So a
// filter whose window repeats a line at the image border (rows 0, 0, 1 for the top line of a
// three-row window) may lock it as often as the window names it, as long as it unlocks it as
// often. Unlocking a line that the reader does not hold is the internal error; readers of images
// that never free lines (constant images) keep no record and let it pass, which a caller must not
// rely on.
//
// Readers and writers are used by one thread at a time, as their images are. A reader holds its
// image alive; release the reader when done, with every line unlocked.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Image/imagepixels.h"
#include "Vtrl/bitset.h"
#include "Vtrl/object.h"

namespace Image {

// --- Readers -------------------------------------------------------------------------------------

// What every reader can do: give a locked line back. IImage::CreateReader hands out a reader
// of the image's colour type; the typed reader functions of image.h cast it for you.
class VTRL_API IImageReader : public virtual Vtrl::IObject {
public:
    // Gives back one hold on line y, taken by this reader's LockLine(y). A line this reader
    // does not hold is the internal error.
    virtual void UnlockLine(int32_t y) = 0;
};

// Reader of a gray image (colour type ICT_Gray).
class VTRL_API IGrayImageReader : public IImageReader {
public:
    // Holds line y once more and returns its first byte: width darkness bytes, read only,
    // valid until this reader's last hold on y is given back. y outside 0..height - 1 is the
    // internal error for most images.
    virtual const CGrayColor* LockLine(int32_t y) = 0;
};

// Reader of a colour image (colour type ICT_RGB).
class VTRL_API IRGBImageReader : public IImageReader {
public:
    // Holds line y once more and returns its first pixel: width blue, green, red pixels, read
    // only, valid as for the gray reader.
    virtual const CRGBColor* LockLine(int32_t y) = 0;
};

// Reader of a black-and-white image (colour type ICT_RLE).
class VTRL_API IRLEImageReader : public IImageReader {
public:
    // Holds line y once more and returns its first stroke word; the line ends with the
    // terminator word. Read only, valid as for the gray reader.
    virtual const CRleStroke* LockLine(int32_t y) = 0;
};

// The readers of cached images also tell which lines they hold, so that the image frees only
// lines that no reader holds when memory runs short.
class VTRL_API ICachedGrayImageReader : public IGrayImageReader {
public:
    // The lines this reader holds at least once: the set's bit y is set from the first LockLine(y)
    // until the last hold on y is given back. The set belongs to the reader.
    virtual const Vtrl::CDynamicBitSet& GetLockedLines() const = 0;
};

class VTRL_API ICachedRGBImageReader : public IRGBImageReader {
public:
    // As ICachedGrayImageReader::GetLockedLines.
    virtual const Vtrl::CDynamicBitSet& GetLockedLines() const = 0;
};

class VTRL_API ICachedRLEImageReader : public IRLEImageReader {
public:
    // As ICachedGrayImageReader::GetLockedLines.
    virtual const Vtrl::CDynamicBitSet& GetLockedLines() const = 0;
};

// --- Writers -------------------------------------------------------------------------------------

// What every writer can do. IImage::CreateWriter hands out a writer of the image's colour type
// (read-only images refuse with the internal error); the typed writer functions of image.h cast
// it for you. Whether readers or other writers may exist at the same time depends on the image.
class VTRL_API IImageWriter : public virtual Vtrl::IObject {
public:
    // Ends the writing of line y, begun by LockLine(y) (or by BeginLine and EndLine for run-length
    // lines).
    virtual void UnlockLine(int32_t y) = 0;
    // Reports that line y did not come completely from its source and was completed with a
    // substitute (the rest of a colour line read from a stream that ended early is white). The
    // images that record it keep one flag, whatever y is, and answer IImage::IsWriterMarked with
    // it; writers of images that do not record it raise the internal error.
    virtual void MarkWriter(int32_t y) = 0;
};

// Writer of a gray image. Protocol for each line: LockLine(y), write all width bytes, UnlockLine(y).
class VTRL_API IGrayImageWriter : public IImageWriter {
public:
    // Line y for writing: width darkness bytes, valid until UnlockLine(y).
    virtual CGrayColor* LockLine(int32_t y) = 0;
};

// Writer of a colour image. Protocol for each line: LockLine(y), write all width pixels,
// UnlockLine(y).
class VTRL_API IRGBImageWriter : public IImageWriter {
public:
    // Line y for writing: width blue, green, red pixels, valid until UnlockLine(y).
    virtual CRGBColor* LockLine(int32_t y) = 0;
};

// Writer of a black-and-white image. Protocol for each new line:
//   room = BeginLine(y)             (or BeginLine(y, n) when at most n words will be written)
//   write the strokes in ascending order, then the terminator word
//   EndLine(y, position just past the terminator)
//   UnlockLine(y)
// To change an existing line in place without making it longer: LockLine(y), change the words,
// UnlockLine(y).
class VTRL_API IRLEImageWriter : public IImageWriter {
public:
    // Room for a new line y: the image's maximum words per line (RleLineRoom of its width).
    virtual CRleStroke* BeginLine(int32_t y) = 0;
    // Room for a new line y of at most `maxWords` words, terminator included; `maxWords` must not
    // exceed the image's maximum words per line.
    virtual CRleStroke* BeginLine(int32_t y, int32_t maxWords) = 0;
    // Line y is the words from the start of the room up to `end` (exclusive); the last of them
    // must be the terminator.
    virtual void EndLine(int32_t y, const CRleStroke* end) = 0;
    // The existing words of line y for changes in place that do not make the line longer.
    virtual CRleStroke* LockLine(int32_t y) = 0;
};

// --- Line fetchers -------------------------------------------------------------------------------

// A fetcher computes the lines of a lazily computed (cached) image on request. The transforms
// make fetchers; the cached images consume them.
//
// FetchLines(y, writer) must produce at least line y of the target image through `writer` and
// may produce further lines in the same call (typically the band of lines that contains y).
// Every line it locks or begins it unlocks before it returns. It may be asked for any line in any order, and for a line
// more than once. The caller passes y in 0..height - 1.
class VTRL_API IGrayImageFetcher : public virtual Vtrl::IObject {
public:
    // Produces line y (and possibly more) through `writer`, on the gray writer protocol.
    virtual void FetchLines(int32_t y, IGrayImageWriter& writer) = 0;
};

class VTRL_API IRGBImageFetcher : public virtual Vtrl::IObject {
public:
    // Produces line y (and possibly more) through `writer`, on the colour writer protocol.
    virtual void FetchLines(int32_t y, IRGBImageWriter& writer) = 0;
};

class VTRL_API IRLEImageFetcher : public virtual Vtrl::IObject {
public:
    // Produces line y (and possibly more) through `writer`, on the run-length writer protocol.
    virtual void FetchLines(int32_t y, IRLEImageWriter& writer) = 0;
};

// --- One colour type's interfaces together -------------------------------------------------------

// The type of `RLE`, `Gray` or `RGB` that belongs to colour type `C`, listed in the order of the
// colour type values (0, 1, 2).
template <TImageColorType C, class RLE, class Gray, class RGB>
using ForColorType = std::conditional_t<C == ICT_RLE, RLE, std::conditional_t<C == ICT_Gray, Gray, RGB>>;

// The interfaces and the line element of one colour type, for code written once for several colour
// types: a template over `TImageColorType C` takes its types from ImageKindTraits<C>
// (ImageKindTraits<ICT_Gray>::Reader is IGrayImageReader, and so on) and is instantiated
// explicitly for the colour types it serves in one .cpp. Item is the element of a line: a pixel
// for gray and colour, a stroke word for run-length lines.
template <TImageColorType C> struct ImageKindTraits {
    static_assert(C == ICT_RLE || C == ICT_Gray || C == ICT_RGB, "no such colour type");
    static constexpr TImageColorType ColorType = C;
    using Item = ForColorType<C, CRleStroke, CGrayColor, CRGBColor>;
    using Reader = ForColorType<C, IRLEImageReader, IGrayImageReader, IRGBImageReader>;
    using CachedReader = ForColorType<C, ICachedRLEImageReader, ICachedGrayImageReader, ICachedRGBImageReader>;
    using Writer = ForColorType<C, IRLEImageWriter, IGrayImageWriter, IRGBImageWriter>;
    using Fetcher = ForColorType<C, IRLEImageFetcher, IGrayImageFetcher, IRGBImageFetcher>;
};

// The colour type whose line fetcher interface is `F` (IRLEImageFetcher, IGrayImageFetcher or
// IRGBImageFetcher), for code that is handed a fetcher interface: ImageKindTraits<FetcherColorType<F>>.
template <class F>
inline constexpr TImageColorType FetcherColorType = std::is_same_v<F, IRLEImageFetcher>    ? ICT_RLE
                                                    : std::is_same_v<F, IGrayImageFetcher> ? ICT_Gray
                                                                                           : ICT_RGB;

} // namespace Image
