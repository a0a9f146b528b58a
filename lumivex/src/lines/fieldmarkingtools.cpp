// The field image data and the tools of the field-marking finders built on it.
//
// Both profiles come from the locked rows, never from a transposition: the column profile is a
// difference array (+1 at each stroke's start, -1 one past its exclusive end) and one running sum;
// the row profile entry y is the number of columns black in row y or row y - 1, which is the
// length of the union of the two rows' strokes. That is what projecting the transposed image
// gives, entry for entry. The slant-free copy is written row by row the same way: output row y
// takes, over each stretch of columns that share one shift f, the strokes of source row y - f.
#include "lines/fieldmarkingtools.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// Counts the black pixels of one line. End is exclusive, so strokes [2, 5) and [9, 10) give 3 + 1
// = 4.
int32_t LineLength(const CRleStroke* line)
{
    int32_t length = 0;
    for (; !IsRleTerminator(*line); ++line) {
        length += line->End - line->Start;
    }
    return length;
}

// The number of pixels black in both lines.
int32_t OverlapLength(const CRleStroke* a, const CRleStroke* b)
{
    // Walks both stroke lists side by side, which needs each of them in ascending order. For a =
    // [0, 10) and b = [2, 4), [6, 12) the shared parts are 2 and 4 pixels, 6 in all.
    int32_t overlap = 0;
    while (!IsRleTerminator(*a) && !IsRleTerminator(*b)) {
        const int32_t start = std::max(a->Start, b->Start);
        const int32_t end = std::min(a->End, b->End);
        if (end > start) {
            overlap += end - start;
        }
        // The stroke that ends first cannot meet anything further on, while the other may still
        // overlap the next one. On equal ends b advances, and the next comparison with a adds
        // nothing.
        if (a->End < b->End) {
            ++a;
        } else {
            ++b;
        }
    }
    return overlap;
}

// Adds the strokes of one line to a difference profile of width + 2 entries.
void AddLineToDifferences(int16_t* differences, const CRleStroke* line)
{
    // Because the -1 lands one past the exclusive end, a stroke [3, 5) raises entries 3, 4 and 5.
    // Entry x therefore counts the rows that are black in column x or column x - 1.
    for (; !IsRleTerminator(*line); ++line) {
        ++differences[line->Start];
        --differences[line->End + 1];
    }
}

void StartDifferences(CFieldProfile& profile, int32_t width)
{
    // A stroke may end at the width itself, and its -1 then goes to entry width + 1: for width 10
    // that is entry 11, the last of 12.
    profile.SetSize(width + 2);
    // The caller may pass a profile that was used before, and the differences must start from
    // zero.
    std::fill(profile.begin(), profile.end(), int16_t{0});
}

// Turns the differences into counts in place. Each +1 has its -1 further right, so the last entry
// comes back to 0. The sum is a count of added rows and has to fit in int16_t.
void RunningSum(CFieldProfile& profile)
{
    int16_t sum = 0;
    for (int16_t& entry : profile) {
        sum = static_cast<int16_t>(sum + entry);
        entry = sum;
    }
}

// Appends [start, end) to the strokes written so far, joining it to a stroke it touches.
CRleStroke* AppendStroke(CRleStroke* out, CRleStroke* begin, int32_t start, int32_t end)
{
    // Shifted stretches cut strokes at their borders, and this joins the parts again: [2, 5)
    // followed by 5 to 8 becomes [2, 8). GetRowExtents relies on strokes that do not touch. The
    // test against begin keeps out[-1] inside the line, and callers must append from left to
    // right.
    if (out != begin && out[-1].End == start) {
        out[-1].End = static_cast<int16_t>(end);
        return out;
    }
    *out = {static_cast<int16_t>(start), static_cast<int16_t>(end)};
    return out + 1;
}

// The median's spread: max(|median - entry at 3n/4|, |median - entry at n/4|) of a sorted list.
int64_t Spread(const std::vector<int32_t>& sorted)
{
    // The list must not be empty, as entry n / 2 is read at once. For 1, 2, 3, 4, 5, 6, 9, 9 the
    // entries at 4, 6 and 2 are 5, 9 and 3, so the spread is max(4, 2) = 4.
    const size_t n = sorted.size();
    const int64_t median = sorted[n / 2];
    return std::max(std::abs(median - sorted[3 * n / 4]), std::abs(median - sorted[n / 4]));
}

} // namespace

// --- CMarkingLine --------------------------------------------------------------------------------

const Vtrl::CRect& CMarkingLine::GetPiece(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_pieces.GetSize());
    return m_pieces[index];
}

void CMarkingLine::AddPiece(const Vtrl::CRect& piece)
{
    // An empty piece is still stored and counted, so piece indices follow the order of the calls;
    // it just does not touch the bounds.
    m_pieces.Add(piece);
    if (piece.IsEmpty()) {
        return;
    }
    // The first non-empty piece replaces the bounds outright, because a union with the coordinates
    // of an empty rectangle could stretch them.
    if (m_bounds.IsEmpty()) {
        m_bounds = piece;
        return;
    }
    m_bounds = {std::min(m_bounds.left, piece.left), std::min(m_bounds.top, piece.top),
                std::max(m_bounds.right, piece.right), std::max(m_bounds.bottom, piece.bottom)};
}

// --- CFieldMarkingImageData ----------------------------------------------------------------------

CFieldMarkingImageData::CFieldMarkingImageData(const Vtrl::CPtr<IImage>& image) : m_image(image)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // The reader is kept as a member because m_lines points into lines that stay locked for the
    // life of this object.
    m_reader = CreateRLEImageReader(image);
    // With the room reserved, push_back does not reallocate and so cannot fail after LockLine has
    // succeeded, which would leave a locked line that m_lines does not know.
    m_lines.reserve(static_cast<size_t>(m_height));
    try {
        for (int32_t y = 0; y < m_height; ++y) {
            m_lines.push_back(m_reader->LockLine(y));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the lines locked so far are
        // released here; m_lines holds exactly those.
        for (int32_t y = static_cast<int32_t>(m_lines.size()) - 1; y >= 0; --y) {
            m_reader->UnlockLine(y);
        }
        throw;
    }
}

CFieldMarkingImageData::~CFieldMarkingImageData()
{
    // The destructor body runs before the members are destroyed, so the reader is still there to
    // take the lines back.
    for (int32_t y = static_cast<int32_t>(m_lines.size()) - 1; y >= 0; --y) {
        m_reader->UnlockLine(y);
    }
}

void CFieldMarkingImageData::EnsureTransposedImage()
{
    // Built on first use and kept, so finders that need no transposed image do not pay for one.
    if (m_transposedImage == nullptr) {
        m_transposedImage = TransposeBWImage(m_image);
    }
}

const Vtrl::CPtr<IImage>& CFieldMarkingImageData::GetTransposedImage()
{
    EnsureTransposedImage();
    return m_transposedImage;
}

Vtrl::CPtr<CFieldMarkingImageData> CFieldMarkingImageData::MakeTransposedImageData()
{
    EnsureTransposedImage();
    Vtrl::CPtr<CFieldMarkingImageData> transposed = new CFieldMarkingImageData(m_transposedImage);
    // Transposing twice gives the original, so the new object can hand back this image without
    // computing it. It holds the image and not this data object, which keeps the two from owning
    // each other in a ring.
    transposed->m_transposedImage = m_image;
    // Columns here are rows there, so a finished profile changes its role and is not computed
    // again. An empty profile means not computed yet, and the new object then works it out when
    // asked.
    if (!m_columnProfile.IsEmpty()) {
        m_columnProfile.CopyTo(transposed->m_rowProfile);
    }
    if (!m_rowProfile.IsEmpty()) {
        m_rowProfile.CopyTo(transposed->m_columnProfile);
    }
    return transposed;
}

const Vtrl::CPtr<CFieldMarkingImageData>& CFieldMarkingImageData::GetTransposedImageData()
{
    // The profiles are handed over at this first call; one computed here later is not passed on to
    // the kept object.
    if (m_transposedData == nullptr) {
        m_transposedData = MakeTransposedImageData();
    }
    return m_transposedData;
}

const CFieldProfile& CFieldMarkingImageData::GetColumnProfile()
{
    // A computed profile has width + 2 entries, so even an image without columns does not look
    // uncomputed afterwards.
    if (m_columnProfile.IsEmpty()) {
        ProjectRows(m_columnProfile, *this, 0, m_height);
    }
    return m_columnProfile;
}

const CFieldProfile& CFieldMarkingImageData::GetRowProfile()
{
    if (m_rowProfile.IsEmpty()) {
        ComputeRowProfile();
    }
    return m_rowProfile;
}

void CFieldMarkingImageData::ComputeRowProfile()
{
    // The size matches a column profile of the transposed image, its width being this height, so
    // the two can be copied into each other.
    m_rowProfile.SetSize(m_height + 2);
    int32_t previousLength = 0;
    const CRleStroke* previous = nullptr;
    for (int32_t y = 0; y < m_height; ++y) {
        const CRleStroke* line = m_lines[static_cast<size_t>(y)];
        const int32_t length = LineLength(line);
        // Row 0 has no row above it and counts its own strokes alone.
        const int32_t overlap = previous == nullptr ? 0 : OverlapLength(previous, line);
        // The union is both lengths less the shared part: [2, 6) above [4, 9) gives 5 + 4 - 2 = 7,
        // which is columns 2 to 8.
        m_rowProfile[y] = static_cast<int16_t>(length + previousLength - overlap);
        previous = line;
        previousLength = length;
    }
    // Below the last row nothing is black, so this entry is the length of that row, or 0 for an
    // image without rows.
    m_rowProfile[m_height] = static_cast<int16_t>(previousLength);
    m_rowProfile[m_height + 1] = 0;
}

bool CFieldMarkingImageData::GetRowExtents(const Vtrl::CRect& rect, std::vector<int32_t>& mins,
                                           std::vector<int32_t>& maxs) const
{
    Vtrl::CheckInternal(rect.top >= 0 && rect.top <= m_height);
    Vtrl::CheckInternal(rect.bottom >= 0 && rect.bottom <= m_height);
    // An inverted rectangle is treated as having no rows; the plain difference would turn into a
    // huge size_t.
    const size_t rows = rect.bottom > rect.top ? static_cast<size_t>(rect.bottom - rect.top) : 0;
    // A row without strokes keeps its minimum above its maximum, and MeasureLineQuality recognises
    // empty rows by that.
    mins.assign(rows, INT32_MAX);
    maxs.assign(rows, INT32_MIN);
    bool found = false;
    if (rows != 0 && m_lineEnds.empty()) {
        FindLineEnds();
    }
    for (size_t row = 0; row < rows; ++row) {
        const size_t y = static_cast<size_t>(rect.top) + row;
        // Strokes ascend and do not touch, so their ends ascend too.
        const CRleStroke* stroke =
            std::partition_point(m_lines[y], m_lineEnds[y], [&](const CRleStroke& s) { return s.End < rect.left; });
        // Both side tests include equality, so strokes that merely touch the rectangle count: for
        // sides 10 and 20, [5, 10) and [20, 25) are both taken. The extents are not clipped, so
        // the first yields 5 and 10, and callers can see how far a stroke reaches outside.
        for (; stroke != m_lineEnds[y] && stroke->Start <= rect.right; ++stroke) {
            mins[row] = std::min<int32_t>(mins[row], stroke->Start);
            maxs[row] = std::max<int32_t>(maxs[row], stroke->End);
            found = true;
        }
    }
    return found;
}

void CFieldMarkingImageData::FindLineEnds() const
{
    // The ends point at the terminators of the locked lines, so they stay valid as long as m_lines
    // does, and they give the binary search above its upper limit.
    m_lineEnds.resize(m_lines.size());
    for (size_t y = 0; y < m_lines.size(); ++y) {
        const CRleStroke* end = m_lines[y];
        while (!IsRleTerminator(*end)) {
            ++end;
        }
        m_lineEnds[y] = end;
    }
}

Vtrl::CPtr<CFieldMarkingImageData> CFieldMarkingImageData::MakeSlantFreeImageData(const Vtrl::rational& slant,
                                                                                  std::vector<int32_t>& columnShifts)
{
    // f(x) = floor(slant x + 1/2) = floor((2 p x + q) / 2 q) for slant p / q, exact in 64 bits.
    const int64_t p = slant.Numerator();
    const int64_t q = slant.Denominator();
    columnShifts.resize(static_cast<size_t>(m_width));
    std::vector<CColumnStretch> stretches;
    for (int32_t x = 0; x < m_width; ++x) {
        // For slant 1/4 this is floor((2x + 4) / 8): columns 0 and 1 get shift 0, columns 2 to 5
        // get 1, column 6 gets 2. A true floor matters for negative slants: with -1/4, column 3
        // gives floor(-2 / 8) = -1, where truncation would give 0.
        const int64_t shift = Tolvar::FloorDiv(2 * p * x + q, 2 * q);
        // The caller receives the shift before it is limited to the height, so columnShifts can
        // hold larger values than the stretches.
        columnShifts[static_cast<size_t>(x)] = static_cast<int32_t>(std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX));
        // Every shift beyond the height moves the whole column out: one stretch for all of them.
        const int32_t moved = static_cast<int32_t>(std::clamp<int64_t>(shift, -m_height, m_height));
        // Neighbouring columns with one shift are merged into a half-open range, so the stretches
        // ascend and cover all columns without gaps.
        if (stretches.empty() || stretches.back().shift != moved) {
            stretches.push_back({x, x + 1, moved});
        } else {
            stretches.back().end = x + 1;
        }
    }

    const Vtrl::CPtr<IImageServices> services = Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<IImage> shifted = services->CreateMemoryRLEImage(m_image->GetImageInfo());
    // The writer is a temporary that ends with this statement; a named variable would still be
    // alive when the constructor below locks the lines.
    WriteShiftedLines(*CreateRLEImageWriter(shifted), stretches);
    // The writer is gone: a memory image is read only without one.
    return new CFieldMarkingImageData(shifted);
}

void CFieldMarkingImageData::WriteShiftedLines(IRLEImageWriter& writer,
                                               const std::vector<CColumnStretch>& stretches) const
{
    for (int32_t y = 0; y < m_height; ++y) {
        CRleStroke* const begin = writer.BeginLine(y);
        CRleStroke* out = begin;
        // Stretches ascend and so do the strokes within each, so the output is built from left to
        // right, as AppendStroke needs.
        for (const CColumnStretch& stretch : stretches) {
            const int32_t source = y - stretch.shift;
            // Rows that would come from outside the image add nothing and leave the stretch white.
            // A shift limited to plus or minus the height ends up here for every y.
            if (source < 0 || source >= m_height) {
                continue;
            }
            const CRleStroke* stroke = m_lines[static_cast<size_t>(source)];
            // The first stroke ending after the stretch's start; the line's strokes ascend.
            const CRleStroke* last = stroke;
            while (!IsRleTerminator(*last)) {
                ++last;
            }
            // A stroke that ends exactly at the start of the stretch has no pixel in it, so the
            // search wants an End strictly greater.
            stroke =
                std::upper_bound(stroke, last, stretch.start, [](int32_t x, const CRleStroke& s) { return x < s.End; });
            for (; stroke != last && stroke->Start < stretch.end; ++stroke) {
                // The stroke is clipped to the stretch, since the columns beyond it take their
                // pixels from another source row. With stretches [0, 2) and [2, 6), both sources
                // black throughout, the parts [0, 2) and [2, 6) leave as [0, 6).
                out = AppendStroke(out, begin, std::max<int32_t>(stroke->Start, stretch.start),
                                   std::min<int32_t>(stroke->End, stretch.end));
            }
        }
        *out++ = RleTerminator;
        // out has moved past the terminator, so the end handed over includes it.
        writer.EndLine(y, out);
        writer.UnlockLine(y);
    }
}

// --- Projections ---------------------------------------------------------------------------------

void ProjectRows(CFieldProfile& profile, const Vtrl::CPtr<IImage>& image, int32_t start, int32_t end)
{
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(start >= 0);
    Vtrl::CheckInternal(end <= info->GetHeight());
    Vtrl::CheckInternal(start <= end);
    StartDifferences(profile, info->GetWidth());
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    // The end row is exclusive, and start equal to end gives a profile of zeros. A line is needed
    // only while its strokes are added, so it is unlocked straight away.
    for (int32_t y = start; y < end; ++y) {
        AddLineToDifferences(profile.begin(), reader->LockLine(y));
        reader->UnlockLine(y);
    }
    RunningSum(profile);
}

void ProjectRows(CFieldProfile& profile, const CFieldMarkingImageData& data, int32_t start, int32_t end)
{
    Vtrl::CheckInternal(start >= 0);
    Vtrl::CheckInternal(end <= data.GetHeight());
    Vtrl::CheckInternal(start <= end);
    StartDifferences(profile, data.GetWidth());
    // Reads the lines that the data object already holds locked, so no reader is needed; the
    // result is the same as from the image overload.
    for (int32_t y = start; y < end; ++y) {
        AddLineToDifferences(profile.begin(), data.GetLine(y));
    }
    RunningSum(profile);
}

void ProjectRowRanges(CFieldProfile& profile, const Vtrl::CPtr<IImage>& image, const CCandidates& candidates)
{
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t height = info->GetHeight();
    StartDifferences(profile, info->GetWidth());
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    for (const CCandidate& candidate : candidates) {
        // The ranges are clamped to the image, so a candidate may reach over its edge. Last is
        // exclusive here, and a row that lies in two ranges is counted twice.
        for (int32_t y = std::max(0, candidate.First), end = std::min(height, candidate.Last); y < end; ++y) {
            AddLineToDifferences(profile.begin(), reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
    RunningSum(profile);
}

int32_t EstimateCellPitch(const CMarkingLine* leftSide, const CMarkingLine* rightSide, const CCandidates& candidates,
                          const CFieldMarkingParams& params)
{
    // A known pitch wins over any estimate; without one, the cell count is needed to divide the
    // span.
    if (params.Pitch != -1) {
        return params.Pitch;
    }
    if (params.Cells == -1) {
        return -1;
    }
    int32_t span = 0;
    // Both sides are needed for the outer span. If one is missing, the candidates stand in for
    // both, even when the other side is known.
    if (leftSide != nullptr && rightSide != nullptr) {
        span = rightSide->GetBounds().right - leftSide->GetBounds().left;
    } else if (candidates.IsEmpty()) {
        return -1;
    } else {
        // Expects the candidates in order from left to right; otherwise the span could turn
        // negative and stop at the check below.
        span = candidates[candidates.GetSize() - 1].Last - candidates[0].First;
    }
    Vtrl::CheckInternal(span >= 0);
    Vtrl::CheckInternal(params.Cells > 0);
    // The division drops the remainder: a span of 403 over 4 cells gives 100.
    return span / params.Cells;
}

int32_t MeasureLineQuality(const CFieldMarkingImageData& data, const Vtrl::CRect& rect)
{
    std::vector<int32_t> mins, maxs;
    // Once a stroke has been found the rectangle has at least one row, so the height in the
    // divisor below is above zero.
    if (!data.GetRowExtents(rect, mins, maxs)) {
        return 0;
    }
    // Row statistics: the centre and width of every row whose stroke stays near the rectangle.
    const int64_t w = int64_t{rect.right} - rect.left;
    std::vector<int32_t> centres, widths;
    int64_t emptyRows = 0;
    for (size_t row = 0; row < mins.size(); ++row) {
        if (mins[row] > maxs[row]) {
            // Rows reaching further out than the margin are neither empty nor measured. For sides
            // 10 and 14 the margin is 4, and extents from 6 to 18 are accepted.
            ++emptyRows;
        } else if (mins[row] >= rect.left - w && maxs[row] <= rect.right + w) {
            centres.push_back((mins[row] + maxs[row]) / 2);
            widths.push_back(maxs[row] - mins[row]);
        }
    }
    Vtrl::CheckInternal(centres.size() == widths.size());
    if (centres.empty()) {
        return 0;
    }
    std::sort(centres.begin(), centres.end());
    std::sort(widths.begin(), widths.end());
    // A spread of one pixel costs nothing, so ordinary edge jitter does not lower the quality.
    const int64_t cs = std::max<int64_t>(0, Spread(centres) - 1);
    const int64_t ws = std::max<int64_t>(0, Spread(widths) - 1);
    // The width at three fifths of the sorted list, entry 6 of 10, is the scale for the width
    // spread. It is also a factor of the divisor, so it must not be zero.
    const int64_t w60 = widths[3 * widths.size() / 5];
    const int64_t h = int64_t{rect.bottom} - rect.top;
    // 100 (1 - 10 cs / H - ws / (2 w60) - 2 r / H) over the common denominator 2 H w60, rounded
    // half up as floor(value + 1/2); 64 bits, since a page-sized black area passes 2^31 here.
    const int64_t denominator = 2 * h * w60;
    // With h 50, w60 4, cs 1, ws 1 and 2 empty rows the denominator is 400 and the numerator 100 *
    // (400 - 80 - 50 - 32) = 23800. That is 59.5, and the next line makes it (47600 + 400) / 800 =
    // 60.
    const int64_t numerator = 100 * (denominator - 20 * cs * w60 - ws * h - 4 * emptyRows * w60);
    const int64_t quality = Tolvar::FloorDiv(2 * numerator + denominator, 2 * denominator);
    // Large penalties push the value below zero, and such lines are reported as 0, just like an
    // area without strokes.
    return static_cast<int32_t>(std::max<int64_t>(0, quality));
}

// --- CNaiveCandidatesFinder ----------------------------------------------------------------------

CNaiveCandidatesFinder::CNaiveCandidatesFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data, const Vtrl::CRect& rect)
    : m_rect(rect)
{
    Vtrl::CheckInternal(data != nullptr);
    Vtrl::CheckInternal(rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
                        rect.right <= data->GetWidth() && rect.bottom <= data->GetHeight());
    // The search runs on a cut-out whose column 0 is rect.left, so each result has rect.left added
    // back before it is returned.
    m_data = new CFieldMarkingImageData(CutImageToRect(data->GetImage(), rect));
}

void CNaiveCandidatesFinder::NextRun(const CFieldProfile& profile, int32_t from, int32_t& begin, int32_t& end) const
{
    const int32_t size = profile.GetSize();
    // Finds the next half-open run of accepted entries. When none is left, begin and end both
    // equal the profile size, and callers test begin for that.
    begin = from;
    while (begin < size && !IsCandidate(profile[begin])) {
        ++begin;
    }
    end = begin;
    while (end < size && IsCandidate(profile[end])) {
        ++end;
    }
}

void CNaiveCandidatesFinder::FindAll(CCandidates& candidates) const
{
    candidates.DeleteAll();
    const CFieldProfile& profile = m_data->GetColumnProfile();
    int32_t begin = 0, end = 0;
    // `from` is passed by value, so end can serve as the start of the next search and receive its
    // result in the same call.
    for (NextRun(profile, 0, begin, end); begin < profile.GetSize(); NextRun(profile, end, begin, end)) {
        // A wall in columns [3, 5) raises entries 3 to 5. If all three are accepted, the run is
        // [3, 6), and with rect.left 100 the candidate is 103 to 105. Last is thus the last
        // profile entry and at the same time the exclusive end of the wall, which is how
        // ProjectRowRanges reads it.
        candidates.Add({begin + m_rect.left, end - 1 + m_rect.left, 1});
    }
}

bool CNaiveCandidatesFinder::FindFirst(int32_t& first, int32_t& last) const
{
    const CFieldProfile& profile = m_data->GetColumnProfile();
    int32_t begin = 0, end = 0;
    NextRun(profile, 0, begin, end);
    // Without a run the outputs are left as the caller passed them.
    if (begin >= profile.GetSize()) {
        return false;
    }
    first = begin + m_rect.left;
    last = end - 1 + m_rect.left;
    return true;
}

// --- CDividerBuilder -----------------------------------------------------------------------------

CDividerBuilder::CDividerBuilder(const Vtrl::CPtr<CFieldMarkingImageData>& data, int32_t top, int32_t bottom,
                                 int32_t width)
    : m_data(data), m_top(top), m_bottom(bottom), m_width(width)
{
    Vtrl::CheckInternal(data != nullptr);
    // The bottom and the width must be known, while a top of -1 is allowed and makes BuildDividers
    // search for it.
    Vtrl::CheckInternal(bottom != -1);
    Vtrl::CheckInternal(width != -1);
}

int32_t CDividerBuilder::FindTop(const CCandidates& candidates)
{
    // Entry y: the candidate columns black in row y (or y - 1).
    CFieldProfile profile;
    // Rows of the transposed image are columns of the page, so the candidates' column ranges can
    // be projected as row ranges.
    ProjectRowRanges(profile, m_data->GetTransposedImage(), candidates);
    const int64_t n = candidates.GetSize();
    const int32_t c = m_width;
    const int32_t e = std::max(5, c / 2);
    // n walls of width c give a count of about n * c in a row that crosses them all. For 4 walls
    // of width 10 a jump must exceed 20, and a count under 13 means that the walls have ended; the
    // jump is measured over e = 5 rows.
    const int64_t rise = n * c / 2;
    const int64_t low = n * c / 3;
    // Scans upwards, starting one wall width above the bottom. The start is limited to the last
    // profile entry, and the loop stops while j - e is still a valid index.
    for (int32_t j = std::min(m_bottom - c, profile.GetSize() - 1); j - e >= 0; --j) {
        const int32_t below = profile[j];
        const int32_t above = profile[j - e];
        if (below - above > rise) {
            // The top is the sharpest step inside the window.
            const int32_t sign = above >= below ? -1 : 1;
            int32_t bestStep = INT32_MIN;
            int32_t top = -1;
            // The step is credited to the row below it, and the first of equal steps wins. With j
            // = 21, e = 5 and entries 2 at 16, 38 at 17 and 40 from 18 on, the largest step is 36
            // and the top is 17.
            for (int32_t k = j - e; k < j; ++k) {
                const int32_t step = sign * (profile[k + 1] - profile[k]);
                if (step > bestStep) {
                    bestStep = step;
                    top = k + 1;
                }
            }
            return top;
        }
        // The count faded without a sharp jump, so the current row is taken as the top. The jump
        // test comes first because it locates the top more exactly.
        if (below < low) {
            return j;
        }
    }
    return -1;
}

void CDividerBuilder::ReplaceByGrid(CCandidates& candidates, const CGridNodes& nodes) const
{
    CCandidates replaced;
    for (const CGridNode& node : nodes) {
        if (node.Candidate >= 0) {
            replaced.Add(candidates[node.Candidate]);
        } else {
            // A node without a candidate gets one of the common width around its position:
            // position 100 and width 5 give 98 to 103.
            const int32_t first = node.Position - m_width / 2;
            replaced.Add({first, first + m_width, 1});
        }
    }
    // Nodes refer to candidates by index, so the old list must stay intact until the new one is
    // complete.
    replaced.MoveTo(candidates);
}

bool CDividerBuilder::BuildDividers(const CCandidates& candidates, CMarkingLines& dividers)
{
    // Emptied before anything can fail, so a false result does not leave dividers of an earlier
    // call behind.
    dividers.FreeBuffer();
    const int32_t top = m_top != -1 ? m_top : FindTop(candidates);
    if (top == -1) {
        return false;
    }
    Vtrl::CheckInternal(top < m_bottom);
    m_usedTop = top;
    CFieldProfile profile;
    ProjectRows(profile, *m_data, top, m_bottom);
    const int32_t c = m_width;
    for (const CCandidate& candidate : candidates) {
        // The window reaches one wall width beyond the candidate on both sides, so a wall slightly
        // off its expected place is still found.
        const int32_t left = std::max(0, candidate.First - c);
        const int32_t right = std::min(m_data->GetWidth(), candidate.Last + c);
        Vtrl::CheckInternal(left < right && top < m_bottom);
        // The strongest column; among equal ones the nearest to the candidate's middle (the first
        // on equal distance), since a profile entry also counts the column left of it and so the
        // neighbourhood can hold the one-column tail of a neighbouring wall as high as the wall.
        const int64_t twiceMiddle = int64_t{candidate.First} + candidate.Last;
        // Distances are compared doubled to avoid half columns: for a candidate from 10 to 13 the
        // doubled middle is 23, and columns 11 and 12 are both at distance 1.
        const auto distance = [&](int32_t x) { return std::abs(2 * int64_t{x} - twiceMiddle); };
        int32_t peak = -1;
        int32_t peakValue = 0;
        for (int32_t x = left; x < right; ++x) {
            if (profile[x] > peakValue || (peak != -1 && profile[x] == peakValue && distance(x) < distance(peak))) {
                peakValue = profile[x];
                peak = x;
            }
        }
        // A peak must be above 0, so a window that is white over the whole height yields no
        // divider. The output can therefore be shorter than the candidate list, and the indices of
        // the two need not match.
        if (peak == -1) {
            continue;
        }
        // The wall extends from the peak to both sides as long as entries hold two thirds of it,
        // 33 for a peak of 50. The first weaker entry ends it, so a separate neighbour is not
        // joined on.
        const int32_t threshold = 2 * peakValue / 3;
        int32_t start = peak;
        while (start - 1 >= left && profile[start - 1] >= threshold) {
            --start;
        }
        int32_t end = peak + 1;
        while (end < right && profile[end] >= threshold) {
            ++end;
        }
        auto divider = new CMarkingLine(end - start);
        dividers.Add(divider);
        // The rectangle spans the full height from top to bottom, whatever gaps the wall has in
        // between.
        divider->AddPiece({start, top, end, m_bottom});
    }
    // True means that the vertical range was settled; the list of dividers may still be empty.
    return true;
}

} // namespace Image
