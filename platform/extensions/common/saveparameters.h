// Image::IImageSaveParameters of the format modules: one plain record with the checks of the interface.
#pragma once

#include <cstdint>

#include "Image/imagefilewriter.h"
#include "Vtrl/object.h"

namespace Formats {

// The save parameters every format module hands out (IImageFileFormat::CreateSaveParameters). Values
// outside the ranges of the interface are the internal error and leave the object unchanged.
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

// The parameters a writer works with: `parameters` itself, or new defaults when it is null.
Vtrl::CPtr<Image::IImageSaveParameters> ParametersOrDefaults(const Vtrl::CPtr<Image::IImageSaveParameters>& parameters);

} // namespace Formats
