// The fast-crop model and its archive.
#include "crop/fastcrop.model.h"

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Stores and loads the model as a version followed by the lines-finder, preprocessor and
// quadrangle-finder blocks, in the same order both ways. Loading reads into local blocks and
// checks values as they arrive, raising the bad-archive error for those out of range. The object's
// own blocks are assigned only after the last one has been read, so a load that stops early does
// not leave a mixture of old and new settings.
void Refuse(Vtrl::CArchive& archive)
{
    archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
}

void Require(Vtrl::CArchive& archive, bool condition)
{
    if (!condition) {
        Refuse(archive);
    }
}

// A classifier of the model: present, with the probability of class 1 that the searches read.
Vtrl::CPtr<Nvrx::IModel> ReadClassifier(Vtrl::CArchive& archive)
{
    Vtrl::CPtr<Nvrx::IModel> model;
    Vtrl::ReadObject(archive, model);
    // The null test comes first, so the class count is asked only of a model that was really read.
    Require(archive, !model.IsNull() && model->GetClassCount() >= 2);
    return model;
}

void StoreLinesFinder(Vtrl::CArchive& archive, const CFastCropLinesFinderParams& block)
{
    archive.SerializeVersion(CFastCropParams::LinesFinderVersion);
    archive << block.MaximaMode << block.LinesPerSide;
    // The count goes before the pairs because the loader sizes its loop by it. Each pair takes 8
    // bytes, the unit that ReadCount is given on loading.
    archive.WriteCount(static_cast<int32_t>(block.HoughSampleOffsets.size()));
    for (const CFastCropSampleOffset& offset : block.HoughSampleOffsets) {
        archive << offset.Dx << offset.Dy;
    }
    archive << block.ProfileBandHalfWidth;
    archive.WriteObject(block.LineClassifier.Get());
}

void LoadLinesFinder(Vtrl::CArchive& archive, CFastCropLinesFinderParams& block)
{
    archive.SerializeVersion(CFastCropParams::LinesFinderVersion);
    archive >> block.MaximaMode >> block.LinesPerSide;
    // Values are checked right after they are read, before anything further is built from the
    // block. At least one line per side is required, as the bounded heaps of mode 1 need room for
    // one entry.
    Require(archive, block.MaximaMode >= 0 && block.MaximaMode <= CFastCropParams::MaxMaximaMode);
    Require(archive, block.LinesPerSide >= 1 && block.LinesPerSide <= CFastCropParams::MaxLinesPerSide);
    // The count is checked against the bytes left when the length is known; otherwise only
    // the pairs actually read take room.
    const int32_t count = archive.ReadCount(2 * sizeof(int32_t));
    if (archive.GetRemaining() >= 0) {
        block.HoughSampleOffsets.reserve(static_cast<size_t>(count));
    }
    for (int32_t i = 0; i < count; ++i) {
        CFastCropSampleOffset offset;
        archive >> offset.Dx >> offset.Dy;
        block.HoughSampleOffsets.push_back(offset);
    }
    archive >> block.ProfileBandHalfWidth;
    Require(archive,
            block.ProfileBandHalfWidth >= 0 && block.ProfileBandHalfWidth <= CFastCropParams::MaxBandHalfWidth);
    block.LineClassifier = ReadClassifier(archive);
}

void SerializePreprocessor(Vtrl::CArchive& archive, CFastCropPreprocessorParams& block)
{
    archive.SerializeVersion(CFastCropParams::PreprocessorVersion);
    // One table drives both directions, so storing and loading cannot get out of step. Its order
    // is the archive's layout: moving or inserting an entry changes the format and needs a new
    // block version.
    int32_t* const fields[] = {&block.ColorContrastFactor, &block.PlaneSizeExponent, &block.MedianRadius,
                               &block.MedianPasses,        &block.EdgeThreshold,     &block.NeighbourSupport,
                               &block.EdgeWeightOffset};
    for (int32_t* field : fields) {
        if (archive.IsStoring()) {
            archive << *field;
        } else {
            archive >> *field;
        }
    }
    // The range checks below apply to loaded values only; storing writes the fields as they are.
    if (archive.IsStoring()) {
        return;
    }
    const int32_t k = block.PlaneSizeExponent;
    // The exponent has to be bounded before it is used as a shift count in the median check.
    Require(archive, k >= CFastCropParams::MinPlaneSizeExponent && k <= CFastCropParams::MaxPlaneSizeExponent);
    Require(archive, block.MedianPasses >= 0 && block.MedianPasses <= CFastCropParams::MaxMedianPasses);
    if (block.MedianPasses > 0) {
        // The radius must be smaller than the plane's side of 2 to the power k: with k = 8, from 1
        // to 255. Without median passes the radius has no effect, so any value is accepted.
        Require(archive, block.MedianRadius >= 1 && block.MedianRadius < (int32_t{1} << k));
    }
    Require(archive, block.EdgeThreshold >= 0 && block.EdgeThreshold <= CFastCropParams::MaxEdgeThreshold);
    Require(archive, block.EdgeWeightOffset >= CFastCropParams::MinEdgeWeightOffset &&
                         block.EdgeWeightOffset <= CFastCropParams::MaxEdgeWeightOffset);
}

void SerializeQuadrangleFinder(Vtrl::CArchive& archive, CFastCropQuadrangleFinderParams& block)
{
    const int version = archive.SerializeVersion(CFastCropParams::QuadrangleFinderVersion);
    if (archive.IsStoring()) {
        archive << block.CandidatesCount;
        archive.WriteObject(block.QuadrangleClassifier.Get());
    } else {
        archive >> block.CandidatesCount;
        Require(archive, block.CandidatesCount >= 0);
        block.QuadrangleClassifier = ReadClassifier(archive);
    }
    // No count is written for the ranges; the reader takes as many pairs as the block holds.
    // Changing their number changes the layout and would misread existing archives.
    for (CFastCropRange& range : block.Ranges) {
        if (archive.IsStoring()) {
            archive << range.Minimum << range.Maximum;
        } else {
            archive >> range.Minimum >> range.Maximum;
        }
    }
    // The minimum score closes the block from version 1 on. For an older block nothing is read
    // here, and the value that the caller placed in the block remains.
    if (version >= 1) {
        if (archive.IsStoring()) {
            archive << block.MinimumScore;
        } else {
            archive >> block.MinimumScore;
        }
    }
}

} // namespace

void CFastCropParams::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.SerializeVersion(ArchiveVersion);
        StoreLinesFinder(archive, LinesFinder);
        SerializePreprocessor(archive, Preprocessor);
        SerializeQuadrangleFinder(archive, QuadrangleFinder);
        return;
    }
    archive.SerializeVersion(ArchiveVersion);
    CFastCropLinesFinderParams lines;
    LoadLinesFinder(archive, lines);
    CFastCropPreprocessorParams preprocessor;
    SerializePreprocessor(archive, preprocessor);
    // A version-0 block keeps the minimum score the object had.
    CFastCropQuadrangleFinderParams quadrangles;
    // This has to be set before the block is read, since a version-1 block then overwrites it. An
    // object with minimum score 0.5 still has 0.5 after loading a version-0 block, not the
    // default.
    quadrangles.MinimumScore = QuadrangleFinder.MinimumScore;
    SerializeQuadrangleFinder(archive, quadrangles);
    // The blocks are assigned in place and keep their addresses, so a lines finder already bound
    // to this model sees the new settings.
    LinesFinder = std::move(lines);
    Preprocessor = preprocessor;
    QuadrangleFinder = std::move(quadrangles);
}

} // namespace Image
