// The small-angle rotation of black-and-white images on their runs.
#include "transforms/rotation/rlesmallanglesrotator.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"
#include "rle/rlelines.h"
#include "transforms/rotation/rotationrows.h"

namespace Image {

namespace {

// Raises the internal error for an angle that is not small and hands any other back unchanged.
const Vtrl::rational& CheckedSmallAngle(const Vtrl::rational& angleDegrees)
{
    Vtrl::CheckInternal(IsSmallRotationAngle(angleDegrees));
    return angleDegrees;
}

} // namespace

CRLESmallAnglesRotator::CRLESmallAnglesRotator(Vtrl::CPtr<IImage> source, const Vtrl::rational& angleDegrees)
    : CRotateImplBase(std::move(source), angleDegrees, false, false)
{
    // The base is already constructed here, so an error raised by its constructor comes before
    // this check.
    CheckedSmallAngle(angleDegrees);
    // A null projection doubles as the flag that sends FetchLines down its copying path.
    if (m_sampling.Sin() != 0) {
        m_projection = std::make_unique<CRunRotation>(m_sampling);
    }
    m_linesPerBlock = FetchBandHeight(ICT_RLE, m_sampling.ResultWidth());
}

void CRLESmallAnglesRotator::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    const int32_t resultWidth = m_sampling.ResultWidth();
    const int32_t resultHeight = m_sampling.ResultHeight();
    Vtrl::CheckInternal(y >= 0 && y < resultHeight);
    const auto [first, end] = BlockOfLine(y, m_linesPerBlock, resultHeight);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(m_source);
    if (m_projection == nullptr) {
        // The sine rounds to 0: the result is the source (same size), line for line.
        for (int32_t line = first; line < end; ++line) {
            const CRleStroke* from = reader->LockLine(line);
            // The length is counted first because the writer is asked for room for exactly that
            // many words.
            const int32_t words = CountRleLineWords(from);
            CRleStroke* room = nullptr;
            // If the writer raises, the source line must be given back here, since nothing else
            // unlocks it.
            try {
                room = writer.BeginLine(line, words);
            } catch (...) {
                reader->UnlockLine(line);
                throw;
            }
            std::memcpy(room, from, sizeof(CRleStroke) * static_cast<size_t>(words));
            reader->UnlockLine(line);
            writer.EndLine(line, room + words);
            writer.UnlockLine(line);
        }
        return;
    }
    // The span lists of the last fetch are emptied, not freed: their room is made once.
    CSpanRows& rows = m_rows;
    rows.First = first;
    // The width in units of 1/32768 pixel; 64 bits are needed because a width of 65536 already
    // gives 2^31.
    rows.Limit = int64_t{32768} * resultWidth;
    rows.Rows.resize(static_cast<size_t>(end - first));
    // A starting capacity, not a bound: a width of 2480 reserves 248 spans, a width of 50 reserves
    // 8, and a busier row makes its list grow.
    const size_t room = static_cast<size_t>(std::max(8, resultWidth / 10));
    for (std::vector<CSpan>& spans : rows.Rows) {
        spans.clear();
        spans.reserve(room);
    }
    int32_t sourceFirst = 0;
    int32_t sourceEnd = 0;
    // The range is half-open; when it is empty neither loop below runs, and the lines hold only
    // what the background adds.
    m_projection->SourceRowRange(first, end, sourceFirst, sourceEnd);
    if (m_blackBackground) {
        m_projection->AddBackgroundSpans(true, rows);
    }
    // In this order the pieces of a result row arrive from left to right.
    const auto project = [&](int32_t row) {
        const CRleStroke* line = reader->LockLine(row);
        try {
            m_projection->ProjectRow(row, line, rows);
        } catch (...) {
            reader->UnlockLine(row);
            throw;
        }
        reader->UnlockLine(row);
    };
    // Going right along a result row, the source row number falls when the sine is positive and
    // rises when it is negative, hence the two directions. Zero has already returned above.
    if (m_sampling.Sin() > 0) {
        for (int32_t row = sourceEnd - 1; row >= sourceFirst; --row) {
            project(row);
        }
    } else {
        for (int32_t row = sourceFirst; row < sourceEnd; ++row) {
            project(row);
        }
    }
    // The second background call has to follow all source rows, or its spans would break the
    // left-to-right order.
    if (m_blackBackground) {
        m_projection->AddBackgroundSpans(false, rows);
    }
    for (int32_t line = first; line < end; ++line) {
        // Unlike in the copying path, the word count is unknown until the spans are converted, so
        // none is passed; EndLine learns the length from wordsEnd.
        CRleStroke* words = writer.BeginLine(line);
        CRleStroke* wordsEnd = SpansToRleLine(rows.Rows[static_cast<size_t>(line - first)], resultWidth, words);
        assert(CheckRleLines(words, resultWidth, 1));
        writer.EndLine(line, wordsEnd);
        writer.UnlockLine(line);
    }
}

} // namespace Image
