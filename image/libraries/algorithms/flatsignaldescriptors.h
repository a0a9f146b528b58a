// Raw and central moments of a set of integer points, such as the pixels of a connected area.
//
// Points are added one at a time in tight loops, so the accumulator keeps exact 64-bit integer
// partial sums and folds them into double totals every eight points. With coordinates below
// 2^20 in magnitude no partial sum can overflow (eight cubes stay below 2^63), so the totals are
// exact as long as doubles hold them exactly, and for any page the rounding is that of one double
// addition per eight points.
//
// Flags choose what is kept. Asking for a descriptor switches on what it needs:
//   0x2    first-order sums (x, y)
//   0x4    second-order sums (xx, xy, yy)
//   0x8    third-order sums (xxx, xxy, xyy, yyy), kept only together with 0x4
//   0x10   central moments of second order: adds 0x2 and 0x4
//   0x20   central moments of third order: adds 0x2, 0x4 and 0x8
//   0x40, 0x80, 0x100 to 0x8000   reserved for higher descriptors: they only switch on lower
//          bits (0x40 and 0x80 add 0x20; 0x100 to 0x8000 add 0x10 and 0x20)
//   0x1    nothing of its own
// The usual words are 0x16 (central moments of second order) and 0x3E (up to third order).
#pragma once

#include <cstdint>

namespace Image {

// Central moments: sums over the points of products of (x - mean x) and (y - mean y), not divided
// by the number of points.
struct CCentralMoments {
    double Mxx = 0.0;
    double Mxy = 0.0;
    double Myy = 0.0;
    double Mxxx = 0.0;
    double Mxxy = 0.0;
    double Mxyy = 0.0;
    double Myyy = 0.0;
    friend bool operator==(const CCentralMoments&, const CCentralMoments&) = default;
};

class CFlatSignalDescriptors {
public:
    enum : int32_t {
        FirstOrder = 0x2,
        SecondOrder = 0x4,
        ThirdOrder = 0x8,
        CentralSecond = 0x10,
        CentralThird = 0x20,
    };
    // Coordinates must lie strictly between -CoordinateLimit and CoordinateLimit.
    static constexpr int32_t CoordinateLimit = 1 << 20;

    // An empty accumulator for `flags` (see the file comment), closed over what the descriptors
    // need. A word without any bit other than 0x1 is the internal error.
    explicit CFlatSignalDescriptors(int32_t flags);

    // The flags after closure.
    int32_t GetFlags() const { return m_flags; }
    // Points added since construction.
    int64_t GetPointCount() const { return m_pointCounter; }

    // Adds the point (x, y) to the sums the flags select. A coordinate outside the limit is the
    // internal error, raised before anything changes.
    void AddPoint(int32_t x, int32_t y)
    {
        constexpr uint32_t Reach = CoordinateLimit - 1;
        if (static_cast<uint32_t>(x) + Reach > 2 * Reach || static_cast<uint32_t>(y) + Reach > 2 * Reach) {
            RefuseCoordinate();
        }
        ++m_partial.Count;
        if ((m_flags & FirstOrder) != 0) {
            m_partial.X += x;
            m_partial.Y += y;
        }
        if ((m_flags & SecondOrder) != 0) {
            const int64_t xx = int64_t{x} * x;
            const int64_t xy = int64_t{x} * y;
            const int64_t yy = int64_t{y} * y;
            m_partial.Xy += xy;
            m_partial.Yy += yy;
            m_partial.Xx += xx;
            if ((m_flags & ThirdOrder) != 0) {
                m_partial.Xxx += xx * x;
                m_partial.Yyy += yy * y;
                m_partial.Xxy += xx * y;
                m_partial.Xyy += x * yy;
            }
        }
        ++m_pointCounter;
        if ((m_pointCounter & FlushMask) == 0) {
            Flush();
        }
    }

    // Folds the partial sums into the totals.
    void Flush();

    // The central moments of the points added so far (folding first). Without 0x10 or 0x20 in the
    // flags it is the internal error; without points all entries are 0. The third-order entries
    // are 0 unless 0x20 is set.
    void GetCentralMoments(CCentralMoments& out);

private:
    static constexpr int64_t FlushMask = 7;

    [[noreturn]] static void RefuseCoordinate();

    struct CPartialSums {
        int64_t Count = 0;
        int64_t X = 0;
        int64_t Y = 0;
        int64_t Xx = 0;
        int64_t Xy = 0;
        int64_t Yy = 0;
        int64_t Xxx = 0;
        int64_t Yyy = 0;
        int64_t Xxy = 0;
        int64_t Xyy = 0;
    };
    struct CTotals {
        double N = 0.0;
        double X = 0.0;
        double Y = 0.0;
        double Xx = 0.0;
        double Xy = 0.0;
        double Yy = 0.0;
        double Xxx = 0.0;
        double Xxy = 0.0;
        double Xyy = 0.0;
        double Yyy = 0.0;
    };

    int32_t m_flags;
    CPartialSums m_partial;
    CTotals m_total;
    int64_t m_pointCounter = 0;
};

} // namespace Image
