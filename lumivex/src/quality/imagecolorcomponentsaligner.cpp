// The colour components aligner: pair differences gathered at mask pixels, the parabola fits and
// their reconciliation, and the bilinear resampling of each component at its shift.
#include "quality/imagecolorcomponentsaligner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Estimates how far the green and blue components are displaced against red, to a fraction of a
// pixel, and resamples all three so that they coincide. Align drives it: AccumulateDifferences
// fills three tables of mean squared differences over 25 offsets, FitDifferenceParaboloid finds
// each table's minimum, ReconcilePairFits turns the three minima into one shift per component, and
// MakeShiftedImage applies them. Each estimating step can refuse, and then GetAlignedImage gives
// the source image. Both passes over the image keep a few split lines in a ring indexed by line
// number modulo its size.
constexpr int32_t Reach = 2;
// Number of offsets per axis, 5. It is also the row stride of the tables, where offset (dx, dy)
// sits at (dy + 2) * 5 + dx + 2, and the number of lines kept while they are gathered.
constexpr int32_t Side = 2 * Reach + 1;
// Every offset must be seen this often for the table to be trusted.
constexpr int64_t MinOffsetCount = 50;
// Shifts at least this long (in pixels) are applied.
constexpr double MinAppliedShift = 0.05;
// Pair shifts this long or longer are not trusted.
constexpr double MaxPairShift = 1.5;
// Shifts this long are far beyond any the estimate gives; they are the caller's error.
constexpr double MaxSampledShift = 16.0;

double Length(const CColorShift& s)
{
    return std::sqrt(s.X * s.X + s.Y * s.Y);
}

CColorShift Minus(const CColorShift& a, const CColorShift& b)
{
    return {a.X - b.X, a.Y - b.Y};
}

// One axis of CombinePairShifts: the least-squares g and b of
// a1 (g - s1)^2 + a2 (b - s2)^2 + a3 (b - g - s3)^2.
void CombineAxis(double a1, double s1, double a2, double s2, double a3, double s3, double& g, double& b)
{
    // Determinant of the two normal equations; it is above 0 when the three weights are, which
    // IsWellCurved has ensured. With all weights 1 and s1 = 1, s2 = 1, s3 = 0.3 it is 3, and g =
    // 0.9, b = 1.1: the misfit of 0.1 is spread evenly over the three pairs.
    const double d = (a2 + a1) * a3 + a2 * a1;
    g = ((a1 * s1 - a3 * s3) * (a2 + a3) + (a2 * s2 + a3 * s3) * a3) / d;
    b = ((a2 * s2 + a3 * s3) * (a3 + a1) + (a1 * s1 - a3 * s3) * a3) / d;
}

// Accepts a fit only when it has a real minimum on both axes and is not a long narrow valley,
// along which the position of the minimum would be vague. Curvatures 4 and 0.5 have the ratio 8
// and are refused.
bool IsWellCurved(const CParaboloidFit& fit)
{
    // The negated comparison refuses NaN as well as 0 and negative values, so the ratio below
    // never divides by 0.
    if (!(fit.CurvatureX > 0) || !(fit.CurvatureY > 0)) {
        return false;
    }
    return std::max(fit.CurvatureX, fit.CurvatureY) / std::min(fit.CurvatureX, fit.CurvatureY) < 8;
}

// One source line split into its three components, so that the difference sums run over plain
// byte arrays.
struct CPlanarLine {
    // The source line held, -1 for none. No real line has that number, so the first request for a
    // slot loads it.
    int32_t Y = -1;
    std::vector<uint8_t> Red;
    std::vector<uint8_t> Green;
    std::vector<uint8_t> Blue;
};

// Pointers taken out of the vectors first: stores through uint8_t may alias the vectors' own fields.
void SplitComponents(const uint8_t* bgr, size_t width, CPlanarLine& line)
{
    uint8_t* const blue = line.Blue.data();
    uint8_t* const green = line.Green.data();
    uint8_t* const red = line.Red.data();
    for (size_t x = 0; x < width; ++x) {
        blue[x] = bgr[3 * x];
        green[x] = bgr[3 * x + 1];
        red[x] = bgr[3 * x + 2];
    }
}

// The sums of squared differences of (red, green) at x against (green, blue) at x + offset, over n
// pixels: red - green', red - blue', green - blue'.
struct CPairSums {
    uint64_t RedGreen = 0;
    uint64_t RedBlue = 0;
    uint64_t GreenBlue = 0;
};

void AddPairSums(const uint8_t* red, const uint8_t* green, const uint8_t* green1, const uint8_t* blue1, int32_t n,
                 CPairSums& sums)
{
    // 4096 squares of at most 255^2 stay below 2^32, so each block sums in 32 bits (and vectorises).
    constexpr int32_t Block = 4096;
    for (int32_t start = 0; start < n; start += Block) {
        const int32_t end = std::min(n, start + Block);
        // Starts afresh for each block; the totals it is added to are 64 bits wide.
        uint32_t rg = 0, rb = 0, gb = 0;
        for (int32_t i = start; i < end; ++i) {
            const int32_t r = red[i], g = green[i], g1 = green1[i], b1 = blue1[i];
            rg += static_cast<uint32_t>((r - g1) * (r - g1));
            rb += static_cast<uint32_t>((r - b1) * (r - b1));
            gb += static_cast<uint32_t>((g - b1) * (g - b1));
        }
        sums.RedGreen += rg;
        sums.RedBlue += rb;
        sums.GreenBlue += gb;
    }
}

// Locks source rows and gives them all back on every path.
class CLockedRows {
public:
    explicit CLockedRows(IRGBImageReader& reader) : m_reader(reader) {}
    ~CLockedRows()
    {
        // Runs while an exception may be under way, so nothing may escape from here; a row that
        // fails to unlock does not keep the others locked.
        for (size_t i = 0; i < m_count; ++i) {
            try {
                m_reader.UnlockLine(m_rows[i]);
            } catch (...) {
                // Already on an error path, or the reader is broken: the first error is the one to see.
            }
        }
    }
    CLockedRows(const CLockedRows&) = delete;
    CLockedRows& operator=(const CLockedRows&) = delete;

    const uint8_t* Lock(int32_t y)
    {
        // Checked before the lock is taken, so a locked row always has a place to be recorded.
        Vtrl::CheckInternal(m_count < m_rows.size());
        const uint8_t* line = reinterpret_cast<const uint8_t*>(m_reader.LockLine(y));
        // Recorded only once LockLine has returned: a row whose lock threw is not unlocked.
        m_rows[m_count++] = y;
        return line;
    }

private:
    IRGBImageReader& m_reader;
    // Room for 36 rows, 2 * 16 + 4, enough for the rows that shifts up to MaxSampledShift could
    // span in both directions.
    std::array<int32_t, 2 * static_cast<size_t>(MaxSampledShift) + 4> m_rows{};
    size_t m_count = 0;
};

inline uint8_t Luminance(const uint8_t* bgr)
{
    // The weights add up to 32768, so gray stays as it is: white gives (255 * 32768 + 16384) >> 15
    // = 255. Adding 16384 rounds to nearest.
    return static_cast<uint8_t>((9798 * bgr[2] + 19235 * bgr[1] + 3735 * bgr[0] + 16384) >> 15);
}

// Writes columns [from, to) as gray from the unshifted source, so border pixels that cannot be
// resampled carry no colour fringe. An empty range writes nothing.
void WriteNeutral(const uint8_t* source, uint8_t* out, int32_t from, int32_t to)
{
    for (int32_t x = from; x < to; ++x) {
        const uint8_t v = Luminance(source + 3 * static_cast<size_t>(x));
        uint8_t* p = out + 3 * static_cast<size_t>(x);
        p[0] = v;
        p[1] = v;
        p[2] = v;
    }
}

} // namespace

// Fits a parabola per axis over all 25 entries, without a cross term. For a table holding (dx -
// 1)^2, s = 75, sx = -100 and sxx = 220, which gives curvature 1 and offset 1, the true minimum.
CParaboloidFit FitDifferenceParaboloid(const TAlignmentTable& table)
{
    double s = 0, sx = 0, sxx = 0, sy = 0, syy = 0;
    for (int32_t dy = -Reach; dy <= Reach; ++dy) {
        for (int32_t dx = -Reach; dx <= Reach; ++dx) {
            const double t = table[(dy + Reach) * Side + (dx + Reach)];
            s += t;
            sx += dx * t;
            sxx += dx * dx * t;
            sy += dy * t;
            syy += dy * dy * t;
        }
    }
    CParaboloidFit fit;
    // (Sxx - 2 S) / 70: the second-order coefficient of the least-squares parabola over -2..2,
    // written as the reference form computes it so that the boundaries fall alike.
    fit.CurvatureX = (50 * s - 25 * sxx) * (-0.0005714285714285715);
    fit.CurvatureY = (50 * s - 25 * syy) * (-0.0005714285714285715);
    // The slope is sx / 50, hence the 0.02, as dx^2 sums to 50 over the table; the minimum lies at
    // minus the slope over twice the curvature. A flat axis gets offset 0 instead of a division by
    // almost 0.
    fit.OffsetX = std::abs(fit.CurvatureX) > 1e-12 ? -0.5 / fit.CurvatureX * sx * 0.02 : 0.0;
    fit.OffsetY = std::abs(fit.CurvatureY) > 1e-12 ? -0.5 / fit.CurvatureY * sy * 0.02 : 0.0;
    return fit;
}

// The three pairs are measured independently, though blue against green should equal blue against
// red less green against red. The least-squares compromise weighs each pair by its curvature, so a
// sharper minimum counts for more; the result is false when the compromise strays too far from the
// measurements.
bool CombinePairShifts(const CParaboloidFit& redGreen, const CParaboloidFit& redBlue, const CParaboloidFit& greenBlue,
                       CColorShift& g, CColorShift& b)
{
    CombineAxis(redGreen.CurvatureX, redGreen.OffsetX, redBlue.CurvatureX, redBlue.OffsetX, greenBlue.CurvatureX,
                greenBlue.OffsetX, g.X, b.X);
    CombineAxis(redGreen.CurvatureY, redGreen.OffsetY, redBlue.CurvatureY, redBlue.OffsetY, greenBlue.CurvatureY,
                greenBlue.OffsetY, g.Y, b.Y);
    const double lg = Length(g), lb = Length(b), lc = Length(Minus(b, g));
    const double longest = std::max({lb, lc, lg});
    // Keeps the ratios below from dividing by 0.
    if (longest < 1e-10) {
        return true;
    }
    const double s1 = std::hypot(redGreen.OffsetX, redGreen.OffsetY);
    const double s2 = std::hypot(redBlue.OffsetX, redBlue.OffsetY);
    const double s3 = std::hypot(greenBlue.OffsetX, greenBlue.OffsetY);
    // Each measured length may differ from the combined one by a fifth of the longest. Measured 1,
    // 1 and 0.3 against combined 0.9, 1.1 and 0.2 differ by 0.1 / 1.1, about 0.09, and pass.
    return std::abs(s1 - lg) / longest <= 0.2 && std::abs(s2 - lb) / longest <= 0.2 &&
           std::abs(s3 - lc) / longest <= 0.2;
}

// Spreads the pair shifts over the components: the two furthest apart move by half their distance
// in opposite directions, and the third is placed relative to them. In every branch green less red
// stays g and blue less red stays b. With g = 0.9, b = 1.1 and c = 0.2 along x, red gets -0.55,
// blue 0.55 and green 0.35.
CChannelShifts SplitChannelShifts(const CColorShift& g, const CColorShift& b, const CColorShift& c)
{
    const double lg = Length(g), lb = Length(b), lc = Length(c);
    CChannelShifts t;
    if (lg >= lb && lg >= lc) {
        t.Red = {-g.X / 2, -g.Y / 2};
        t.Green = {g.X / 2, g.Y / 2};
        t.Blue = {g.X / 2 + c.X, g.Y / 2 + c.Y};
    } else if (lb >= lg && lb >= lc) {
        t.Red = {-b.X / 2, -b.Y / 2};
        t.Blue = {b.X / 2, b.Y / 2};
        t.Green = {-b.X / 2 + g.X, -b.Y / 2 + g.Y};
    } else {
        t.Green = {-c.X / 2, -c.Y / 2};
        t.Blue = {c.X / 2, c.Y / 2};
        t.Red = {c.X / 2 - b.X, c.Y / 2 - b.Y};
    }
    return t;
}

bool ReconcilePairFits(const CParaboloidFit& redGreen, const CParaboloidFit& redBlue, const CParaboloidFit& greenBlue,
                       CChannelShifts& shifts)
{
    // Has to come before CombinePairShifts, whose determinant relies on positive curvatures.
    if (!IsWellCurved(redGreen) || !IsWellCurved(redBlue) || !IsWellCurved(greenBlue)) {
        return false;
    }
    CColorShift g, b;
    if (!CombinePairShifts(redGreen, redBlue, greenBlue, g, b)) {
        return false;
    }
    const CColorShift c = Minus(b, g);
    // Written so that a NaN refuses too.
    if (!(Length(g) < MaxPairShift && Length(b) < MaxPairShift && Length(c) < MaxPairShift)) {
        return false;
    }
    // Written only here, so a refusal leaves the caller's shifts as they were.
    shifts = SplitChannelShifts(g, b, c);
    return true;
}

// Splits a shift into whole pixels and a fraction in units of 1/32768, then into the weights of
// the four neighbours: W00 and W01 on the upper line, W10 and W11 on the lower.
CBilinearWeights ComputeBilinearWeights(const CColorShift& shift)
{
    // NaN fails this comparison too, so the conversions to integers below get finite values.
    Vtrl::CheckInternal(std::abs(shift.X) <= MaxSampledShift && std::abs(shift.Y) <= MaxSampledShift);
    CBilinearWeights w;
    // Floor, not truncation, keeps the fraction from being negative: -0.25 gives Ix = -1 and Fx =
    // 24576, three quarters of the way from x - 1 to x.
    w.Ix = static_cast<int32_t>(std::floor(shift.X));
    w.Iy = static_cast<int32_t>(std::floor(shift.Y));
    w.Fx = static_cast<int32_t>(std::lround((shift.X - w.Ix) * 32768.0));
    w.Fy = static_cast<int32_t>(std::lround((shift.Y - w.Iy) * 32768.0));
    // A fraction just below 1 can round up to a whole pixel: -0.000001 gives Ix = -1 and Fx =
    // 32768, which is carried to Ix = 0 and Fx = 0.
    if (w.Fx == 32768) {
        ++w.Ix;
        w.Fx = 0;
    }
    if (w.Fy == 32768) {
        ++w.Iy;
        w.Fy = 0;
    }
    const int64_t fx = w.Fx, fy = w.Fy;
    // Each weight is rounded down, so the four add up to at most 32768 and at least 32765. A
    // weighted sum of bytes therefore cannot exceed 255, and white still comes out as 255.
    w.W00 = static_cast<int32_t>(((32768 - fy) * (32768 - fx)) >> 15);
    w.W01 = static_cast<int32_t>(((32768 - fy) * fx) >> 15);
    w.W10 = static_cast<int32_t>(((32768 - fx) * fy) >> 15);
    w.W11 = static_cast<int32_t>((fx * fy) >> 15);
    return w;
}

CImageColorComponentsAligner::CImageColorComponentsAligner(const Vtrl::CPtr<IImage>& image,
                                                           const Vtrl::CPtr<IImage>& mask)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!mask.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB && mask->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
    // The gathering loop uses the mask's run ends as column numbers in the image, so equal sizes
    // are what keeps its reads on the line.
    Vtrl::CheckInternal(info->GetWidth() == maskInfo->GetWidth() && info->GetHeight() == maskInfo->GetHeight());
    GetImageResolution(info);
    m_image = image;
    m_mask = mask;
    m_width = info->GetWidth();
    m_height = info->GetHeight();
}

void CImageColorComponentsAligner::Align()
{
    // Cleared first and set last: if a later step throws or declines, GetAlignedImage gives the
    // source image and not an earlier result.
    m_aligned = false;
    m_alignedImage = nullptr;
    CChannelShifts t;
    if (!EstimateShifts(t)) {
        return;
    }
    // All three shifts must be short for the image to be left alone; a single one of 0.05 or more
    // has the whole image resampled.
    if (std::max({Length(t.Red), Length(t.Green), Length(t.Blue)}) < MinAppliedShift) {
        return;
    }
    m_alignedImage = MakeShiftedImage(t);
    m_aligned = true;
}

Vtrl::CPtr<IImage> CImageColorComponentsAligner::GetAlignedImage() const
{
    return m_aligned ? m_alignedImage : m_image;
}

bool CImageColorComponentsAligner::EstimateShifts(CChannelShifts& shifts) const
{
    TAlignmentTable redGreen, redBlue, greenBlue;
    if (!AccumulateDifferences(redGreen, redBlue, greenBlue)) {
        return false;
    }
    return ReconcilePairFits(FitDifferenceParaboloid(redGreen), FitDifferenceParaboloid(redBlue),
                             FitDifferenceParaboloid(greenBlue), shifts);
}

bool CImageColorComponentsAligner::AccumulateDifferences(TAlignmentTable& redGreen, TAlignmentTable& redBlue,
                                                         TAlignmentTable& greenBlue) const
{
    // Counted per offset, because near the page border some offsets have fewer valid pixels than
    // others.
    std::array<int64_t, AlignmentTableSize> counts{};
    std::array<CPairSums, AlignmentTableSize> sums{};
    const size_t width = static_cast<size_t>(m_width);
    std::array<CPlanarLine, Side> window;
    for (CPlanarLine& line : window) {
        line.Red.resize(width);
        line.Green.resize(width);
        line.Blue.resize(width);
    }
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(m_image);
    const auto planar = [&](int32_t y) -> const CPlanarLine& {
        // The lines y - 2 to y + 2 fall into five different slots, so loading a neighbour never
        // overwrites the centre line still in use.
        CPlanarLine& line = window[static_cast<size_t>(y % Side)];
        if (line.Y != y) {
            // Marked empty before loading, so a lock that throws does not leave the slot claiming
            // a line it does not hold.
            line.Y = -1;
            const uint8_t* bgr = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
            SplitComponents(bgr, width, line);
            reader->UnlockLine(y);
            line.Y = y;
        }
        return line;
    };

    const Vtrl::CPtr<IRLEImageReader> maskReader = CreateRLEImageReader(m_mask);
    for (int32_t y = 0; y < m_height; ++y) {
        const CRleStroke* runs = maskReader->LockLine(y);
        try {
            // A line without mask runs is not loaded as a centre; it is split only if a
            // neighbouring line needs it.
            if (!IsRleTerminator(*runs)) {
                const CPlanarLine& centre = planar(y);
                for (int32_t dy = -Reach; dy <= Reach; ++dy) {
                    if (y + dy < 0 || y + dy >= m_height) {
                        continue;
                    }
                    const CPlanarLine& other = planar(y + dy);
                    for (const CRleStroke* run = runs; !IsRleTerminator(*run); ++run) {
                        for (int32_t dx = -Reach; dx <= Reach; ++dx) {
                            // Trims the run so that both x and x + dx lie on the line. On a line
                            // of 100 pixels, the run 0 to 100 becomes 0 to 98 for dx = 2 and 2 to
                            // 100 for dx = -2.
                            const int32_t from = std::max<int32_t>(run->Start, -dx);
                            const int32_t to = std::min<int32_t>(run->End, m_width - dx);
                            if (from >= to) {
                                continue;
                            }
                            const size_t k = static_cast<size_t>((dy + Reach) * Side + (dx + Reach));
                            counts[k] += to - from;
                            AddPairSums(centre.Red.data() + from, centre.Green.data() + from,
                                        other.Green.data() + from + dx, other.Blue.data() + from + dx, to - from,
                                        sums[k]);
                        }
                    }
                }
            }
        } catch (...) {
            // The mask line has no guard object, so it is given back by hand before the error goes
            // on.
            maskReader->UnlockLine(y);
            throw;
        }
        maskReader->UnlockLine(y);
    }

    for (size_t k = 0; k < counts.size(); ++k) {
        // Also rules out a division by 0. On refusal the tables may be partly filled, and the
        // caller does not use them.
        if (counts[k] < MinOffsetCount) {
            return false;
        }
        const double n = static_cast<double>(counts[k]);
        redGreen[k] = static_cast<double>(sums[k].RedGreen) / n;
        redBlue[k] = static_cast<double>(sums[k].RedBlue) / n;
        greenBlue[k] = static_cast<double>(sums[k].GreenBlue) / n;
    }
    return true;
}

Vtrl::CPtr<IImage> CImageColorComponentsAligner::MakeShiftedImage(const CChannelShifts& shifts) const
{
    // Byte order of a pixel: blue, green, red.
    const std::array<CBilinearWeights, 3> w = {
        ComputeBilinearWeights(shifts.Blue), ComputeBilinearWeights(shifts.Green), ComputeBilinearWeights(shifts.Red)};
    // Starting from 0 keeps the minima at or below 0 and the maxima at or above 0, so left and top
    // are never negative and right and bottom stay inside the page.
    int32_t ixMin = 0, ixMax = 0, iyMin = 0, iyMax = 0;
    for (const CBilinearWeights& k : w) {
        ixMin = std::min(ixMin, k.Ix);
        ixMax = std::max(ixMax, k.Ix);
        iyMin = std::min(iyMin, k.Iy);
        iyMax = std::max(iyMax, k.Iy);
    }
    // The window of pixels whose every sample (x + ix .. x + ix + 1, y + iy .. y + iy + 1) lies on
    // the page; it is empty on a page narrower or lower than the shifts' span.
    const int32_t left = -ixMin, right = m_width - ixMax - 1;  // columns [left, right)
    const int32_t top = -iyMin, bottom = m_height - iyMax - 1; // lines [top, bottom)
    const bool anyInside = left < right && top < bottom;

    // The source rows of one output line (iyMin .. iyMax + 1 around it), split into components
    // once each, so that every component is resampled over contiguous bytes.
    const int32_t span = iyMax - iyMin + 2;
    const size_t width = static_cast<size_t>(m_width);
    std::vector<CPlanarLine> ring(anyInside ? static_cast<size_t>(span) : 0);
    for (CPlanarLine& line : ring) {
        line.Red.resize(width);
        line.Green.resize(width);
        line.Blue.resize(width);
    }
    std::array<std::vector<uint8_t>, 3> resampled;
    for (std::vector<uint8_t>& plane : resampled) {
        plane.resize(anyInside ? width : 0);
    }

    const Vtrl::CPtr<IImage> out = GetImageServices()->CreateMappedRGBImage(m_image->GetImageInfo(), 4);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(m_image);
    const Vtrl::CPtr<IRGBImageWriter> writer = CreateRGBImageWriter(out);
    const auto planar = [&](int32_t y) -> const CPlanarLine& {
        CPlanarLine& line = ring[static_cast<size_t>(y % span)];
        if (line.Y != y) {
            line.Y = -1;
            // Unlocks the row at the end of this block, when its bytes have already been split
            // into the slot.
            CLockedRows rows(*reader);
            const uint8_t* bgr = rows.Lock(y);
            SplitComponents(bgr, width, line);
            line.Y = y;
        }
        return line;
    };
    for (int32_t y = 0; y < m_height; ++y) {
        const bool inside = anyInside && y >= top && y < bottom;
        if (inside) {
            for (size_t k = 0; k < 3; ++k) {
                const CBilinearWeights& c = w[k];
                const CPlanarLine& upperLine = planar(y + c.Iy);
                const CPlanarLine& lowerLine = planar(y + c.Iy + 1);
                const auto component = [k](const CPlanarLine& line) {
                    return (k == 0 ? line.Blue : k == 1 ? line.Green : line.Red).data();
                };
                // Ix may be negative, but x starts at left, so x + Ix is at least 0, and x + Ix +
                // 1 is at most the last column.
                const uint8_t* upper = component(upperLine) + c.Ix;
                const uint8_t* lower = component(lowerLine) + c.Ix;
                uint8_t* target = resampled[k].data();
                const int32_t w00 = c.W00, w01 = c.W01, w10 = c.W10, w11 = c.W11;
                for (int32_t x = left; x < right; ++x) {
                    // At most 255 * 32768 + 16384, which fits 32 bits easily. Weights 8192 and
                    // 24576 on values 100 and 200 give 175.
                    const int32_t v = w00 * upper[x] + w01 * upper[x + 1] + w10 * lower[x] + w11 * lower[x + 1] + 16384;
                    target[x] = static_cast<uint8_t>(v >> 15);
                }
            }
        }
        // Needed on inside lines as well, since their left and right margins are made from the
        // unshifted row.
        CLockedRows rows(*reader);
        const uint8_t* own = rows.Lock(y);
        uint8_t* line = reinterpret_cast<uint8_t*>(writer->LockLine(y));
        try {
            // Lines above top or below bottom, or the whole page when the window is empty, become
            // gray over their full width.
            if (!inside) {
                WriteNeutral(own, line, 0, m_width);
            } else {
                WriteNeutral(own, line, 0, left);
                WriteNeutral(own, line, right, m_width);
                const uint8_t* b = resampled[0].data();
                const uint8_t* g = resampled[1].data();
                const uint8_t* r = resampled[2].data();
                for (int32_t x = left; x < right; ++x) {
                    uint8_t* p = line + 3 * static_cast<size_t>(x);
                    p[0] = b[x];
                    p[1] = g[x];
                    p[2] = r[x];
                }
            }
        } catch (...) {
            // The writer's line has no guard object, unlike the source row, which `rows` unlocks
            // at the end of each turn.
            writer->UnlockLine(y);
            throw;
        }
        writer->UnlockLine(y);
    }
    return out;
}

} // namespace Image
