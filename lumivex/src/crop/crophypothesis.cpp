// Image::CCropHypothesis and Image::CCropParams: value holders and their archives.
#include "crop/crophypothesis.h"

#include "Vtrl/errors.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CCropHypothesis, ICropHypothesis> g_hypothesisRegistration(CropHypothesisName,
                                                                                          Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CCropParams, ICropParams> g_paramsRegistration(CropParamsName, Vtrl::CF_Archive);

void CheckIndex(int32_t index)
{
    // Serves corners and sides alike, as there are four of each. For IsSideDefault it also keeps
    // the shift count within 0 to 3.
    Vtrl::CheckInternal(index >= 0 && index < CCropHypothesis::Corners);
}

} // namespace

// --- Hypothesis ----------------------------------------------------------------------------------

void CCropHypothesis::GetCorner(int32_t index, Vtrl::CPoint& corner) const
{
    CheckIndex(index);
    corner = m_corners[index];
}

void CCropHypothesis::SetCorner(int32_t index, Vtrl::CPoint corner)
{
    CheckIndex(index);
    m_corners[index] = corner;
}

bool CCropHypothesis::IsSideDefault(int32_t index) const
{
    CheckIndex(index);
    // Bit k stands for side k: with bits 0x5 (binary 0101), sides 0 and 2 are default and sides 1
    // and 3 are not.
    return ((m_sideBits >> index) & 1) != 0;
}

void CCropHypothesis::Serialize(Vtrl::CArchive& archive)
{
    // The returned version is not needed, since both branches below know a single layout.
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        for (const Vtrl::CPoint& corner : m_corners) {
            archive << corner.x << corner.y;
        }
        archive << m_confidence << m_sideBits << m_aspectRatio;
        return;
    }
    // Everything is read into locals and copied to the members only after the last read, so a
    // failure halfway leaves the old hypothesis whole.
    std::array<Vtrl::CPoint, Corners> corners{};
    for (Vtrl::CPoint& corner : corners) {
        archive >> corner.x >> corner.y;
    }
    double confidence = 0;
    uint32_t sideBits = 0;
    double aspectRatio = 0;
    archive >> confidence >> sideBits >> aspectRatio;
    m_corners = corners;
    m_confidence = confidence;
    m_sideBits = sideBits;
    m_aspectRatio = aspectRatio;
}

// --- Parameters ----------------------------------------------------------------------------------

void CCropParams::Serialize(Vtrl::CArchive& archive)
{
    // Storing has no version branches and writes the current layout; when loading, the returned
    // version selects which fields to expect.
    const int version = archive.SerializeVersion(ArchiveVersion);
    if (archive.IsStoring()) {
        archive << m_hypothesesCount;
        archive.WriteObject(m_converter.Get());
        archive << m_outsideHigherFilter << m_contrastFilter;
        archive.WriteSmallValue(m_outputMode);
        archive.WriteSmallValue(m_reservedMode);
        archive << m_aspectRatio;
        archive.WriteSmallValue(m_classifierModel);
        archive << m_useLaunchCriteria;
        return;
    }
    // A scratch object takes the reads for the same reason as the locals in the hypothesis load:
    // the members change only once the archive has been read to the end.
    CCropParams loaded;
    archive >> loaded.m_hypothesesCount;
    Vtrl::ReadObject(archive, loaded.m_converter);
    archive >> loaded.m_outsideHigherFilter >> loaded.m_contrastFilter;
    if (version == 0) {
        bool wholeRectangle = false;
        archive >> wholeRectangle;
        loaded.m_outputMode = wholeRectangle ? 2 : 0;
    } else {
        loaded.m_outputMode = archive.ReadSmallValue();
    }
    loaded.m_reservedMode = archive.ReadSmallValue();
    archive >> loaded.m_aspectRatio;
    loaded.m_classifierModel = archive.ReadSmallValue();
    // The byte has to be consumed even though its value is unused, or the next read would start
    // one byte early. After the classifier model, version 2 holds only this byte, version 3 this
    // byte and then the launch flag, version 4 only the flag, and versions 0 and 1 neither.
    if (version == 2 || version == 3) {
        bool dropped = false;
        archive >> dropped;
    }
    loaded.m_useLaunchCriteria = false;
    if (version >= 3) {
        archive >> loaded.m_useLaunchCriteria;
    }
    m_hypothesesCount = loaded.m_hypothesesCount;
    // The scratch object is about to be destroyed, so its converter pointer is moved instead of
    // copied.
    m_converter = std::move(loaded.m_converter);
    m_outsideHigherFilter = loaded.m_outsideHigherFilter;
    m_contrastFilter = loaded.m_contrastFilter;
    m_outputMode = loaded.m_outputMode;
    m_reservedMode = loaded.m_reservedMode;
    m_aspectRatio = loaded.m_aspectRatio;
    m_classifierModel = loaded.m_classifierModel;
    m_useLaunchCriteria = loaded.m_useLaunchCriteria;
}

} // namespace Image
