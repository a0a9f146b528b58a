// Test support: crop classifier models built in code and a shared-files folder that holds them, so
// that the crop engine runs end to end without trained models. Tests, benchmarks and the example
// host's test share it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "Vtrl/unicodestring.h"
#include "sharedpatterns.h"

namespace TestSupport {

// The crop feature set's "Color Diff Feature Green <side>": the inside-minus-outside green
// difference of side k is feature 44 + 9 k.
inline constexpr int32_t CropGreenDifferenceFeature = 44;
inline constexpr int32_t CropFeaturesPerSide = 9;

// One stump per side: +2 when the green inside the page exceeds the green outside by more than
// `margin` (light paper on a dark desk), else -2. A quadrangle on the page's four edges scores
// about 1, one with a side on the desk or inside the page at most about 0.5.
inline Vtrl::CPtr<Nvrx::CGradientBoostModel> MakeCropEdgeContrastModel(float margin = 100.0f)
{
    const Vtrl::CPtr<Nvrx::CGradientBoostModel> model(new Nvrx::CGradientBoostModel());
    for (int32_t side = 0; side < 4; ++side) {
        Nvrx::CGradientBoostNode root;
        root.Feature = CropGreenDifferenceFeature + CropFeaturesPerSide * side;
        root.Threshold = margin;
        root.Left = 1;
        root.Right = 2;
        Nvrx::CGradientBoostNode low;
        low.Value = -2.0f;
        Nvrx::CGradientBoostNode high;
        high.Value = 2.0f;
        model->AddTree({root, low, high});
    }
    return model;
}

// The three crop classifier files (photo, scan, generic) of `model` in the folder `patterns`.
inline void WriteCropClassifierFiles(const Vtrl::CUnicodeString& patterns, const Nvrx::IModel& model)
{
    Vtrl::InitializeModules();
    for (const char16_t* name :
         {u"CropClassifierPhoto.model", u"CropClassifierScan.model", u"CropClassifierGeneric.model"}) {
        // Create, truncate, write.
        Vtrl::CFile file(Vtrl::FileSystem::Merge(patterns, name), 0x1043);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.WriteObject(&model);
        archive.Close();
        file.Close();
    }
}

// A temporary shared-files root whose "Image.Patterns" holds the crop classifier files, pointed
// to by VENTREL_SHARED_FILES for the object's life. `release` drops the patterns manager's cached
// models (called on entry and on exit) so that the folder is read afresh.
class CScopedCropPatterns {
public:
    CScopedCropPatterns(const Nvrx::IModel& model, void (*release)()) : m_release(release), m_folder("crop-models")
    {
        WriteCropClassifierFiles(m_folder.Patterns(), model);
        m_release();
    }
    ~CScopedCropPatterns() { m_release(); }
    CScopedCropPatterns(const CScopedCropPatterns&) = delete;
    CScopedCropPatterns& operator=(const CScopedCropPatterns&) = delete;
    const Vtrl::CUnicodeString& Patterns() const { return m_folder.Patterns(); }

private:
    void (*m_release)();
    CScopedPatternsFolder m_folder;
};

} // namespace TestSupport
