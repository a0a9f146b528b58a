// Raw and central moments of a set of integer points.
#include "algorithms/flatsignaldescriptors.h"

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Accumulates sums of coordinate products over points and turns them into central moments.
// Construction widens the requested flags to cover what they depend on, and the later steps test
// that widened word. Points enter integer partial sums, which move into double totals at every
// eighth point and again when moments are requested, so moments are computed from the totals alone
// and more points may follow.
int32_t CloseFlags(int32_t flags)
{
    Vtrl::CheckInternal((flags & ~0x1) != 0);
    // Dependencies are resolved from the high bits down, because a step can set a bit that a later
    // one tests: 0x100 becomes 0x130, then 0x13E.
    if ((flags & 0xFF00) != 0) {
        flags |= CFlatSignalDescriptors::CentralSecond | CFlatSignalDescriptors::CentralThird;
    }
    if ((flags & 0x80) != 0) {
        flags |= CFlatSignalDescriptors::CentralThird;
    }
    if ((flags & 0x40) != 0 && (flags & CFlatSignalDescriptors::CentralSecond) == 0) {
        flags |= CFlatSignalDescriptors::CentralThird;
    }
    if ((flags & CFlatSignalDescriptors::CentralThird) != 0) {
        flags |= CFlatSignalDescriptors::FirstOrder | CFlatSignalDescriptors::SecondOrder |
                 CFlatSignalDescriptors::ThirdOrder;
    }
    if ((flags & CFlatSignalDescriptors::CentralSecond) != 0) {
        flags |= CFlatSignalDescriptors::FirstOrder | CFlatSignalDescriptors::SecondOrder;
    }
    return flags;
}

} // namespace

CFlatSignalDescriptors::CFlatSignalDescriptors(int32_t flags) : m_flags(CloseFlags(flags)) {}

void CFlatSignalDescriptors::RefuseCoordinate()
{
    Vtrl::InternalError();
}

// Zeroing each partial sum once it is added makes a repeated call add nothing. The point counter
// stays as it is, so an early call never lets more than eight points gather.
void CFlatSignalDescriptors::Flush()
{
    m_total.N += static_cast<double>(m_partial.Count);
    m_partial.Count = 0;
    if ((m_flags & FirstOrder) != 0) {
        m_total.X += static_cast<double>(m_partial.X);
        m_total.Y += static_cast<double>(m_partial.Y);
        m_partial.X = 0;
        m_partial.Y = 0;
    }
    if ((m_flags & SecondOrder) != 0) {
        m_total.Xx += static_cast<double>(m_partial.Xx);
        m_total.Xy += static_cast<double>(m_partial.Xy);
        m_total.Yy += static_cast<double>(m_partial.Yy);
        m_partial.Xx = 0;
        m_partial.Xy = 0;
        m_partial.Yy = 0;
        if ((m_flags & ThirdOrder) != 0) {
            m_total.Xxx += static_cast<double>(m_partial.Xxx);
            m_total.Xxy += static_cast<double>(m_partial.Xxy);
            m_total.Xyy += static_cast<double>(m_partial.Xyy);
            m_total.Yyy += static_cast<double>(m_partial.Yyy);
            m_partial.Xxx = 0;
            m_partial.Xxy = 0;
            m_partial.Xyy = 0;
            m_partial.Yyy = 0;
        }
    }
}

void CFlatSignalDescriptors::GetCentralMoments(CCentralMoments& out)
{
    Flush();
    Vtrl::CheckInternal((m_flags & (CentralSecond | CentralThird)) != 0);
    out = CCentralMoments{};
    // Leaves the zeroed result in place before anything is divided by N.
    if (m_pointCounter == 0 || m_total.N == 0.0) {
        return;
    }
    Vtrl::CheckInternal((m_flags & FirstOrder) != 0 && (m_flags & SecondOrder) != 0);
    const CTotals& s = m_total;
    // Expanded forms of the central sums, evaluated in this order.
    const double b = -1.0 / s.N;
    // The sum of squares less X * X / N: x values 1 and 3 give b = -0.5 and 4 * -0.5 * 4 + 10 = 2.
    out.Mxx = s.X * b * s.X + s.Xx;
    out.Myy = s.Y * b * s.Y + s.Yy;
    out.Mxy = s.Y * (s.X * b) + s.Xy;
    if ((m_flags & CentralThird) != 0) {
        Vtrl::CheckInternal((m_flags & ThirdOrder) != 0);
        const double c = 2.0 / (s.N * s.N);
        const double ex = s.X * c * s.X;
        const double ey = s.Y * c * s.Y;
        out.Mxxy = s.X * (2.0 * b) * s.Xy + s.Xxy + s.Y * b * s.Xx + ex * s.Y;
        out.Mxyy = s.Y * (2.0 * b) * s.Xy + s.Xyy + s.X * b * s.Yy + ey * s.X;
        // For x values 0, 0 and 3 this is -27 + 27 + 6 = 6, matching -1 - 1 + 8 about their mean
        // 1.
        out.Mxxx = s.X * (3.0 * b) * s.Xx + s.Xxx + ex * s.X;
        out.Myyy = s.Y * (3.0 * b) * s.Yy + s.Yyy + ey * s.Y;
    }
}

} // namespace Image
