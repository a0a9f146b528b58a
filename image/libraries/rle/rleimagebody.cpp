// The page body of run-length lines: creation, word count, validity check and the
// line-by-line exclusive-or of two pages.
#include "rle/rleimagebody.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "rle/rlelines.h"

using Image::CRleStroke;

CRLEImageDataPtr CRLEImageData::Create(int32_t width, int32_t lineCount, int32_t wordCount)
{
    Vtrl::CheckInternal(wordCount >= 0);
    // The header is padded to its size, so its last field, the leading terminator,
    // and the words that follow it lie within sizeof(CRLEImageData) + the words.
    const size_t bytes = sizeof(CRLEImageData) + (static_cast<size_t>(wordCount) + 1) * sizeof(CRleStroke);
    void* block = Vtrl::doAlloc(bytes);
    CRLEImageData* body = ::new (block) CRLEImageData(width, lineCount, wordCount);
    std::memcpy(body->GetStrokes() + wordCount, &RleImageDataGuardWord, sizeof RleImageDataGuardWord);
    return CRLEImageDataPtr(body);
}

int32_t GetRleDataHeight(const CRLEImageDataPtr& body)
{
    Vtrl::CheckInternal(body.Get() != nullptr);
    return body->GetLineCount();
}

int32_t GetRleDataWidth(const CRLEImageDataPtr& body)
{
    Vtrl::CheckInternal(body.Get() != nullptr);
    return body->GetWidth();
}

const CRleStroke* GetRleStrokeData(const CRLEImageDataPtr& body)
{
    Vtrl::CheckInternal(body.Get() != nullptr);
    return body->GetStrokes();
}

namespace {

// The words of `lines` lines stored one after another from `first`.
int64_t CountLinesWords(const CRleStroke* first, int32_t lines)
{
    const CRleStroke* s = first;
    for (int32_t line = 0; line < lines; ++line) {
        while (!IsRleTerminator(*s)) {
            ++s;
        }
        ++s;
    }
    return s - first;
}

} // namespace

int32_t GetRleImageDataWordCount(const CRLEImageDataPtr& body)
{
    if (body.Get() == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(CountLinesWords(body->GetStrokes(), body->GetLineCount()));
}

bool IsValidRleImageData(const CRLEImageDataPtr& body)
{
    const CRLEImageData* data = body.Get();
    if (data == nullptr) {
        return true;
    }
    const int32_t width = data->GetWidth();
    const int32_t lines = data->GetLineCount();
    const int32_t words = data->GetWordCount();
    // The sizes first: the guard word is found through the word count.
    if (width <= 0 || width > RleMaxWidth || lines <= 0 || lines > RleMaxLineCount || words < lines ||
        data->GetRefCount() <= 0) {
        return false;
    }
    const CRleStroke* s = data->GetStrokes();
    uint32_t leading;
    uint32_t guard;
    std::memcpy(&leading, s - 1, sizeof leading);
    std::memcpy(&guard, s + words, sizeof guard);
    if (leading != RleTerminatorWord || guard != RleImageDataGuardWord) {
        return false;
    }
    const CRleStroke* const end = s + words;
    for (int32_t line = 0; line < lines; ++line) {
        int previousEnd = -1;
        for (;;) {
            if (s == end) {
                return false; // the line runs past the room
            }
            const CRleStroke stroke = *s++;
            if (IsRleTerminator(stroke)) {
                break;
            }
            if (stroke.Start <= previousEnd || stroke.End <= stroke.Start || stroke.End > width) {
                return false;
            }
            previousEnd = stroke.End;
        }
    }
    return true;
}

void XorRleImageDataAnySize(CRLEImageDataPtr& out, const CRLEImageDataPtr& a, const CRLEImageDataPtr& b)
{
    const CRLEImageData* bodyA = a.Get();
    const CRLEImageData* bodyB = b.Get();
    if (bodyA == nullptr && bodyB == nullptr) {
        out.Release();
        return;
    }
    // Each result line needs at most the words of its two source lines less one, so
    // the words of both operands are always enough.
    const int64_t words = int64_t{GetRleImageDataWordCount(a)} + GetRleImageDataWordCount(b);
    Vtrl::CheckInternal(words >= 1);
    Vtrl::CheckInternal(words <= std::numeric_limits<int32_t>::max());
    const int32_t linesA = bodyA != nullptr ? bodyA->GetLineCount() : 0;
    const int32_t linesB = bodyB != nullptr ? bodyB->GetLineCount() : 0;
    const int32_t widthA = bodyA != nullptr ? bodyA->GetWidth() : 0;
    const int32_t widthB = bodyB != nullptr ? bodyB->GetWidth() : 0;

    CRLEImageDataPtr result =
        CRLEImageData::Create(std::max(widthA, widthB), std::max(linesA, linesB), static_cast<int32_t>(words));
    CRleStroke* o = result->GetStrokes();
    const CRleStroke* lineA = bodyA != nullptr ? bodyA->GetStrokes() : nullptr;
    const CRleStroke* lineB = bodyB != nullptr ? bodyB->GetStrokes() : nullptr;
    const int32_t common = std::min(linesA, linesB);
    for (int32_t line = 0; line < common; ++line) {
        o = XorRleLines(lineA, lineB, o, lineA, lineB);
    }
    // A line exclusive-or the empty line is the line itself: copy the rest whole.
    const CRleStroke* rest = linesA > linesB ? lineA : lineB;
    const int64_t restWords = CountLinesWords(rest, std::max(linesA, linesB) - common);
    if (restWords > 0) {
        std::memcpy(o, rest, static_cast<size_t>(restWords) * sizeof(CRleStroke));
    }
    out = std::move(result);
}

void XorRleImageDataSameSize(CRLEImageDataPtr& out, const CRLEImageDataPtr& a, const CRLEImageDataPtr& b)
{
    const CRLEImageData* bodyA = a.Get();
    const CRLEImageData* bodyB = b.Get();
    Vtrl::CheckInternal((bodyA == nullptr) == (bodyB == nullptr));
    Vtrl::CheckInternal((bodyA != nullptr ? bodyA->GetWidth() : 0) == (bodyB != nullptr ? bodyB->GetWidth() : 0));
    Vtrl::CheckInternal((bodyA != nullptr ? bodyA->GetLineCount() : 0) ==
                        (bodyB != nullptr ? bodyB->GetLineCount() : 0));
    XorRleImageDataAnySize(out, a, b);
}

void XorRleImages(CRLEImageDataPtr& out, const CRLEImageDataPtr& a, const CRLEImageDataPtr& b)
{
    XorRleImageDataSameSize(out, a, b);
}
