// The JPEG decoder of the codec services, and its parameters.
//
// libjpeg is reached through the JPEG format's wall (jpeg/jpegcodec.h: no jump or exception ever
// crosses a libjpeg frame, and the same memory and scan caps); the failures it raises as our
// errors are caught here, outside libjpeg, and handed to the processing callback.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/codecservices.h"
#include "Vtrl/object.h"
#include "jpegcodec.h"

namespace JpegDecoding {

class CJpegParams final : public Image::IJpegParams {
public:
    int32_t GetDctMethod() const override { return m_dctMethod; }
    void SetDctMethod(int32_t method) override;
    uint32_t GetOptions() const override { return m_options; }
    void SetOptions(uint32_t options) override;
    int32_t GetWidth() const override { return m_width; }
    void SetWidth(int32_t width) override;
    int32_t GetHeight() const override { return m_height; }
    void SetHeight(int32_t height) override;
    int32_t GetMaxComponents() const override { return m_maxComponents; }
    void SetMaxComponents(int32_t components) override;

private:
    int32_t m_dctMethod = 0;
    uint32_t m_options = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_maxComponents = 4;
};

class CJpegDecoder final : public Image::IJpegDecoder {
public:
    CJpegDecoder(const Vtrl::CPtr<Image::IJpegParams>& params, const Vtrl::CPtr<Image::IProcessingCallback>& callback);
    ~CJpegDecoder() override;

    void BeginDecoding(Vtrl::CBaseFile* file, int64_t position) override;
    void DecodeInto(Image::ICodecBuffer& output) override;

private:
    // Drops the decompression and reports `message` through the callback; decoding gives nothing
    // more.
    void Fail(const Vtrl::CUnicodeString& message);
    // Decodes `count` rows into `rows`; false after a failure was reported.
    bool ReadRows(uint8_t* first, int32_t count);

    Vtrl::CPtr<Image::IProcessingCallback> m_callback;
    int32_t m_dctMethod;
    uint32_t m_options;
    int32_t m_width;
    int32_t m_height;
    int32_t m_maxComponents;

    std::unique_ptr<Jpeg::CJpegReader> m_reader;
    bool m_begun = false;
    bool m_failed = false;
    bool m_invert = false;
    int32_t m_rowBytes = 0;
    int32_t m_rowsLeft = 0;
    int32_t m_warnings = 0;
    // A row decoded for an output that had room for part of it only.
    std::vector<uint8_t> m_carry;
    size_t m_carryOffset = 0;
};

class CJpegServices final : public Image::IJpegServices {
public:
    int32_t GetLibraryVersion() const override;
    Vtrl::CPtr<Image::IJpegDecoder> CreateDecoder(const Vtrl::CPtr<Image::IJpegParams>& params,
                                                  const Vtrl::CPtr<Image::IProcessingCallback>& callback) override;
};

} // namespace JpegDecoding
