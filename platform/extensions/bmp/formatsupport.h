// What a format module needs of the library besides its own format: the image services, metadata,
// save parameters, file-name tests and the band size of its line fetchers.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Image/fileopener.h"
#include "Image/imagefilewriter.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "Image/metadata.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace FormatSupport {

// The library's image services ("Image.ImageServices"); the internal error when the library is
// not loaded.
Vtrl::CPtr<Image::IImageServices> ImageServices();

// A new metadata root ("Image.RootMetadata") holding "img/sourceFileFormat" = `formatId`.
Vtrl::CPtr<Image::IMetadata> NewFormatMetadata(int32_t formatId);
// A new root holding a deep copy of `source`.
Vtrl::CPtr<Image::IMetadata> CopyMetadata(const Vtrl::CPtr<Image::IMetadata>& source);
// Stores one integer entry of `type` (an integer kind) at `path`.
void SetIntegerEntry(Image::IMetadata& metadata, const Vtrl::CUnicodeString& path, int64_t value, int32_t type);

// Whether the extension of `fileName` (leading dots aside, any letter case) is one of `extensions`.
bool HasExtension(const Vtrl::CUnicodeString& fileName, std::initializer_list<const char16_t*> extensions);

// Lines per fetch of a fetcher of that colour type and width: about 260000 bytes of lines, at least 1.
int32_t FetchBandHeight(Image::TImageColorType colorType, int32_t width);

// Save parameters with the documented defaults and checks.
class CSaveParameters final : public Image::IImageSaveParameters {
public:
    bool GetAppend() const override { return m_append; }
    void SetAppend(bool append) override { m_append = append; }
    int32_t GetCompression() const override { return m_compression; }
    void SetCompression(int32_t compression) override;
    int32_t GetQuality() const override { return m_quality; }
    void SetQuality(int32_t quality) override;
    int32_t GetCompressionLevel() const override { return m_level; }
    void SetCompressionLevel(int32_t level) override;
    bool GetPredictor() const override { return m_predictor; }
    void SetPredictor(bool predictor) override { m_predictor = predictor; }

private:
    bool m_append = false;
    int32_t m_compression = Image::IC_Default;
    int32_t m_quality = 75;
    int32_t m_level = 6;
    bool m_predictor = false;
};

} // namespace FormatSupport
