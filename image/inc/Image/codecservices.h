// The codec services of the extension modules and their parameters objects, all created by
// registered name:
//
//   module                     services               parameters
//   lumivex-codec-deflate.so   "Image.ZipServices"    "Image.ZipParams"   IZipParams
//   lumivex-codec-lzw.so       "Image.LzwServices"    "Image.LzwParams"   ILzwParams
//   lumivex-codec-ccitt.so     "Image.CcittServices"  "Image.CcittParams" ICcittParams
//   lumivex-codec-jpeg.so      "Image.JpegServices"   "Image.JpegParams"  IJpegParams
//
// A services object is a small factory; each call makes a new codec that keeps counted
// references to the parameters and the callback it was given and reads the parameters when it is
// made (changing them later does not change that codec). The codecs follow the contract of
// Image/codecs.h.
//
// Every parameters object starts with the defaults stated below. Setters store their value;
// a value outside the stated range is the internal error (a programming error of the caller),
// except the CCITT and JPEG sizes, which come from image data and are judged by the codec (a
// size it cannot take is a codec failure reported through the callback).
//
// The operations of every interface are in their fixed slot order; the number before each is its
// slot.
#pragma once

#include <cstdint>

#include "Image/codecs.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* ZipServicesName = u"Image.ZipServices";
inline constexpr const char16_t* ZipParamsName = u"Image.ZipParams";
inline constexpr const char16_t* LzwServicesName = u"Image.LzwServices";
inline constexpr const char16_t* LzwParamsName = u"Image.LzwParams";
inline constexpr const char16_t* CcittServicesName = u"Image.CcittServices";
inline constexpr const char16_t* CcittParamsName = u"Image.CcittParams";
inline constexpr const char16_t* JpegServicesName = u"Image.JpegServices";
inline constexpr const char16_t* JpegParamsName = u"Image.JpegParams";

// --- Deflate -------------------------------------------------------------------------------------
//
// The zlib format (RFC 1950: a two-byte header, deflate data, the Adler-32 of the data), as PDF's
// FlateDecode and TIFF's Deflate use it. The decoder stops at the end of the zlib stream (bytes
// after it are ignored); a stream that ends early, a bad header or deflate block, or a wrong
// Adler-32 is a failure.

class VTRL_API IZipParams : public virtual Vtrl::IObject {
public:
    // 0, 1: The zlib strategy: 0 default, 1 filtered, 2 Huffman codes only, 3 run-length
    // matches only, 4 fixed codes; other values the internal error. Default 0.
    virtual int32_t GetStrategy() const = 0;
    virtual void SetStrategy(int32_t strategy) = 0;
    // 2, 3: The compression level: 0 (stored, no compression) to 9 (smallest); above 9 the internal
    // error. Default 6, zlib's own default.
    virtual uint32_t GetLevel() const = 0;
    virtual void SetLevel(uint32_t level) = 0;
};

class VTRL_API IZipServices : public virtual Vtrl::IObject {
public:
    // 0: A new encoder; `params` may be null: then zlib's default level and strategy.
    virtual Vtrl::CPtr<ISimpleCodec> CreateEncoder(const Vtrl::CPtr<IZipParams>& params) = 0;
    // 1: A new decoder; `callback` is required.
    virtual Vtrl::CPtr<ISimpleCodec> CreateDecoder(const Vtrl::CPtr<IProcessingCallback>& callback) = 0;
};

// --- LZW -----------------------------------------------------------------------------------------
//
// The LZW of TIFF (compression 5) and PDF (LZWDecode): codes of 9 to 12 bits, most significant
// bit first; code 256 clears the table, 257 ends the data, new entries from 258. The encoder
// starts with a clear code, clears again when the table reaches 4094 entries and ends with the
// end code. The decoder accepts data without a leading clear code and data that ends without the
// end code (its output then ends with the last whole code). A code beyond the next free entry, a
// first code after a clear that is no literal, or an entry past the 4096 codes of the table is a
// failure.

class VTRL_API ILzwParams : public virtual Vtrl::IObject {
public:
    // 0, 1: Early change: codes widen one entry early (at 511, 1023, 2047 entries), as TIFF and
    // PDF's default (EarlyChange 1) do; false widens at 512, 1024, 2048 (PDF EarlyChange 0).
    // Default true.
    virtual bool GetEarlyChange() const = 0;
    virtual void SetEarlyChange(bool earlyChange) = 0;
};

class VTRL_API ILzwServices : public virtual Vtrl::IObject {
public:
    // 0: A new encoder; `params` is required.
    virtual Vtrl::CPtr<ISimpleCodec> CreateEncoder(const Vtrl::CPtr<ILzwParams>& params) = 0;
    // 1: A new decoder; both are required.
    virtual Vtrl::CPtr<ISimpleCodec> CreateDecoder(const Vtrl::CPtr<ILzwParams>& params,
                                                   const Vtrl::CPtr<IProcessingCallback>& callback) = 0;
};

// --- CCITT fax -----------------------------------------------------------------------------------
//
// Both directions work on rows of a black-and-white image in the library's run-length form: each
// row its 32-bit stroke words (little-endian; low half the first black pixel, high half the end,
// exclusive) followed by the terminator 0xFFFF7FFF, rows one after another from the top.
//
// The encoder takes such rows in any pieces (words and rows may be split anywhere between input
// blocks), checks each row against the width (CheckRleLines) and writes the coded data of the
// mode, ended as the mode ends a page (G4: the end-of-facsimile-block code; G3: six end-of-line
// codes). A bad row, or input that ends inside a row, is a failure.
//
// The decoder gathers its whole input (at most CcittMaxInputBytes for its size), then gives the
// rows one after another; with a height it gives exactly that many rows and ignores what follows,
// without one it gives rows until the coded data ends (a row that cannot be decoded without any
// complaint of the decoder: the end-of-block code or the end of the data). Damaged or short data
// is a failure.

// CCITT modes (ICcittParams slot 3).
enum TCcittMode : int32_t {
    CM_Group3OneD = 0, // T.4 one-dimensional (modified Huffman) rows, each after an end-of-line code
    CM_Group3TwoD = 1, // T.4 two-dimensional (modified READ) rows, K = 4, each after an end-of-line code
    CM_Group4 = 2,     // T.6 (modified modified READ), no end-of-line codes
};

// The most coded bytes a decoder of `width` x `height` gathers: 16 bytes and 1.25 bytes a pixel
// per row, which no sound coding of such a page reaches, for `height` rows (32766 when the height
// is not set), plus 4096. Past it the decoder fails at once.
constexpr int64_t CcittMaxInputBytes(int32_t width, int32_t height)
{
    const int64_t rows = height > 0 ? height : 32766;
    return rows * (int64_t{width} + int64_t{width} / 4 + 16) + 4096;
}

class VTRL_API ICcittParams : public virtual Vtrl::IObject {
public:
    // 0, 1: Two coding options, each 0 or 1 (other values the internal error):
    // - `strokesAreBlack`: 1 the strokes of the rows are the black runs of the fax (the fax's
    //   ordinary sense); 0 they are its white runs (a page coded with BlackIs1 inverted).
    // - `fillBits`: 1 every Group 3 end-of-line code is preceded by fill bits so that it ends on a
    //   byte boundary (TIFF's Group3Options bit 2); Group 4 ignores it. Decoders accept fill
    //   bits either way.
    // Default (1, 0), which is what image archives pass.
    virtual void GetOptions(int32_t& strokesAreBlack, int32_t& fillBits) const = 0;
    virtual void SetOptions(int32_t strokesAreBlack, int32_t fillBits) = 0;
    // 2, 3: The mode, a TCcittMode (0, 1 or 2; others the internal error). Default CM_Group4.
    virtual int32_t GetMode() const = 0;
    virtual void SetMode(int32_t mode) = 0;
    // 4, 5: The width of the rows in pixels. Codecs need 1..32766. Default 0; a negative value is
    // the internal error.
    virtual int32_t GetWidth() const = 0;
    virtual void SetWidth(int32_t width) = 0;
    // 6, 7: The number of rows the decoder gives: 1..32766, or 0 (the default): until the data
    // ends. Encoders ignore it. A negative value is the internal error.
    virtual int32_t GetHeight() const = 0;
    virtual void SetHeight(int32_t height) = 0;
};

class VTRL_API ICcittServices : public virtual Vtrl::IObject {
public:
    // 0: A new encoder; both are required.
    virtual Vtrl::CPtr<ISimpleCodec> CreateEncoder(const Vtrl::CPtr<ICcittParams>& params,
                                                   const Vtrl::CPtr<IProcessingCallback>& callback) = 0;
    // 1: A new decoder; both are required.
    virtual Vtrl::CPtr<ISimpleCodec> CreateDecoder(const Vtrl::CPtr<ICcittParams>& params,
                                                   const Vtrl::CPtr<IProcessingCallback>& callback) = 0;
};

// --- JPEG ----------------------------------------------------------------------------------------
//
// The decoder delivers the JPEG's own components, decoded and upsampled, with no colour
// conversion of the library's: 1 byte a pixel for a gray JPEG (luminance, 0 black), 3 for a colour
// one (red, green, blue), 4 for a CMYK or YCCK one (cyan, magenta, yellow, black, 0 = no ink:
// the inverted samples that Adobe's APP14 marker announces are turned back). The frame must have
// the size of the parameters; the memory of multi-scan files and the number of scans are capped
// as in the JPEG file format. Damaged data (libjpeg's corrupt-data and early-end warnings) is a
// failure unless JO_AcceptDamagedData is set.

// Option bits of IJpegParams slot 3.
enum TJpegOption : uint32_t {
    // Deliver Adobe CMYK as it is stored (inverted: 0 = full ink).
    JO_KeepAdobeInversion = 1u << 0,
    // Deliver what libjpeg makes of damaged data (it fills in the missing part) without failing.
    JO_AcceptDamagedData = 1u << 1,
};

class VTRL_API IJpegParams : public virtual Vtrl::IObject {
public:
    // 0, 1: The inverse DCT: 0 accurate integer (libjpeg's default), 1 fast integer, 2 floating
    // point; others the internal error. Default 0.
    virtual int32_t GetDctMethod() const = 0;
    virtual void SetDctMethod(int32_t method) = 0;
    // 2, 3: TJpegOption bits; unknown bits are the internal error. Default 0 (what the streams
    // toolkit passes).
    virtual uint32_t GetOptions() const = 0;
    virtual void SetOptions(uint32_t options) = 0;
    // 4, 5: The width the frame must have, 1..32512; 0 (the default) takes the frame's width. A
    // negative value is the internal error.
    virtual int32_t GetWidth() const = 0;
    virtual void SetWidth(int32_t width) = 0;
    // 6, 7: The height the frame must have, as the width.
    virtual int32_t GetHeight() const = 0;
    virtual void SetHeight(int32_t height) = 0;
    // 8, 9: The most components a pixel may have, 1..4 (others the internal error): a JPEG with
    // more is a failure. Default 4 (what the streams toolkit passes: any JPEG).
    virtual int32_t GetMaxComponents() const = 0;
    virtual void SetMaxComponents(int32_t components) = 0;
};

class VTRL_API IJpegServices : public virtual Vtrl::IObject {
public:
    // 0: libjpeg's version number (JPEG_LIB_VERSION, such as 62) that the module was built with.
    virtual int32_t GetLibraryVersion() const = 0;
    // 1: A new decoder; both are required.
    virtual Vtrl::CPtr<IJpegDecoder> CreateDecoder(const Vtrl::CPtr<IJpegParams>& params,
                                                   const Vtrl::CPtr<IProcessingCallback>& callback) = 0;
};

} // namespace Image
