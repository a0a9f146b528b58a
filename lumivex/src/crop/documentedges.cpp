// The document-edge records: parameters, their presets and the result, with their archives.
#include "crop/documentedges.h"

#include "Vtrl/errors.h"

namespace Image {

namespace {

// NewParams creates its objects through this registered name, so the name here and the one it
// passes must stay the same.
const Vtrl::CClassRegistration<CDetectDocumentEdgesParams, IDetectDocumentEdgesParams>
    g_paramsRegistration(DetectDocumentEdgesParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CDetectDocumentEdgesParamsCreator, IDetectDocumentEdgesParamsCreator>
    g_creatorRegistration(DetectDocumentEdgesParamsCreatorName);
const Vtrl::CClassRegistration<CDetectDocumentEdgesResult, IDetectDocumentEdgesResult>
    g_resultRegistration(DetectDocumentEdgesResultName, Vtrl::CF_Archive);

constexpr int32_t MinLevel = -5;
constexpr int32_t MaxLevel = 5;
// 5 - (-5) + 1 = 11 entries. Level -5 is at index 0, level 0 at index 5 and level 5 at index 10. A
// preset row with fewer values would still compile and be padded with zeros.
constexpr int32_t LevelCount = MaxLevel - MinLevel + 1;
using CLevelTable = std::array<int32_t, LevelCount>;

// Presets by mode (0, 1) and level (-5 .. 5).
constexpr CLevelTable Parameter1Presets[2] = {{52, 49, 46, 43, 40, 37, 35, 33, 31, 29, 27},
                                              {52, 47, 42, 38, 34, 30, 28, 26, 24, 22, 20}};
// The row for mode 1 equals that of Parameter1Presets, so the two parameters differ only in mode
// 0, for example 37 and 31 at level 0.
constexpr CLevelTable Parameter2Presets[2] = {{52, 47, 43, 39, 35, 31, 29, 27, 25, 23, 21},
                                              {52, 47, 42, 38, 34, 30, 28, 26, 24, 22, 20}};
// Depends on the mode alone, whereas the two tables below depend on the level alone.
constexpr int32_t Parameter3Presets[2] = {256, 300};
constexpr CLevelTable Parameter5Presets = {60, 60, 59, 56, 53, 50, 45, 40, 35, 30, 25};
constexpr CLevelTable Parameter4Presets = {30, 30, 30, 30, 35, 40, 45, 50, 55, 60, 65};

// The archived size of one point, x and y together. It lets ReadCount check a count against the
// bytes left, so it must change if WritePoints does.
constexpr int64_t PointBytes = 8;

Vtrl::CPtr<IDetectDocumentEdgesParams> NewParams()
{
    return Vtrl::CreateObject<IDetectDocumentEdgesParams>(DetectDocumentEdgesParamsName);
}

// Runs before the callers cast the index to size_t, where a negative value would become a huge
// one.
void CheckIndex(int32_t index)
{
    Vtrl::CheckInternal(index >= 0 && index < CDetectDocumentEdgesResult::Sides);
}

// Shared by the corners and the point list: a count, then x and y of each point. With a count of 0
// the pointer is not dereferenced.
void WritePoints(Vtrl::CArchive& archive, const Vtrl::CPoint* points, int32_t count)
{
    archive.WriteCount(count);
    for (int32_t i = 0; i < count; ++i) {
        archive << points[i].x << points[i].y;
    }
}

// Reads x before y, the order WritePoints uses.
Vtrl::CPoint ReadPoint(Vtrl::CArchive& archive)
{
    Vtrl::CPoint point;
    archive >> point.x >> point.y;
    return point;
}

// A count that must be exactly four items.
void ReadFourCount(Vtrl::CArchive& archive, int64_t itemBytes)
{
    if (archive.ReadCount(itemBytes) != CDetectDocumentEdgesResult::Sides) {
        Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, archive.UnicodeName());
    }
}

} // namespace

// --- Parameters ----------------------------------------------------------------------------------

void CDetectDocumentEdgesParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        // The mode is stored as one boolean byte: any other mode would write an archive that no
        // reader accepts.
        Vtrl::CheckInternal(m_mode == 0 || m_mode == 1);
        // Four of the parameters are written; m_parameters[2] is not, so loading leaves the
        // object's own value there. The reading branch has to follow this exact order.
        archive << (m_mode != 0) << m_parameters[0] << m_parameters[1] << m_parameters[3] << m_parameters[4];
        return;
    }
    // Everything is read into locals first, so a read that throws part way leaves the object's
    // mode and parameters as they were.
    bool mode = false;
    std::array<int32_t, 4> stored{};
    Vtrl::ReadBool(archive, mode);
    archive >> stored[0] >> stored[1] >> stored[2] >> stored[3];
    m_mode = mode ? 1 : 0;
    m_parameters[0] = stored[0];
    m_parameters[1] = stored[1];
    // From here the archive position and the index part: the third stored value belongs to
    // m_parameters[3] and the fourth to m_parameters[4], because index 2 is skipped.
    m_parameters[3] = stored[2];
    m_parameters[4] = stored[3];
}

// Both arguments are checked before they index the tables. Mode 0 at level 0 gives index 5, hence
// parameter 1 = 37, parameter 2 = 31, parameter 3 = 256, parameter 4 = 40 and parameter 5 = 50.
Vtrl::CPtr<IDetectDocumentEdgesParams> CDetectDocumentEdgesParamsCreator::Create(int32_t mode, int32_t level)
{
    Vtrl::CheckInternal(level >= MinLevel && level <= MaxLevel);
    Vtrl::CheckInternal(mode == 0 || mode == 1);
    const size_t at = static_cast<size_t>(level - MinLevel);
    const Vtrl::CPtr<IDetectDocumentEdgesParams> params = NewParams();
    params->SetMode(mode);
    params->SetParameter1(Parameter1Presets[mode][at]);
    params->SetParameter2(Parameter2Presets[mode][at]);
    params->SetParameter3(Parameter3Presets[mode]);
    params->SetParameter5(Parameter5Presets[at]);
    params->SetParameter4(Parameter4Presets[at]);
    return params;
}

// A set of its own that no call of Create yields: 28 is the mode 1 value of level 1, 25 is the
// parameter 5 value of level 5, and 100 lies above the largest parameter 4 preset, 65.
Vtrl::CPtr<IDetectDocumentEdgesParams> CDetectDocumentEdgesParamsCreator::CreateDefault()
{
    const Vtrl::CPtr<IDetectDocumentEdgesParams> params = NewParams();
    params->SetMode(1);
    params->SetParameter1(28);
    params->SetParameter2(28);
    params->SetParameter5(25);
    params->SetParameter4(100);
    params->SetParameter3(300);
    return params;
}

// --- Result --------------------------------------------------------------------------------------

bool CDetectDocumentEdgesResult::AreAllSidesDefault() const
{
    return m_sideDefault[0] && m_sideDefault[1] && m_sideDefault[2] && m_sideDefault[3];
}

bool CDetectDocumentEdgesResult::IsSideDefault(int32_t index) const
{
    CheckIndex(index);
    return m_sideDefault[static_cast<size_t>(index)];
}

// Returns a reference into the result itself, so a later SetCorner or load shows through it; copy
// the point to keep its value.
const Vtrl::CPoint& CDetectDocumentEdgesResult::GetCorner(int32_t index) const
{
    CheckIndex(index);
    return m_corners[static_cast<size_t>(index)];
}

void CDetectDocumentEdgesResult::SetSideDefault(int32_t index, bool isDefault)
{
    CheckIndex(index);
    m_sideDefault[static_cast<size_t>(index)] = isDefault;
}

void CDetectDocumentEdgesResult::SetCorner(int32_t index, Vtrl::CPoint point)
{
    CheckIndex(index);
    m_corners[static_cast<size_t>(index)] = point;
}

// The new list is completed before it replaces the old one, so a failure while copying leaves the
// previous points in place.
void CDetectDocumentEdgesResult::SetPoints(const Vtrl::CArray<Vtrl::CPoint>& points)
{
    if (&points == &m_points) {
        return;
    }
    Vtrl::CArray<Vtrl::CPoint> copy;
    for (int i = 0; i < points.GetSize(); ++i) {
        copy.Add(points[i]);
    }
    m_points = std::move(copy);
}

void CDetectDocumentEdgesResult::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        WritePoints(archive, m_corners.data(), Sides);
        // The flags are written one by one, so their count is written by hand; the reader demands
        // it through ReadFourCount.
        archive.WriteCount(Sides);
        for (const bool flag : m_sideDefault) {
            archive << flag;
        }
        archive.WriteSmallValue(m_extraValue);
        WritePoints(archive, m_points.GetPtr(), m_points.GetSize());
        archive << m_rect.left << m_rect.top << m_rect.right << m_rect.bottom;
        return;
    }
    // Loading fills only locals until the last field has been read. The order has to mirror the
    // storing branch: corners, flags, extra value, points, rectangle.
    std::array<Vtrl::CPoint, Sides> corners{};
    std::array<bool, Sides> sides{};
    ReadFourCount(archive, PointBytes);
    for (Vtrl::CPoint& corner : corners) {
        corner = ReadPoint(archive);
    }
    // The 1 is the archived size of a flag in bytes, used to check the count against what remains.
    ReadFourCount(archive, 1);
    for (bool& flag : sides) {
        Vtrl::ReadBool(archive, flag);
    }
    const int32_t extraValue = archive.ReadSmallValue();
    // Checked against the bytes that remain before anything is allocated.
    const int32_t pointCount = archive.ReadCount(PointBytes);
    Vtrl::CArray<Vtrl::CPoint> points;
    for (int32_t i = 0; i < pointCount; ++i) {
        points.Add(ReadPoint(archive));
    }
    Vtrl::CRect rect;
    archive >> rect.left >> rect.top >> rect.right >> rect.bottom;
    // The members are replaced only from here on, after every read has succeeded, so a refused
    // archive leaves the earlier result whole.
    m_corners = corners;
    m_sideDefault = sides;
    m_extraValue = extraValue;
    m_points = std::move(points);
    m_rect = rect;
}

} // namespace Image
