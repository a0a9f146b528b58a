// Image::CReadStreamWithJpegCodec: the decoded samples of a JPEG file, through a JPEG decoder of
// the codec services.
#pragma once

#include <cstdint>

#include "Image/codecs.h"
#include "Image/fileopener.h"
#include "Image/imagestreams.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"

namespace Image {

// Reads the rows a JPEG decoder gives (Image/codecservices.h: width x components bytes a row).
class CReadStreamWithJpegCodec final : public CReadImageStream {
public:
    // `opener` and `creator` required (the internal error otherwise). The opener's file is opened
    // here and owned by the stream for its whole life (the opener's file errors pass). Decoding
    // always starts at the file's first byte: `position` plays no part.
    CReadStreamWithJpegCodec(const Vtrl::CPtr<IBaseFileOpener>& opener, int64_t position,
                             const Vtrl::CPtr<IJpegDecoderCreator>& creator);
    ~CReadStreamWithJpegCodec() override;

    // A new decoder, begun on the file.
    void Reset() override;
    // Up to `size` bytes, fewer only where the image ends: one DecodeInto. 0 bytes make no
    // decoder; the first other Read makes and begins one.
    int32_t Read(void* buffer, int32_t size) override;
    // Reads and drops up to `size` bytes through a fixed buffer of the stream's; returns how many.
    int32_t Skip(int32_t size) override;
    // The file's name.
    Vtrl::CUnicodeString GetName() const override { return m_name; }

private:
    Vtrl::CPtrOwner<Vtrl::CBaseFile> m_file;
    Vtrl::CUnicodeString m_name;
    Vtrl::CPtr<IJpegDecoderCreator> m_creator;
    // Declared after the file: destroyed before it.
    Vtrl::CPtr<IJpegDecoder> m_decoder;
};

} // namespace Image
