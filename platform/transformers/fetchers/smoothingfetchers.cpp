// The fetchers over a window of source lines around each result line: Gaussian smoothing, gray
// morphology and the gradient magnitude. A band locks the source lines from the first line of
// the band minus the window's reach to its last plus the reach, computes every line of the band
// from them and gives them back.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "fetchers/darknessrows.h"
#include "fetchers/enhancementfetchers.h"
#include "fetchers/fetchersupport.h"
#include "kernels/gaussrows.h"
#include "kernels/gradientrows.h"
#include "kernels/morphologykernels.h"
#include "kernels/morphologyrows.h"
#include "kernels/pixelrows.h"

namespace Transformers {

using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::ImageKindTraits;
using Image::TImageColorType;

namespace {

// Takes over a fetcher fresh from `new`. The pointer is held as the interface for its colour type,
// found through the class's `Kind`, so a fetcher class must declare that name.
template <class Fetcher> CAnyFetcher Wrap(Fetcher* fetcher, int32_t width, int32_t height)
{
    using Kind = typename ImageKindTraits<Image::FetcherColorType<typename Fetcher::Kind>>::Fetcher;
    return WrapFetcher<Kind>(Vtrl::CPtr<Kind>(fetcher), width, height);
}

// --- Gaussian smoothing ----------------------------------------------------------------------------

// Source and result of colour type C; `Integer` picks the integer passes.
template <TImageColorType C, bool Integer> class CGaussFetcher final : public ImageKindTraits<C>::Fetcher {
public:
    using Traits = ImageKindTraits<C>;
    using Kind = typename Traits::Fetcher;
    using Weight = std::conditional_t<Integer, uint16_t, float>;
    using Source = std::conditional_t<Integer, uint8_t, float>;

    // The weights describe one half of a symmetric window, centre included, so their number is the
    // radius plus one. The list must not be empty, or the radius would come out as -1.
    CGaussFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, std::vector<Weight> weights)
        : m_source(std::move(source)), m_shape(shape), m_weights(std::move(weights))
    {
    }

    void FetchLines(int32_t y, typename Traits::Writer& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        const int32_t width = m_shape.width;
        const int32_t pixelBytes = PixelBytes(C);
        const auto radius = static_cast<int32_t>(m_weights.size()) - 1;
        const CBand band = BandOf(y, BandHeight(C, width), m_shape.height);
        const CDenseRows rows(*m_source, m_shape, band.first - radius, band.end - 1 + radius);
        const auto count = static_cast<size_t>(width) * static_cast<size_t>(pixelBytes);
        // The passes read the source bytes, or, where the floating-point vertical pass has no
        // kernel that makes them float as it reads, every source row made float once.
        const int32_t lo = band.first - radius;
        // The integer passes read bytes in any case. The floating-point pass does so if it has a
        // kernel for it, and then the float copies are not needed.
        const bool bytes = Integer || GaussVerticalReadsBytes();
        if (!bytes) {
            const auto n = static_cast<size_t>(band.end - band.first + 2 * radius);
            m_floats.resize(n * count);
            // Converting up front pays because a row takes part in up to 2 * radius + 1 windows of
            // the band.
            for (size_t i = 0; i < n; ++i) {
                BytesToFloats(rows.Row(lo + static_cast<int32_t>(i)), static_cast<int32_t>(count),
                              m_floats.data() + i * count);
            }
        }
        std::vector<const uint8_t*> byteWindow(2 * static_cast<size_t>(radius) + 1);
        std::vector<const Source*> window(2 * static_cast<size_t>(radius) + 1);
        // Room for one row with `radius` extra pixels at either end: width 100, radius 3 and
        // colour make 106 * 3 = 318 values.
        m_padded.resize(static_cast<size_t>(width + 2 * radius) * static_cast<size_t>(pixelBytes));
        Weight* padded = m_padded.data();
        for (int32_t t = band.first; t < band.end; ++t) {
            if (bytes) {
                for (int32_t k = -radius; k <= radius; ++k) {
                    // Row t itself lands at index `radius`, the middle of the window.
                    byteWindow[static_cast<size_t>(k + radius)] = rows.Row(t + k);
                }
                // The result is written past the left margin, which stays open for the border
                // pixels.
                GaussVertical(byteWindow.data(), m_weights, width * pixelBytes, padded + radius * pixelBytes);
            } else {
                // Integer fetchers have `bytes` set, so they never come here, and the float call
                // is not compiled for them.
                if constexpr (!Integer) {
                    for (int32_t k = -radius; k <= radius; ++k) {
                        window[static_cast<size_t>(k + radius)] =
                            m_floats.data() + static_cast<size_t>(t + k - lo) * count;
                    }
                    GaussVertical(window.data(), m_weights, width * pixelBytes, padded + radius * pixelBytes);
                }
            }
            // Has to run between the passes: it copies the outermost pixels already smoothed
            // vertically, and the horizontal pass then reads `radius` pixels beyond both ends
            // without a special case.
            RepeatBorderPixels(padded, width, pixelBytes, radius);
            if constexpr (C == ICT_RLE) {
                m_dense.resize(static_cast<size_t>(width));
                GaussHorizontal(padded, m_weights, width, 1, m_dense.data());
                // Smoothing turns black and white into grays, so the row is cut at mid-gray to
                // become strokes again.
                WriteLine<Kind>(writer, t, [&](Image::CRleStroke* room) {
                    return ThresholdGrayRow(m_dense.data(), width, 127, room);
                });
            } else {
                WriteLine<Kind>(writer, t, [&](auto* out) {
                    GaussHorizontal(padded, m_weights, width, pixelBytes, reinterpret_cast<uint8_t*>(out));
                });
            }
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    // Half of the window, as explained at the constructor; the radius is derived from its size.
    std::vector<Weight> m_weights;
    // Work rows, kept between bands.
    std::vector<float> m_floats;
    // Holds the weights' type and not bytes, so the vertical pass can hand more than eight bits of
    // precision to the horizontal one.
    std::vector<Weight> m_padded;
    std::vector<uint8_t> m_dense;
};

template <bool Integer> CAnyFetcher MakeGaussFetcher(const Vtrl::CPtr<Image::IImage>& source, double sigma)
{
    const CSourceShape shape = GetSourceShape(source);
    // The lambda is called at once and lets the two cases have different types: a vector of
    // `uint16_t` or one of `float`, matching `Weight` in the fetcher.
    auto weights = [&] {
        if constexpr (Integer) {
            return IntegerGaussWeights(sigma);
        } else {
            return GaussWeights(sigma);
        }
    }();
    switch (shape.colorType) {
    case ICT_Gray:
        return Wrap(new CGaussFetcher<ICT_Gray, Integer>(source, shape, std::move(weights)), shape.width, shape.height);
    case ICT_RGB:
        return Wrap(new CGaussFetcher<ICT_RGB, Integer>(source, shape, std::move(weights)), shape.width, shape.height);
    case ICT_RLE:
        return Wrap(new CGaussFetcher<ICT_RLE, Integer>(source, shape, std::move(weights)), shape.width, shape.height);
    }
    Vtrl::InternalError();
}

// --- Gray morphology -----------------------------------------------------------------------------

// Rows lo .. hi - 1 of an intermediate image (`width` bytes each); rows asked for outside repeat
// the nearest one, which is the image's border row whenever the block holds every image row
// between.
class CRowBlock {
public:
    // Sets a new range without clearing the bytes, so the rows must be written before they are
    // read. The range must hold at least one row, as `Row` clamps to `hi - 1`. Growing the buffer
    // may move it, so pointers taken from `Row` earlier are no longer valid.
    void Reset(int32_t lo, int32_t hi, int32_t width)
    {
        m_lo = lo;
        m_hi = hi;
        m_width = width;
        m_bytes.resize(static_cast<size_t>(hi - lo) * static_cast<size_t>(width));
    }
    int32_t Lo() const { return m_lo; }
    int32_t Hi() const { return m_hi; }
    uint8_t* Row(int32_t t)
    {
        // With rows 10 to 19 held, row 22 yields row 19, the tenth in the buffer.
        const int32_t row = std::clamp(t, m_lo, m_hi - 1);
        return m_bytes.data() + static_cast<size_t>(row - m_lo) * static_cast<size_t>(m_width);
    }

private:
    int32_t m_lo = 0;
    int32_t m_hi = 0;
    int32_t m_width = 0;
    std::vector<uint8_t> m_bytes;
};

// The minimum or maximum over a window reaching `radius` pixels to either side; radius 0 leaves
// the image as it is.
struct CMorphologyStep {
    TExtreme extreme;
    int32_t radius;
};

// An operation as one or two chains of steps and how their results combine.
struct CMorphologyPlan {
    // How the final row is formed. `second` is filled for `FirstMinusSecond` alone; the two source
    // variants subtract with the darkness of the source line.
    enum class TCombine { First, FirstMinusSecond, FirstMinusSource, SourceMinusFirst };
    std::vector<CMorphologyStep> first;
    std::vector<CMorphologyStep> second;
    TCombine combine = TCombine::First;
};

// The rows hold darkness, so a minimum shrinks the dark parts and a maximum grows them. Steps in a
// chain run from left to right.
CMorphologyPlan PlanOf(TMorphology operation, int32_t r)
{
    using C = CMorphologyPlan::TCombine;
    const CMorphologyStep minR{TExtreme::Min, r};
    const CMorphologyStep maxR{TExtreme::Max, r};
    switch (operation) {
    case TMorphology::Erosion:
        return {{minR}, {}, C::First};
    case TMorphology::Dilation:
        return {{maxR}, {}, C::First};
    case TMorphology::Gradient:
        // The maximum over a window is never below its minimum, so in this order the difference
        // can't go negative.
        return {{maxR}, {minR}, C::FirstMinusSecond};
    case TMorphology::Closing:
        return {{maxR, minR}, {}, C::First};
    case TMorphology::Opening:
        return {{minR, maxR}, {}, C::First};
    case TMorphology::OpenClose:
        // Two dilations of radius R are one of radius 2 R.
        return {{minR, {TExtreme::Max, 2 * r}, minR}, {}, C::First};
    case TMorphology::CloseOpen:
        return {{maxR, {TExtreme::Min, 2 * r}, maxR}, {}, C::First};
    case TMorphology::LightTopHat:
        // Closing never lowers a value, so subtracting the source leaves zero or more: what
        // remains are the light details the closing filled in.
        return {{maxR, minR}, {}, C::FirstMinusSource};
    case TMorphology::DarkTopHat:
        // Opening never raises a value, hence the swapped operands.
        return {{minR, maxR}, {}, C::SourceMinusFirst};
    }
    Vtrl::InternalError();
}

// Radii add up along a chain because each step looks that much further into the result of the one
// before. Open-close with radius 3 needs 3 + 6 + 3 = 12 rows. An empty chain gives 0.
int32_t Reach(const std::vector<CMorphologyStep>& steps)
{
    int32_t reach = 0;
    for (const CMorphologyStep& step : steps) {
        reach += step.radius;
    }
    return reach;
}

class CGrayMorphologyFetcher final : public Image::IGrayImageFetcher {
public:
    using Kind = Image::IGrayImageFetcher;

    // `alongRows` lets the window extend within a row, `acrossRows` over neighbouring rows; both
    // together make a square.
    CGrayMorphologyFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, CMorphologyPlan plan,
                           bool alongRows, bool acrossRows)
        : m_source(std::move(source)), m_shape(shape), m_plan(std::move(plan)), m_alongRows(alongRows),
          m_acrossRows(acrossRows)
    {
    }

    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        const int32_t width = m_shape.width;
        const CBand band = BandOf(y, BandHeight(ICT_Gray, width), m_shape.height);
        // Both chains read the same locked rows, so the longer reach counts. A window lying within
        // one row needs no neighbours.
        const int32_t reach = m_acrossRows ? std::max(Reach(m_plan.first), Reach(m_plan.second)) : 0;
        const CDarknessRows source(*m_source, m_shape, band.first - reach, band.end - 1 + reach);
        const auto sourceRow = [&](int32_t t) { return source.Row(t); };
        using C = CMorphologyPlan::TCombine;
        // The shortcut holds when no later step or subtraction needs the result, and when the
        // window is either within a row or small enough for the direct kernels. `m_results[0]` is
        // passed just to fill the parameter and stays untouched.
        if (m_plan.combine == C::First && m_plan.first.size() == 1 &&
            (!m_acrossRows || m_plan.first[0].radius <= Kernels::MaxDirectRadius)) {
            // One step whose result rows come one at a time: straight into the lines.
            Step(m_plan.first[0], sourceRow, band.first, band.end, m_results[0], &writer);
            return;
        }
        // Chains are finished for the whole band before lines are combined. The second may reuse
        // the intermediate blocks, because the first has its result in a block of its own.
        Run(m_plan.first, sourceRow, band, m_results[0]);
        if (!m_plan.second.empty()) {
            Run(m_plan.second, sourceRow, band, m_results[1]);
        }
        for (int32_t t = band.first; t < band.end; ++t) {
            uint8_t* out = writer.LockLine(t);
            const uint8_t* first = m_results[0].Row(t);
            switch (m_plan.combine) {
            case C::First:
                std::copy_n(first, width, out);
                break;
            case C::FirstMinusSecond:
                SubtractRows(first, m_results[1].Row(t), width, out);
                break;
            case C::FirstMinusSource:
                // The source rows can still be read here, as `source` holds them until the method
                // returns.
                SubtractRows(first, source.Row(t), width, out);
                break;
            case C::SourceMinusFirst:
                SubtractRows(source.Row(t), first, width, out);
                break;
            }
            writer.UnlockLine(t);
        }
    }

private:
    // The rows `band` of the chain of steps over the rows of `input`, into `result`.
    template <class InputRow>
    void Run(const std::vector<CMorphologyStep>& steps, InputRow&& input, const CBand& band, CRowBlock& result)
    {
        // Each step's rows: the band widened by the reach of the steps after it, inside the image.
        const int32_t count = static_cast<int32_t>(steps.size());
        int32_t after = m_acrossRows ? Reach(steps) : 0;
        for (int32_t i = 0; i < count; ++i) {
            if (m_acrossRows) {
                // Now the reach of the steps still to come. For open-close with radius 3 it goes
                // 9, 3, 0: a band of rows 32 to 63 has its first step computed for rows 23 to 72,
                // the second for 29 to 66 and the last for the band itself.
                after -= steps[static_cast<size_t>(i)].radius;
            }
            // The two blocks alternate, so a step never writes to the block it reads. Of three
            // steps, the first writes block 0, the second reads 0 and writes 1, and the third
            // reads 1 and writes the result.
            CRowBlock& target = i == count - 1 ? result : m_steps[i % 2];
            // Rows outside the image are not computed; the next step repeats the border row in
            // their place.
            const int32_t lo = std::max(0, band.first - after);
            const int32_t hi = std::min(m_shape.height, band.end + after);
            if (i == 0) {
                Step(steps[0], input, lo, hi, target);
            } else {
                CRowBlock& previous = m_steps[(i - 1) % 2];
                Step(
                    steps[static_cast<size_t>(i)], [&](int32_t t) -> const uint8_t* { return previous.Row(t); }, lo, hi,
                    target);
            }
        }
    }

    // The rows lo .. hi - 1 of one step into `target`, or, with `direct`, into its lines one by
    // one (the across-rows pass then takes each row on its own, which the direct windows allow).
    template <class InputRow>
    void Step(const CMorphologyStep& step, InputRow&& input, int32_t lo, int32_t hi, CRowBlock& target,
              Image::IGrayImageWriter* direct = nullptr)
    {
        const int32_t width = m_shape.width;
        const int32_t r = step.radius;
        if (direct == nullptr) {
            target.Reset(lo, hi, width);
        }
        // Without neighbouring rows each line depends on its own input alone, whatever the radius.
        // The other direction need not be tested, since creation demands at least one.
        if (!m_acrossRows) {
            for (int32_t t = lo; t < hi; ++t) {
                if (direct != nullptr) {
                    ExtremeAlongRow(step.extreme, input(t), width, r, direct->LockLine(t), m_scratch);
                    direct->UnlockLine(t);
                } else {
                    ExtremeAlongRow(step.extreme, input(t), width, r, target.Row(t), m_scratch);
                }
            }
            return;
        }
        if (direct != nullptr && m_alongRows) {
            // The square window across the rows first, into one row, then along it into the line:
            // the extreme over the rectangle either way, without a block of rows between.
            m_window.resize(2 * static_cast<size_t>(r) + 1);
            m_row.resize(static_cast<size_t>(width));
            uint8_t* row = m_row.data();
            for (int32_t t = lo; t < hi; ++t) {
                // Clamping to the image makes the first or last row stand in for those beyond it.
                for (int32_t i = 0; i <= 2 * r; ++i) {
                    m_window[static_cast<size_t>(i)] = input(std::clamp(t - r + i, 0, m_shape.height - 1));
                }
                // The count of 1 asks for a single result row from 2 * r + 1 window rows. The
                // kernel takes a list of output pointers, hence the address of `row`.
                ExtremeAcrossRows(step.extreme, m_window.data(), 1, r, width, &row, m_scratch);
                ExtremeAlongRow(step.extreme, row, width, r, direct->LockLine(t), m_scratch);
                direct->UnlockLine(t);
            }
            return;
        }
        // Rows lo - r .. hi + r - 1, the border rows repeated, first along the rows when the
        // element spans them.
        const int32_t n = hi - lo + 2 * r;
        m_window.resize(static_cast<size_t>(n));
        if (m_alongRows) {
            // Just rows that exist are processed, and `m_along.Row` repeats the border ones. For
            // rows 0 to 31 with radius 5, rows 0 to 36 are computed, while the window has 42
            // entries, the first six of which point to row 0.
            const int32_t first = std::max(0, lo - r);
            const int32_t end = std::min(m_shape.height, hi + r);
            m_along.Reset(first, end, width);
            for (int32_t t = first; t < end; ++t) {
                ExtremeAlongRow(step.extreme, input(t), width, r, m_along.Row(t), m_scratch);
            }
            for (int32_t i = 0; i < n; ++i) {
                m_window[static_cast<size_t>(i)] = m_along.Row(lo - r + i);
            }
        } else {
            for (int32_t i = 0; i < n; ++i) {
                m_window[static_cast<size_t>(i)] = input(std::clamp(lo - r + i, 0, m_shape.height - 1));
            }
        }
        // Reached with `direct` only for a window across rows alone; the square one has returned
        // above.
        if (direct != nullptr) {
            for (int32_t t = lo; t < hi; ++t) {
                uint8_t* out = direct->LockLine(t);
                // The window for line t starts `t - lo` entries in and so covers rows t - r to t +
                // r.
                ExtremeAcrossRows(step.extreme, m_window.data() + (t - lo), 1, r, width, &out, m_scratch);
                direct->UnlockLine(t);
            }
            return;
        }
        m_targets.resize(static_cast<size_t>(hi - lo));
        for (int32_t t = lo; t < hi; ++t) {
            // Taken after `Reset` has sized the block, so the pointers stay valid for the call.
            m_targets[static_cast<size_t>(t - lo)] = target.Row(t);
        }
        // The rows go to the kernel in one call, so that large radii, which the direct path
        // excludes, can be handled over the block as a whole.
        ExtremeAcrossRows(step.extreme, m_window.data(), hi - lo, r, width, m_targets.data(), m_scratch);
    }

    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    CMorphologyPlan m_plan;
    bool m_alongRows;
    bool m_acrossRows;
    // Work rows, kept between bands.
    CRowBlock m_results[2];
    CRowBlock m_steps[2];
    // Separate from `m_steps`, because it is filled while the previous step's block is still being
    // read.
    CRowBlock m_along;
    // Pointers into rows of the current step, rebuilt before use and meaningless between calls.
    std::vector<const uint8_t*> m_window;
    std::vector<uint8_t*> m_targets;
    std::vector<uint8_t> m_row;
    std::vector<uint8_t> m_scratch;
};

// --- Gradient magnitude ----------------------------------------------------------------------------

class CGradientMagnitudeFetcher final : public Image::IGrayImageFetcher {
public:
    using Kind = Image::IGrayImageFetcher;

    CGradientMagnitudeFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape)
        : m_source(std::move(source)), m_shape(shape)
    {
    }

    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        const CBand band = BandOf(y, BandHeight(ICT_Gray, m_shape.width), m_shape.height);
        // Gray and colour lines as they are (the magnitude does not depend on the polarity),
        // black and white as 255 and 0.
        const CDenseRows rows(*m_source, m_shape, band.first - 1, band.end);
        for (int32_t t = band.first; t < band.end; ++t) {
            // The neighbours of the first and last image line lie outside the image; `CDenseRows`
            // is asked for them all the same and decides what they are. The pixel size is the
            // source's, while the result has one byte per pixel.
            GradientMagnitudeRow(rows.Row(t - 1), rows.Row(t), rows.Row(t + 1), m_shape.width,
                                 PixelBytes(m_shape.colorType), writer.LockLine(t), m_scratch);
            writer.UnlockLine(t);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    std::vector<int32_t> m_scratch;
};

} // namespace

CAnyFetcher CreateGaussFetcher(const Vtrl::CPtr<Image::IImage>& source, double sigma, bool integer)
{
    // The flag becomes a template argument here, so the choice between integer and float
    // arithmetic is made once and not per line.
    return integer ? MakeGaussFetcher<true>(source, sigma) : MakeGaussFetcher<false>(source, sigma);
}

CAnyFetcher CreateGrayMorphologyFetcher(const Vtrl::CPtr<Image::IImage>& source, TMorphology operation, int32_t radius,
                                        bool alongRows, bool acrossRows)
{
    const CSourceShape shape = GetSourceShape(source);
    // The bound of 1,048,576 keeps row arithmetic within 32 bits: the longest chains reach 4 *
    // radius, at most 4,194,304 rows. At least one direction must be set, as `Step` relies on it.
    // Radius 0 is allowed and makes the steps copies.
    Vtrl::CheckInternal(radius >= 0 && radius <= (1 << 20) && (alongRows || acrossRows));
    // The result is gray for sources of each kind, since the rows are read as darkness.
    return Wrap(new CGrayMorphologyFetcher(source, shape, PlanOf(operation, radius), alongRows, acrossRows),
                shape.width, shape.height);
}

CAnyFetcher CreateGradientMagnitudeFetcher(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    // Gray here too, also for a colour source, and of the source's size.
    return Wrap(new CGradientMagnitudeFetcher(source, shape), shape.width, shape.height);
}

} // namespace Transformers
