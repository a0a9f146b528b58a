// Test support: the fast crop's code-built model the tests and the benchmark share, and its archive
// written field by field in the stored format (with a chosen quadrangle-block version).
#pragma once

#include <cstdint>
#include <vector>

#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "crop/fastcrop.model.h"

namespace FastCropTesting {

// p(1) = logistic(bias + w . x).
inline Vtrl::CPtr<Nvrx::IModel> Logistic(double bias, const std::vector<float>& weights)
{
    const Vtrl::CPtr<Nvrx::CLinearModel> model(new Nvrx::CLinearModel());
    model->SetBias(bias);
    Nvrx::CFloatVector w(static_cast<int>(weights.size()));
    for (size_t i = 0; i < weights.size(); ++i) {
        w.SetAt(static_cast<int>(i), weights[i]);
    }
    model->SetWeights(w);
    return Vtrl::CPtr<Nvrx::IModel>(model.Get());
}

inline Vtrl::CPtr<Nvrx::IModel> Constant(double classOne)
{
    const Vtrl::CPtr<Nvrx::CConstantModel> model(new Nvrx::CConstantModel());
    model->SetProbabilities({1 - classOne, classOne});
    return Vtrl::CPtr<Nvrx::IModel>(model.Get());
}

// A model that finds documents: map side 2^k, mode 1, five lines per side, the 3 x 3 offset
// grid, band 2. Lines score by the Hough value at their maximum; quadrangles by their lines'
// scores and the support along their sides, against the support beyond their ends.
inline Vtrl::CPtr<Image::CFastCropParams> MakeModel(int32_t k = 8)
{
    const Vtrl::CPtr<Image::CFastCropParams> model(new Image::CFastCropParams());
    Image::CFastCropPreprocessorParams& pre = model->Preprocessor;
    pre.ColorContrastFactor = 150;
    pre.PlaneSizeExponent = k;
    pre.MedianRadius = 1;
    pre.MedianPasses = 2;
    pre.EdgeThreshold = 4;
    pre.NeighbourSupport = 8;
    pre.EdgeWeightOffset = 128;
    Image::CFastCropLinesFinderParams& lines = model->LinesFinder;
    lines.MaximaMode = 1;
    lines.LinesPerSide = 5;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            lines.HoughSampleOffsets.push_back({dx, dy});
        }
    }
    lines.ProfileBandHalfWidth = 2;
    lines.LineClassifier = Logistic(-3.0, {0, 0, 0, 0, 12.0f, 0, 0, 0, 0, 0, 0, 0});
    Image::CFastCropQuadrangleFinderParams& quadrangles = model->QuadrangleFinder;
    quadrangles.CandidatesCount = 200;
    quadrangles.QuadrangleClassifier =
        Logistic(-2.0, {1.0f, -1.0f, 2.0f, 0, 1.0f, -1.0f, 2.0f, 0, 1.0f, -1.0f, 2.0f, 0, 1.0f, -1.0f, 2.0f, 0});
    const double side = static_cast<double>(int32_t{1} << k);
    quadrangles.Ranges[Image::FCR_Area] = {0.1 * side * side, 4.0 * side * side};
    quadrangles.Ranges[Image::FCR_SideLength] = {0.2 * side, 3.0 * side};
    quadrangles.Ranges[Image::FCR_TurningAngle] = {0.9, 2.2};
    quadrangles.Ranges[Image::FCR_SideRatio] = {0.4, 2.5};
    quadrangles.MinimumScore = 0.05;
    return model;
}

inline std::vector<uint8_t> StoreModel(Image::CFastCropParams& model)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    model.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The stored format written field by field: the versions, then every field in order.
struct CModelArchiveForm {
    int32_t Version = 0;
    int32_t LinesVersion = 0;
    int32_t PreprocessorVersion = 0;
    int32_t QuadranglesVersion = 1;
    // Written as the offsets count in place of the real one when set.
    bool OverrideCount = false;
    int32_t Count = 0;
};
inline std::vector<uint8_t> WriteModelForm(const Image::CFastCropParams& model, const CModelArchiveForm& form)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.SerializeVersion(form.Version);
    archive.SerializeVersion(form.LinesVersion);
    archive << model.LinesFinder.MaximaMode << model.LinesFinder.LinesPerSide;
    archive << (form.OverrideCount ? form.Count : static_cast<int32_t>(model.LinesFinder.HoughSampleOffsets.size()));
    for (const Image::CFastCropSampleOffset& offset : model.LinesFinder.HoughSampleOffsets) {
        archive << offset.Dx << offset.Dy;
    }
    archive << model.LinesFinder.ProfileBandHalfWidth;
    archive.WriteObject(model.LinesFinder.LineClassifier.Get());
    archive.SerializeVersion(form.PreprocessorVersion);
    const Image::CFastCropPreprocessorParams& p = model.Preprocessor;
    archive << p.ColorContrastFactor << p.PlaneSizeExponent << p.MedianRadius << p.MedianPasses << p.EdgeThreshold
            << p.NeighbourSupport << p.EdgeWeightOffset;
    archive.SerializeVersion(form.QuadranglesVersion);
    archive << model.QuadrangleFinder.CandidatesCount;
    archive.WriteObject(model.QuadrangleFinder.QuadrangleClassifier.Get());
    for (const Image::CFastCropRange& range : model.QuadrangleFinder.Ranges) {
        archive << range.Minimum << range.Maximum;
    }
    if (form.QuadranglesVersion >= 1) {
        archive << model.QuadrangleFinder.MinimumScore;
    }
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

inline void LoadModel(Image::CFastCropParams& model, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    model.Serialize(archive);
}

} // namespace FastCropTesting
