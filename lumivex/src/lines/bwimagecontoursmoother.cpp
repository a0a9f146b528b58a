/*
 * Smooths the outlines of a run-length black-and-white image, optionally enlarging it by a whole
 * factor, and draws the result as a new image. Smooth traces the source into a tree of closed
 * contours and hands each one to SmoothContour, which turns its codes into x and y sequences,
 * filters and upsamples them, and records every row crossing as an up or down mark. All contours
 * of one call write into the same CMarks, where colliding marks push each other aside, so the
 * visiting order affects the output. Once the tree is done, each row's marks are paired into
 * strokes. The filter designs are made in the constructor and only read afterwards.
 */
#include "lines/bwimagecontoursmoother.h"

#include <algorithm>
#include <cmath>

#include "Image/imageerrors.h"
#include "Signal/signal.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "lines/contourimage.h"
#include <bit>

namespace Image {

namespace {

// The zoomed side's limit is one below the image services' 32512, with the services' text.
constexpr int64_t MaxSmoothedSide = 32511;
constexpr int32_t ServicesMaxSide = 32512;
constexpr double SmootherMaxWarmUp = double(int64_t{1} << 26);

// Rounded half away from zero; false for a value that is not finite or lies far outside any page,
// which is never converted.
bool SmootherRound(float value, int64_t& rounded)
{
    if (!std::isfinite(value) || std::fabs(value) > 1.0e9f) {
        return false;
    }
    rounded = static_cast<int64_t>(std::round(value));
    return true;
}

// One row's marks: a bit per column, growing on demand.
class CSmootherMarkRow {
public:
    // A column past the stored words counts as clear, so the upward searches for a free column
    // always end. Columns must not be negative: the cast would turn one into a huge word index
    // here and in Set.
    bool Test(int64_t column) const
    {
        const size_t word = static_cast<size_t>(column) >> 6;
        return word < m_bits.size() && ((m_bits[word] >> (column & 63)) & 1) != 0;
    }
    void Set(int64_t column)
    {
        const size_t word = static_cast<size_t>(column) >> 6;
        if (word >= m_bits.size()) {
            m_bits.resize(word + 1, 0);
        }
        m_bits[word] |= uint64_t{1} << (column & 63);
    }
    // The largest clear column from `column` down to 0, or -1; a word at a time, since crowded
    // rows of thin strokes ask for it often.
    int64_t LastFreeAtOrBelow(int64_t column) const
    {
        if (column < 0) {
            return -1;
        }
        int64_t word = column >> 6;
        if (word >= static_cast<int64_t>(m_bits.size())) {
            return column;
        }
        // The clear bits of the first word at or below the column's bit.
        const int bit = static_cast<int>(column & 63);
        // The mask keeps the bits from 0 to the column's own. Bit 63 is a case apart because a
        // shift by 64 is undefined. With columns 3, 4 and 5 set and column 5 asked, the mask is
        // 63, the free bits are 0, 1 and 2, and 63 minus 61 leading zeros gives 2.
        uint64_t free =
            ~m_bits[static_cast<size_t>(word)] & (bit == 63 ? ~uint64_t{0} : (uint64_t{1} << (bit + 1)) - 1);
        while (free == 0) {
            if (--word < 0) {
                return -1;
            }
            free = ~m_bits[static_cast<size_t>(word)];
        }
        return word * 64 + (63 - std::countl_zero(free));
    }
    template <typename F> void ForEach(F&& visit) const
    {
        for (size_t word = 0; word < m_bits.size(); ++word) {
            // Clearing the lowest set bit on each turn visits the columns in ascending order,
            // which the pairing of up and down marks in Smooth relies on.
            for (uint64_t bits = m_bits[word]; bits != 0; bits &= bits - 1) {
                visit(static_cast<int64_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits))));
            }
        }
    }
    std::vector<int64_t> Columns() const
    {
        std::vector<int64_t> columns;
        ForEach([&](int64_t c) { columns.push_back(c); });
        return columns;
    }

private:
    std::vector<uint64_t> m_bits;
};

} // namespace

// The crossings of all contours of one Smooth call, in rows and columns of the enlarged page. Up
// and Down have one entry per row. A row keeps one bit per column, so a second mark on a taken
// column has to move: dropping it would shift the pairing of every later mark in that row.
struct CBWImageContourSmoother::CMarks {
    int64_t Width = 0;
    std::vector<CSmootherMarkRow> Up;
    std::vector<CSmootherMarkRow> Down;

    // Columns beyond the page only matter as "past the right edge"; clamping them keeps a wild
    // coordinate from growing a row's bits.
    int64_t Column(int64_t c) const { return std::clamp<int64_t>(c, 0, Width + 1); }

    // A taken column is left for the nearest free one, trying the left neighbour first so that a
    // run opens earlier rather than later. Four marks wanted at column 10 of an empty row land on
    // 10, 9, 11 and 8. Only when nothing is free to the left does the search go right from c + 2.
    // Rows outside the page are ignored.
    void AddUp(int64_t row, int64_t wanted)
    {
        if (row < 0 || row >= static_cast<int64_t>(Up.size())) {
            return;
        }
        CSmootherMarkRow& marks = Up[static_cast<size_t>(row)];
        const int64_t c = Column(wanted);
        if (!marks.Test(c)) {
            marks.Set(c);
        } else if (c >= 1 && !marks.Test(c - 1)) {
            marks.Set(c - 1);
        } else if (!marks.Test(c + 1)) {
            marks.Set(c + 1);
        } else {
            if (const int64_t k = marks.LastFreeAtOrBelow(c - 2); k >= 0) {
                marks.Set(k);
                return;
            }
            int64_t k = c + 2;
            while (marks.Test(k)) {
                ++k;
            }
            marks.Set(k);
        }
    }

    // The mirror of AddUp: the right neighbour comes before the left, so a run closes later rather
    // than earlier, and the far search goes only to the right. Four marks wanted at column 10 of
    // an empty row land on 10, 11, 9 and 12.
    void AddDown(int64_t row, int64_t wanted)
    {
        if (row < 0 || row >= static_cast<int64_t>(Down.size())) {
            return;
        }
        CSmootherMarkRow& marks = Down[static_cast<size_t>(row)];
        const int64_t c = Column(wanted);
        if (!marks.Test(c)) {
            marks.Set(c);
        } else if (!marks.Test(c + 1)) {
            marks.Set(c + 1);
        } else if (c >= 1 && !marks.Test(c - 1)) {
            marks.Set(c - 1);
        } else {
            int64_t k = c + 2;
            while (marks.Test(k)) {
                ++k;
            }
            marks.Set(k);
        }
    }
};

// Fills the second-order recursive form of a Gaussian: c[0] and c[1] weight the samples of the
// forward pass, c[2] and c[3] those of the backward pass, and c[4] and c[5] are the feedback
// shared by both. c[6] and c[7] are what each pass settles to on a constant input of 1; k is
// chosen so that they add up to 1 and a constant coordinate keeps its value. A sigma that is zero,
// negative or not a number leaves all eight at zero, and one below 0.1 acts as 0.1.
void CBWImageContourSmoother::MakeRecursiveGaussianCoefficients(double sigma, float (&c)[8])
{
    std::fill(std::begin(c), std::end(c), 0.0f);
    if (!(sigma > 0.0)) {
        return;
    }
    const float alpha = 1.695f / std::max(static_cast<float>(sigma), 0.1f);
    const float e1 = std::exp(-alpha);
    const float e2 = std::exp(-2.0f * alpha);
    const float k = (1.0f - e1) * (1.0f - e1) / (1.0f + 2.0f * alpha * e1 - e2);
    c[0] = k;
    c[1] = k * (alpha - 1.0f) * e1;
    c[2] = k * (alpha + 1.0f) * e1;
    c[3] = -k * e2;
    c[4] = -2.0f * e1;
    c[5] = e2;
    c[6] = (c[0] + c[1]) / (1.0f + c[4] + c[5]);
    c[7] = (c[2] + c[3]) / (1.0f + c[4] + c[5]);
}

// Adds a forward pass, which includes the sample itself, to a backward pass over the samples after
// it. The state is kept in double because rounding errors feed back. `s` and `o` must be different
// buffers: the backward loop still reads s[i] after o[i] is written.
void CBWImageContourSmoother::RecursiveGaussianClosed(const float (&c)[8], const float* s, float* o, int64_t n)
{
    // The starting states read s[n - 3] and s[2], so fewer than three samples would read outside
    // the sequence.
    Vtrl::CheckInternal(n >= 3);
    const double a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3], b1 = c[4], b2 = c[5];
    // The causal pass starts from the state a constant signal of the last samples would leave, so
    // the closed sequence has no seam.
    std::vector<double> causal(static_cast<size_t>(n));
    {
        // The forward pass is taken as settled on s[n - 3], then stepped over the last two
        // samples; p2 and p1 are its outputs just before sample 0.
        const double t = c[6] * static_cast<double>(s[n - 3]);
        const double p2 = a0 * s[n - 2] + a1 * s[n - 3] - b1 * t - b2 * t;
        const double p1 = a0 * s[n - 1] + a1 * s[n - 2] - b1 * p2 - b2 * t;
        double y1 = p1;
        double y2 = p2;
        double previous = s[n - 1];
        for (int64_t i = 0; i < n; ++i) {
            const double y = a0 * s[i] + a1 * previous - b1 * y1 - b2 * y2;
            causal[static_cast<size_t>(i)] = y;
            previous = s[i];
            y2 = y1;
            y1 = y;
        }
    }
    const double t = c[7] * static_cast<double>(s[2]);
    const double q2 = a3 * s[2] + a2 * s[1] - b1 * t - b2 * t;
    const double q1 = a3 * s[1] + a2 * s[0] - b1 * q2 - b2 * t;
    double z1 = q2; // z[i + 1]
    double z2 = q1; // z[i + 2]
    double next1 = s[0];
    double next2 = s[1];
    for (int64_t i = n - 1; i >= 0; --i) {
        const double z = a2 * next1 + a3 * next2 - b1 * z1 - b2 * z2;
        o[i] = static_cast<float>(causal[static_cast<size_t>(i)] + z);
        next2 = next1;
        next1 = s[i];
        z2 = z1;
        z1 = z;
    }
}

CBWImageContourSmoother::CBWImageContourSmoother(int32_t medianRadius, double sigma1, double sigma2, int32_t kernelSize,
                                                 int32_t zoom)
    : m_medianRadius(medianRadius), m_sigma(sigma1), m_cutoff(sigma2), m_order(kernelSize), m_zoom(zoom)
{
    // The arguments are used by role: sigma1 is the Gaussian's width, sigma2 the cutoff of the
    // low-pass and kernelSize its order. A cutoff outside (0, 0.5) is accepted here and leaves
    // both tap arrays empty; the internal error then comes from SmoothContour, at the first
    // contour of 7 or more codes.
    Vtrl::CheckInternal(zoom >= 1);
    MakeRecursiveGaussianCoefficients(sigma1, m_gaussian);
    if (sigma2 > 0.0 && sigma2 < 0.5) {
        Vtrl::CheckInternal(kernelSize >= 1);
        // The order is checked before it sizes anything: a host's order could be any int32.
        Vtrl::CheckInternal(kernelSize <= Sgnl::MaxButterworthOrder);
        // Two sets of order + 1 coefficients; SmootherLowpassClosed gets the order back as size /
        // 2 - 1, so the size must keep this form. Order 3 gives 8 values.
        m_taps.resize(2 * static_cast<size_t>(kernelSize + 1));
        m_doubleCutoffTaps.resize(m_taps.size());
        Vtrl::CheckInternal(Sgnl::DesignButterworthLowpass(kernelSize, sigma2, m_taps.data()));
        Vtrl::CheckInternal(Sgnl::DesignButterworthLowpass(kernelSize, 2.0 * sigma2, m_doubleCutoffTaps.data()));
    }
}

namespace {

// The closed sequence through the low-pass, warmed up on its own end so that its start follows on
// from its last samples as on a closed outline.
void SmootherLowpassClosed(const std::vector<float>& taps, int64_t warmUp, std::vector<float>& samples)
{
    Sgnl::CIirFilter filter;
    Vtrl::CheckInternal(filter.Init(taps.data(), static_cast<int32_t>(taps.size() / 2) - 1));
    const int64_t n = static_cast<int64_t>(samples.size());
    // Either way the filter takes in exactly warmUp samples before any output is kept. An outline
    // shorter than that is preceded by its first sample repeated: with 10 samples and a warm-up of
    // 40, 30 constant samples come first, then the 10 real ones. The sequence must not be empty.
    if (n >= warmUp) {
        filter.Filter(samples.data() + (n - warmUp), nullptr, warmUp);
    } else {
        filter.FeedConstant(samples[0], warmUp - n);
        filter.Filter(samples.data(), nullptr, n);
    }
    filter.Filter(samples.data(), samples.data(), n);
}

} // namespace

void CBWImageContourSmoother::SmoothContour(const CContour& contour, CMarks& marks) const
{
    const int64_t n = contour.GetCodeCount();
    std::vector<float> x(static_cast<size_t>(n));
    std::vector<float> y(static_cast<size_t>(n));
    {
        const int32_t* codes = contour.GetCodes();
        int32_t px = contour.GetStartX();
        int32_t py = contour.GetStartY();
        // Codes 0, 1, 2 and 3 step right, down, left and up. The start point is the first sample,
        // so the last code is never walked: codes 0, 1, 2, 3 from (4, 7) give (4, 7), (5, 7), (5,
        // 8) and (4, 8).
        for (int64_t i = 0; i < n; ++i) {
            if (i > 0) {
                const int32_t code = codes[i - 1];
                px += code == 0 ? 1 : code == 2 ? -1 : 0;
                py += code == 1 ? 1 : code == 3 ? -1 : 0;
            }
            x[static_cast<size_t>(i)] = static_cast<float>(px);
            y[static_cast<size_t>(i)] = static_cast<float>(py);
        }
    }
    // Small outlines get less filtering: up to 15 codes skip the median and the Gaussian, and
    // below 7 the low-pass as well, so a contour of 4 codes is at most upsampled.
    if (m_medianRadius >= 1 && n > 15) {
        std::vector<float> scratch(static_cast<size_t>(n));
        for (std::vector<float>* signal : {&x, &y}) {
            Sgnl::MedianFilterClosed(signal->data(), scratch.data(), n, m_medianRadius);
            signal->swap(scratch);
        }
    }
    if (n >= 7) {
        // Contours of 7 to 15 codes use the design with twice the cutoff, which smooths them less,
        // and half the warm-up to match.
        const bool full = n > 15 && m_cutoff > 0.0;
        const std::vector<float>& taps = full ? m_taps : m_doubleCutoffTaps;
        // Without taps (a cutoff outside (0, 0.5)) the warm-up length below would divide by an
        // unusable cutoff: the missing design is the error.
        Vtrl::CheckInternal(!taps.empty());
        // With order 3 and cutoff 0.1 this is 4 / 0.1 = 40 samples for a long contour and 2 / 0.1
        // = 20 for a short one.
        const double length = std::ceil(2.0 * (m_order + 1) * (full ? 0.5 : 0.25) / m_cutoff);
        // A cutoff below about 2e-7 would ask for a warm-up beyond any outline's need (and beyond
        // int64): it is capped, which only a filter far too narrow to smooth anything notices.
        const int64_t warmUp = static_cast<int64_t>(std::min(length, SmootherMaxWarmUp));
        SmootherLowpassClosed(taps, warmUp, x);
        SmootherLowpassClosed(taps, warmUp, y);
    }
    if (n > 15 && m_sigma > 0.0) {
        std::vector<float> scratch(static_cast<size_t>(n));
        for (std::vector<float>* signal : {&x, &y}) {
            RecursiveGaussianClosed(m_gaussian, signal->data(), scratch.data(), n);
            signal->swap(scratch);
        }
    }
    int64_t count = n;
    if (m_zoom > 1) {
        // For any zoom above 1 the right side comes to 2, so a contour needs at least two points
        // to be upsampled.
        Vtrl::CheckInternal(n >= (3 * static_cast<int64_t>(m_zoom) - 2) / m_zoom);
        count = n * m_zoom;
        std::vector<float> scratch;
        for (std::vector<float>* signal : {&x, &y}) {
            scratch.resize(static_cast<size_t>(count));
            Sgnl::UpsampleLinearClosed(signal->data(), scratch.data(), n, m_zoom);
            signal->swap(scratch);
        }
    }
    const int64_t rows = static_cast<int64_t>(marks.Up.size());
    for (int64_t i = 0; i < count; ++i) {
        // The first step runs from the last point to the first, which closes the outline.
        const size_t previous = static_cast<size_t>(i == 0 ? count - 1 : i - 1);
        const float xp = x[previous];
        const float yp = y[previous];
        const float xc = x[static_cast<size_t>(i)];
        const float yc = y[static_cast<size_t>(i)];
        int64_t rp = 0;
        int64_t rc = 0;
        if (!SmootherRound(yp, rp) || !SmootherRound(yc, rc) || !std::isfinite(xp) || !std::isfinite(xc)) {
            continue;
        }
        if (yc < yp) {
            const int64_t a = rc;
            const int64_t b = rp;
            int64_t column = 0;
            // A step marks the rows from the smaller rounded y up to, but not including, the
            // larger, so steps that meet on a row do not both mark it. Going from y 5.2 to 2.9
            // marks rows 3 and 4; a step that stays within one rounded row marks none. A one-row
            // step takes the x of its upper end, whichever way it goes.
            if (b == a + 1) {
                if (SmootherRound(xc, column)) {
                    marks.AddUp(a, column);
                }
            } else if (a != b && SmootherRound(std::min(xp, xc), column)) {
                // A step over several rows puts one column on all of them: the leftmost x for up
                // marks, the rightmost for down marks, so the black run is not narrowed. Clipping
                // to the page also keeps a far-off coordinate from running this loop up to a
                // billion times.
                for (int64_t row = std::max<int64_t>(a, 0); row < std::min(b, rows); ++row) {
                    marks.AddUp(row, column);
                }
            }
        } else if (yc > yp) {
            const int64_t a = rp;
            const int64_t b = rc;
            int64_t column = 0;
            if (b == a + 1) {
                if (SmootherRound(xp, column)) {
                    marks.AddDown(a, column);
                }
            } else if (a != b && SmootherRound(std::max(xp, xc), column)) {
                for (int64_t row = std::max<int64_t>(a, 0); row < std::min(b, rows); ++row) {
                    marks.AddDown(row, column);
                }
            }
        }
    }
}

CRLEImageDataPtr CBWImageContourSmoother::Smooth(const CRLEImageDataPtr& source) const
{
    Vtrl::CheckInternal(static_cast<bool>(source));
    const int64_t width = static_cast<int64_t>(GetRleDataWidth(source)) * m_zoom;
    const int64_t height = static_cast<int64_t>(GetRleDataHeight(source)) * m_zoom;
    // Besides matching the services, the limit is what lets stroke ends be narrowed to int16_t
    // further down: no end exceeds the width, and 32511 fits.
    if (width > MaxSmoothedSide || height > MaxSmoothedSide) {
        Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,
                            Vtrl::Format(u"%d x %d", ServicesMaxSide, ServicesMaxSide));
    }
    const CContourImage contours(source);
    CMarks marks;
    marks.Width = width;
    marks.Up.resize(static_cast<size_t>(height));
    marks.Down.resize(static_cast<size_t>(height));

    // Children before their parent, siblings in order, without recursion: rings nest thousands
    // deep on a large page, and colliding marks make the order part of the result.
    const Vtrl::CTree<CContour>& root = contours.GetContours();
    CContour* node = root.GetFirstChild();
    while (node != nullptr) {
        // Goes down to the first leaf. After a sibling step the outer loop descends again, so a
        // contour A with children B and C and a sibling D is visited as B, C, A, D. An image
        // without contours skips the loop and gives rows of terminators only.
        while (node->GetFirstChild() != nullptr) {
            node = node->GetFirstChild();
        }
        for (;;) {
            SmoothContour(*node, marks);
            if (CContour* next = node->GetNext(); next != nullptr) {
                node = next;
                break;
            }
            Vtrl::CTree<CContour>* parent = node->GetParent();
            // The root is only the holder of the outermost contours and not a contour itself, so
            // reaching it ends the walk before the cast below.
            if (parent == &root) {
                node = nullptr;
                break;
            }
            node = static_cast<CContour*>(parent);
        }
    }

    // Up marks open black runs, down marks close them; pairs in ascending order.
    std::vector<CRleStroke> words;
    for (int64_t row = 0; row < height; ++row) {
        const std::vector<int64_t> up = marks.Up[static_cast<size_t>(row)].Columns();
        const std::vector<int64_t> down = marks.Down[static_cast<size_t>(row)].Columns();
        const size_t rowStart = words.size();
        // The k-th up mark goes with the k-th down mark, and surplus marks of either kind are
        // dropped. The columns ascend, so the first up mark at or past the right edge ends the
        // row. A pair in reverse order still gives a run: up 10 and down 4 become 4 to 10.
        for (size_t k = 0; k < up.size() && k < down.size() && up[k] < width; ++k) {
            int64_t lo = std::min(up[k], down[k]);
            const int64_t hi = std::min(std::max(up[k], down[k]), width);
            // A pair on one column would be empty, so it becomes a run one pixel wide to its left:
            // 7 and 7 give 6 to 7. At column 0 there is no room, and the pair is skipped below.
            if (up[k] == down[k]) {
                lo = std::max<int64_t>(up[k] - 1, 0);
            }
            if (lo >= hi) {
                continue;
            }
            // Strokes of a line may not touch, so a run that meets or overlaps the previous one
            // extends it: 3 to 6 followed by 6 to 9 becomes 3 to 9. Starts never decrease within a
            // row, so only End needs changing. The rowStart test keeps the previous row's
            // terminator from being taken for a stroke.
            if (words.size() > rowStart && words.back().End >= lo) {
                words.back().End = static_cast<int16_t>(std::max<int64_t>(words.back().End, hi));
            } else {
                words.push_back({static_cast<int16_t>(lo), static_cast<int16_t>(hi)});
            }
        }
        words.push_back(RleTerminator);
    }
    CRLEImageDataPtr out = CRLEImageData::Create(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                 static_cast<int32_t>(words.size()));
    std::copy(words.begin(), words.end(), out->GetStrokes());
    Vtrl::CheckInternal(IsValidRleImageData(out));
    return out;
}

} // namespace Image
