// Image::CSkewAngles: the skew search's result and its archive.
#include "skew/skewangles.h"

#include <utility>

#include "Vtrl/errors.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CSkewAngles, ISkewAngles, IBinaryAttributes> g_registration(SkewAnglesClassName,
                                                                                           Vtrl::CF_Archive);

constexpr int CurrentVersion = 1;

// The framework's rational form: numerator and denominator, int32 each.
constexpr int64_t RationalBytes = 8;

[[noreturn]] void RaiseBadArchiveVersion(const Vtrl::CArchive& archive)
{
    Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE_VERSION, archive.UnicodeName());
}

} // namespace

bool AreEqualFractions(const Vtrl::rational& a, const Vtrl::rational& b)
{
    return int64_t{a.Numerator()} * b.Denominator() == int64_t{b.Numerator()} * a.Denominator();
}

void CSkewAngles::GetSkewAngles(Vtrl::CArray<Vtrl::rational>& angles) const
{
    if (&angles == &m_angles) {
        return;
    }
    angles.SetSize(0);
    for (int i = 0; i < m_angles.GetSize(); ++i) {
        angles.Add(m_angles[i]);
    }
}

void CSkewAngles::SetAngles(const Vtrl::CArray<Vtrl::rational>& angles, const Vtrl::rational& mainAngle)
{
    Vtrl::CheckInternal(angles.GetSize() != 1 || AreEqualFractions(angles[0], mainAngle));
    if (&angles != &m_angles) {
        m_angles.SetSize(0);
        for (int i = 0; i < angles.GetSize(); ++i) {
            m_angles.Add(angles[i]);
        }
    }
    m_mainAngle = mainAngle;
}

bool CSkewAngles::HoldsOneAngleOtherThanTheMain() const
{
    return m_angles.GetSize() == 1 && !AreEqualFractions(m_angles[0], m_mainAngle);
}

bool CSkewAngles::HoldsAnglesWithoutRequest() const
{
    return (m_angles.GetSize() != 0 || !m_mainAngle.IsZero()) && (m_attributes & SkewRequestBits) == 0;
}

void CSkewAngles::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Vtrl::CheckInternal(!HoldsAnglesWithoutRequest());
        archive.SerializeVersion(CurrentVersion);
        archive << m_attributes << m_mainAngle;
        archive.WriteCount(m_angles.GetSize());
        for (int i = 0; i < m_angles.GetSize(); ++i) {
            archive << m_angles[i];
        }
        return;
    }
    // Everything is read and checked in a separate record and only then taken over, so that a
    // refused or cut-short archive leaves this object as it was.
    CSkewAngles loaded;
    const int version = archive.SerializeVersion(CurrentVersion);
    if (version >= 1) {
        archive >> loaded.m_attributes;
    }
    archive >> loaded.m_mainAngle;
    // The count is checked against the bytes that remain before anything is allocated.
    const int32_t count = archive.ReadCount(RationalBytes);
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::rational angle;
        archive >> angle;
        loaded.m_angles.Add(angle);
    }
    if (loaded.HoldsOneAngleOtherThanTheMain()) {
        RaiseBadArchiveVersion(archive);
    }
    if (version >= 1 && loaded.HoldsAnglesWithoutRequest()) {
        RaiseBadArchiveVersion(archive);
    }
    m_attributes = loaded.m_attributes;
    m_mainAngle = loaded.m_mainAngle;
    m_angles = std::move(loaded.m_angles);
}

} // namespace Image
