// The run-length stroke word and the limits of black-and-white run-length lines.
//
// A run-length line lists the black runs of one line of a black-and-white image:
// stroke words in ascending order, closed by the terminator word 0xFFFF7FFF. Pixels
// not covered by a stroke are white; an all-white line is the terminator alone.
//
// Read as 16-bit halves, a line is a strictly ascending list of boundaries
// start0, end0, start1, end1, ..., each toggling the colour (white before start0),
// closed by the halves 32767 and -1 of the terminator. 32767 lies above every
// boundary of a valid line, which is what ends every merge of two lines.
//
// A valid line of width w (1..32766): 0 <= start0, start < end for every stroke,
// the next start greater than the previous end (two strokes never touch), and the
// last end <= w. Such a line needs at most (w + 3) / 2 words, terminator included.
#pragma once

#include <bit>
#include <cstdint>

namespace Image {

// One black run: pixels Start <= x < End of a line (the low half of the word is
// Start, the high half End).
struct CRleStroke {
    int16_t Start;
    int16_t End;
    friend constexpr bool operator==(const CRleStroke&, const CRleStroke&) = default;
};

static_assert(sizeof(CRleStroke) == 4 && alignof(CRleStroke) == 2);

} // namespace Image

// The word that closes every line: low half 32767, high half -1.
inline constexpr uint32_t RleTerminatorWord = 0xFFFF7FFFu;
inline constexpr Image::CRleStroke RleTerminator{32767, -1};
// The low half of the terminator: larger than every boundary of a valid line.
inline constexpr int RleTerminatorBoundary = 32767;

// Widest line: 32766 pixels (not 32767, the terminator's boundary).
inline constexpr int32_t RleMaxWidth = 32766;
// Most lines of one image.
inline constexpr int32_t RleMaxLineCount = 32766;

// The stroke as one 32-bit word (start in the low half).
constexpr uint32_t RleWord(Image::CRleStroke stroke)
{
    return std::bit_cast<uint32_t>(stroke);
}
constexpr bool IsRleTerminator(Image::CRleStroke stroke)
{
    return RleWord(stroke) == RleTerminatorWord;
}

// Words, terminator included, that a valid line of `width` pixels can need: the
// room a writer gives one line.
constexpr int32_t RleLineRoom(int32_t width)
{
    return (width + 3) / 2;
}
// Room for the inverse of a line of `words` words (terminator included).
constexpr int64_t RleInverseRoom(int64_t words)
{
    return words + 1;
}
// Room for the intersection, union or exclusive-or of lines of `wordsA` and
// `wordsB` words (terminators included).
constexpr int64_t RleMergeRoom(int64_t wordsA, int64_t wordsB)
{
    return wordsA + wordsB - 1;
}
