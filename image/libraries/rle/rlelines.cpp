// Run-length line primitives.
//
// The three merges share one branch-free walk over the 16-bit boundaries of both
// lines: each step takes the smaller current boundary m, toggles the inside flag
// of the line (or both lines) that has it, and keeps m when the combined flag
// changes. Equal boundaries of the two lines are one step, so strokes that touch
// across the lines join in a union, give nothing in an intersection and cancel in
// an exclusive-or; the kept boundaries are strictly ascending, hence the result is
// a valid line. The walk ends when both lines are at their terminators (32767).
//
// Halves and words are read and written through memcpy: the buffers are arrays of
// stroke words, reached here as arrays of 16-bit boundaries.
#include "rle/rlelines.h"

#include <array>
#include <bit>
#include <cstring>

using Image::CRleStroke;

static_assert(std::endian::native == std::endian::little, "stroke words keep the start in the low half");

namespace {

inline int LoadBoundary(const char* at)
{
    int16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void StoreBoundary(char* at, int value)
{
    const auto half = static_cast<int16_t>(value);
    std::memcpy(at, &half, sizeof half);
}

inline char* StoreTerminator(char* at)
{
    std::memcpy(at, &RleTerminatorWord, sizeof RleTerminatorWord);
    return at + sizeof RleTerminatorWord;
}

inline CRleStroke Stroke(int start, int end)
{
    return CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(end)};
}

enum class MergeKind { Intersect, Unite, Xor };

// Merges the boundary lists of two lines into `out`; on return `a` and `b` point
// at the terminators of their lines.
template <MergeKind Kind> char* MergeBoundaries(const char*& a, const char*& b, char* out)
{
    const char* pa = a;
    const char* pb = b;
    char* o = out;
    int p = LoadBoundary(pa);
    int q = LoadBoundary(pb);
    unsigned insideA = 0;
    unsigned insideB = 0;
    unsigned insideOut = 0;
    for (;;) {
        const int m = p < q ? p : q;
        if (m == RleTerminatorBoundary) {
            break;
        }
        const unsigned stepA = p == m;
        const unsigned stepB = q == m;
        unsigned keep;
        if constexpr (Kind == MergeKind::Xor) {
            keep = stepA ^ stepB;
        } else {
            insideA ^= stepA;
            insideB ^= stepB;
            const unsigned now = Kind == MergeKind::Intersect ? (insideA & insideB) : (insideA | insideB);
            keep = now ^ insideOut;
            insideOut = now;
        }
        // Written every step, kept only when `o` moves on: the slot is at or
        // before the place of the terminator, so it is inside the room.
        StoreBoundary(o, m);
        o += 2 * keep;
        pa += 2 * stepA;
        pb += 2 * stepB;
        p = LoadBoundary(pa);
        q = LoadBoundary(pb);
    }
    a = pa;
    b = pb;
    return StoreTerminator(o);
}

template <MergeKind Kind> CRleStroke* Merge(const CRleStroke* a, const CRleStroke* b, CRleStroke* out)
{
    const char* pa = reinterpret_cast<const char*>(a);
    const char* pb = reinterpret_cast<const char*>(b);
    return reinterpret_cast<CRleStroke*>(MergeBoundaries<Kind>(pa, pb, reinterpret_cast<char*>(out)));
}

// Reverses the bit order inside every byte, so that pixel 8k + j of a bit row
// (bit 7 - j of byte k) becomes bit 8k + j of the little-endian word.
inline uint64_t ReverseBitsInBytes(uint64_t x)
{
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return x;
}

// Writes base + i for every set bit i of `changes`, in ascending order.
inline char* StoreChanges(uint64_t changes, int32_t base, char* o)
{
    while (changes != 0) {
        StoreBoundary(o, base + std::countr_zero(changes));
        o += 2;
        changes &= changes - 1;
    }
    return o;
}

// For each byte value: the positions of its set bits, lowest first (the rest 0),
// and the bytes those positions take as boundaries.
struct CByteChangesTable {
    int16_t positions[256][8];
    uint8_t bytes[256];
};

constexpr CByteChangesTable MakeByteChangesTable()
{
    CByteChangesTable table{};
    for (int value = 0; value < 256; ++value) {
        int count = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((value >> bit & 1) != 0) {
                table.positions[value][count++] = static_cast<int16_t>(bit);
            }
        }
        table.bytes[value] = static_cast<uint8_t>(2 * count);
    }
    return table;
}

constexpr CByteChangesTable ByteChanges = MakeByteChangesTable();

// As StoreChanges, a byte of `changes` at a time by table: eight halves are written
// for every byte, whether or not they exist, and `o` moves on by the true count, so
// there is no branch per boundary. Before byte j at most base + 8j boundaries were
// written (they are distinct pixels), so the writes reach at most half base + 63:
// the caller keeps base + 64 within the room.
inline char* StoreChangesByTable(uint64_t changes, int32_t base, char* o)
{
    int16_t byteBase[8];
    for (int i = 0; i < 8; ++i) {
        byteBase[i] = static_cast<int16_t>(base);
    }
    for (int j = 0; j < 8; ++j) {
        const unsigned value = (changes >> (8 * j)) & 0xFF;
        int16_t halves[8];
        for (int i = 0; i < 8; ++i) {
            halves[i] = static_cast<int16_t>(ByteChanges.positions[value][i] + byteBase[i]);
            byteBase[i] = static_cast<int16_t>(byteBase[i] + 8);
        }
        std::memcpy(o, halves, sizeof halves);
        o += ByteChanges.bytes[value];
    }
    return o;
}

// The bytes of `x` in reverse order (compiled to one instruction).
inline uint64_t ByteSwap(uint64_t x)
{
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
    return (x << 32) | (x >> 32);
}

} // namespace

CRleStroke* InvertRleLine(const CRleStroke* line, CRleStroke* out, int32_t width)
{
    CRleStroke* o = out;
    const CRleStroke* s = line;
    if (IsRleTerminator(*s)) {
        *o++ = Stroke(0, width);
        *o++ = RleTerminator;
        return o;
    }
    if (s->Start != 0) {
        *o++ = Stroke(0, s->Start);
    }
    int end = s->End;
    for (++s; !IsRleTerminator(*s); ++s) {
        *o++ = Stroke(end, s->Start);
        end = s->End;
    }
    if (end < width) {
        *o++ = Stroke(end, width);
    }
    *o++ = RleTerminator;
    return o;
}

CRleStroke* IntersectRleLines(const CRleStroke* a, const CRleStroke* b, CRleStroke* out)
{
    return Merge<MergeKind::Intersect>(a, b, out);
}

CRleStroke* UniteRleLines(const CRleStroke* a, const CRleStroke* b, CRleStroke* out)
{
    return Merge<MergeKind::Unite>(a, b, out);
}

CRleStroke* XorRleLines(const CRleStroke* a, const CRleStroke* b, CRleStroke* out)
{
    return Merge<MergeKind::Xor>(a, b, out);
}

CRleStroke* XorRleLines(const CRleStroke* a, const CRleStroke* b, CRleStroke* out, const CRleStroke*& nextA,
                        const CRleStroke*& nextB)
{
    const char* pa = reinterpret_cast<const char*>(a);
    const char* pb = reinterpret_cast<const char*>(b);
    char* end = MergeBoundaries<MergeKind::Xor>(pa, pb, reinterpret_cast<char*>(out));
    nextA = reinterpret_cast<const CRleStroke*>(pa) + 1;
    nextB = reinterpret_cast<const CRleStroke*>(pb) + 1;
    return reinterpret_cast<CRleStroke*>(end);
}

CRleStroke* ClipAndShiftRleLine(const CRleStroke* line, int32_t from, int32_t to, CRleStroke* out, int32_t dx)
{
    CRleStroke* o = out;
    // No pixel of a valid line lies at 32767 or beyond, so the window ends there at the
    // latest. Then every stroke the walks below meet before the terminator starts below
    // `to` < 32767, and the terminator, read as a stroke, starts at 32767: outside the
    // window, never taken for a stroke. A window that starts there is empty.
    if (to > RleTerminatorBoundary) {
        to = RleTerminatorBoundary;
    }
    if (from >= to) {
        *o++ = RleTerminator;
        return o;
    }
    // Ends are compared unsigned: the terminator's end, 65535, lies above `to` and stops
    // both walks at the terminator at the latest.
    const CRleStroke* s = line;
    while (static_cast<uint16_t>(s->End) <= from) {
        ++s;
    }
    if (s->Start < from) {
        *o++ = Stroke(from + dx, (s->End < to ? s->End : to) + dx);
        ++s;
    }
    // Both halves move at once; exact because every shifted start stays >= 0.
    const uint32_t shift = static_cast<uint32_t>(dx) * 65537u;
    while (static_cast<uint16_t>(s->End) <= to) {
        *o++ = std::bit_cast<CRleStroke>(RleWord(*s) + shift);
        ++s;
    }
    if (s->Start < to) {
        *o++ = Stroke(s->Start + dx, to + dx);
    }
    *o++ = RleTerminator;
    return o;
}

bool CheckRleLines(const CRleStroke* lines, int32_t width, int32_t count)
{
    if (static_cast<uint32_t>(width) - 1u > static_cast<uint32_t>(RleMaxWidth - 1) ||
        static_cast<uint32_t>(count) > static_cast<uint32_t>(RleMaxLineCount)) {
        return false;
    }
    const CRleStroke* s = lines;
    for (int32_t line = 0; line < count; ++line) {
        int previousEnd = -1;
        for (; !IsRleTerminator(*s); ++s) {
            if (s->Start <= previousEnd || s->End <= s->Start || s->End > width) {
                return false;
            }
            previousEnd = s->End;
        }
        ++s;
    }
    return true;
}

CRleStroke* BitsToRleLine(const uint8_t* bits, int32_t width, CRleStroke* out, bool onesAreBlack)
{
    // Pixels are taken 64 at a time, normalised so that a set bit is black and bit
    // i is pixel i of the chunk; a set bit of x ^ (x << 1 | previous pixel) is a
    // colour change, that is a boundary.
    char* const begin = reinterpret_cast<char*>(out);
    char* o = begin;
    if (width > 0) {
        const uint64_t flip = onesAreBlack ? 0 : ~uint64_t{0};
        uint64_t colour = 0; // of the last pixel so far: 1 black
        const int32_t wholeChunks = width / 64;
        const uint8_t* chunk = bits;
        for (int32_t c = 0; c < wholeChunks; ++c, chunk += 8) {
            uint64_t raw;
            std::memcpy(&raw, chunk, 8);
            if (raw == (flip ^ (0 - colour))) {
                continue; // all of the current colour
            }
            const uint64_t x = ReverseBitsInBytes(raw ^ flip);
            const uint64_t changes = x ^ ((x << 1) | colour);
            colour = x >> 63;
            // A whole chunk ends at or before the width; the room has width + 2 halves.
            o = StoreChangesByTable(changes, c * 64, o);
        }
        const int32_t rest = width - wholeChunks * 64;
        if (rest > 0) {
            uint64_t raw = 0;
            std::memcpy(&raw, chunk, static_cast<size_t>(rest + 7) / 8);
            const uint64_t x = ReverseBitsInBytes(raw ^ flip);
            // Bits past the width change nothing.
            const uint64_t changes = (x ^ ((x << 1) | colour)) & ((uint64_t{1} << rest) - 1);
            o = StoreChanges(changes, wholeChunks * 64, o);
        }
        if ((((o - begin) / 2) & 1) != 0) {
            StoreBoundary(o, width); // black up to the last pixel
            o += 2;
        }
    }
    return reinterpret_cast<CRleStroke*>(StoreTerminator(o));
}

const CRleStroke* RleLineToBits(const CRleStroke* line, uint8_t* out, int32_t width, bool onesAreBlack)
{
    // The row is built in whole 64-bit chunks whose bit 63 - i is pixel i of the
    // chunk (set = black), so a byte swap gives the row's byte order. A stroke sets
    // masks in the chunks of its first and last pixels and fills those between;
    // `pending` holds the chunk last written and is stored again with every stroke
    // that adds to it, so no chunk is read back and there is no flush per chunk.
    constexpr int MaxChunks = (RleMaxWidth + 63) / 64;
    const size_t bytes = width > 0 ? 2 * ((static_cast<size_t>(width) + 15) / 16) : 0;
    const size_t chunks = (bytes + 7) / 8;
    uint64_t row[MaxChunks + 1];
    std::memset(row, 0, chunks * sizeof(uint64_t));
    uint64_t pending = 0;
    unsigned pendingChunk = 0;
    const CRleStroke* s = line;
    for (;; ++s) {
        uint32_t word;
        std::memcpy(&word, s, sizeof word);
        if (word == RleTerminatorWord) {
            break;
        }
        // Masked: a line that is not valid cannot write outside `row`.
        const unsigned start = word & 0x7FFFu;
        const unsigned last = ((word >> 16) - 1) & 0x7FFFu; // the stroke's last pixel
        const unsigned first = start / 64;
        const unsigned final = last / 64;
        const uint64_t head = ~uint64_t{0} >> (start % 64);
        const uint64_t tail = ~uint64_t{0} << (63 - last % 64);
        const uint64_t carried = first == pendingChunk ? pending : 0;
        if (first == final) {
            pending = carried | (head & tail);
            row[first] = pending;
        } else {
            row[first] = carried | head;
            for (unsigned c = first + 1; c < final; ++c) {
                row[c] = ~uint64_t{0};
            }
            pending = tail;
            row[final] = tail;
        }
        pendingChunk = final;
    }
    const uint64_t flip = onesAreBlack ? 0 : ~uint64_t{0};
    const size_t wholeChunks = bytes / 8;
    for (size_t c = 0; c < wholeChunks; ++c) {
        const uint64_t stored = ByteSwap(row[c]) ^ flip;
        std::memcpy(out + 8 * c, &stored, 8);
    }
    const size_t rest = bytes - wholeChunks * 8;
    if (rest > 0) {
        const uint64_t stored = ByteSwap(row[wholeChunks]) ^ flip;
        std::memcpy(out + 8 * wholeChunks, &stored, rest);
    }
    return s + 1;
}

int32_t CountRleLineWords(const CRleStroke* line)
{
    const CRleStroke* s = line;
    while (!IsRleTerminator(*s)) {
        ++s;
    }
    return static_cast<int32_t>(s - line) + 1;
}
