// CRLEImageData, the counted body that holds all run-length lines of a page in one block.
//
// Not to be confused with Image::CRLEImageData ("Image.RLEImageData", interface
// Image::IRLEImageData in rleimagedata.h): that is a creatable object a client fills
// line by line in a growing byte buffer. This body is a plain single-thread counted
// object in the global namespace, built once, in one allocation, by whoever must
// store, compare or combine a whole page, and never changed after it is handed on.
//
// Layout of the block: the header (width, line count, room in words), a leading
// terminator word, `word count` stroke words holding line 0, line 1, ... each with
// its terminator (the lines may use fewer words than the room), and a guard word.
#pragma once

#include <cstdint>

#include "Image/rlestroke.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"

// The guard word after the last word of every body.
inline constexpr uint32_t RleImageDataGuardWord = 0x4A52D1E5u;

class CRLEImageData : public Vtrl::CFastObject {
public:
    // A new body with room for `wordCount` words (their content is left for the
    // builder to write), the leading terminator and the guard word in place. The
    // width and line count are stored as given; IsValidRleImageData judges them.
    // A negative word count is the internal error; out of memory the memory exception.
    static Vtrl::CFastObjectPtr<CRLEImageData> Create(int32_t width, int32_t lineCount, int32_t wordCount);

    int32_t GetWordCount() const { return m_wordCount; }
    int32_t GetLineCount() const { return m_lineCount; }
    int32_t GetWidth() const { return m_width; }
    // The first word of line 0, just after the leading terminator; the guard word
    // follows the last of the GetWordCount() words.
    const Image::CRleStroke* GetStrokes() const { return reinterpret_cast<const Image::CRleStroke*>(&m_leading + 1); }
    Image::CRleStroke* GetStrokes() { return reinterpret_cast<Image::CRleStroke*>(&m_leading + 1); }

private:
    CRLEImageData(int32_t width, int32_t lineCount, int32_t wordCount) noexcept
        : m_wordCount(wordCount), m_lineCount(lineCount), m_width(width)
    {
    }

    int32_t m_wordCount;
    int32_t m_lineCount;
    int32_t m_width;
    uint32_t m_leading = RleTerminatorWord;
    // The words and the guard word follow in the same block.
};

using CRLEImageDataPtr = Vtrl::CFastObjectPtr<CRLEImageData>;

// The line count of the body; null is the internal error.
int32_t GetRleDataHeight(const CRLEImageDataPtr& body);
// The width of the body; null is the internal error.
int32_t GetRleDataWidth(const CRLEImageDataPtr& body);
// The first word of the body's first line; null is the internal error.
const Image::CRleStroke* GetRleStrokeData(const CRLEImageDataPtr& body);

// The words the lines of a valid body use, terminators included; 0 for null.
int32_t GetRleImageDataWordCount(const CRLEImageDataPtr& body);

// Whether the body may be used: null is valid; otherwise the leading terminator and
// the guard word are intact, width and line count are 1..32766, the room holds at
// least one word per line, the body is referenced, and every line lies inside the
// room and is valid for the width. Reports by its result only.
bool IsValidRleImageData(const CRLEImageDataPtr& body);

// `out` becomes a new body holding a XOR b line by line, with the larger width and
// the larger line count; lines past the shorter operand are copies of the taller's.
// A null operand counts as width 0 with no lines; both null gives null. Operands
// must be valid; they may be held by `out` itself. Operands without a single word
// between them are the internal error.
void XorRleImageDataAnySize(CRLEImageDataPtr& out, const CRLEImageDataPtr& a, const CRLEImageDataPtr& b);

// As XorRleImageDataAnySize after checking that a and b have the same width and
// line count; exactly one null operand, or a size mismatch, is the internal error.
void XorRleImageDataSameSize(CRLEImageDataPtr& out, const CRLEImageDataPtr& a, const CRLEImageDataPtr& b);

// The difference of two pages of the same size: XorRleImageDataSameSize.
void XorRleImages(CRLEImageDataPtr& out, const CRLEImageDataPtr& a, const CRLEImageDataPtr& b);
