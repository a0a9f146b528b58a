// PNG fixtures for the tests: files of any colour type, depth and chunk set written with libpng itself,
// and the dense page the library must read from them (the oracle).
#pragma once

#include <png.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "formattesting.h"

namespace PngTest {

// The fixture is only data: Samples, WritePng and ExpectedPage all read the same one, so the file
// and the expected page agree only if it is left unchanged between the three calls. The defaults
// describe an opaque 8-bit gray page. A palette page needs at least one entry and at most 2^Depth
// of them, because samples are drawn modulo the palette size and packed into Depth bits.
struct CPngFixture {
    int Width = 16;
    int Height = 9;
    int ColorType = PNG_COLOR_TYPE_GRAY;
    int Depth = 8;
    bool Interlaced = false;
    // Palette entries (red, green, blue) and their tRNS alphas.
    std::vector<png_color> Palette;
    // May be shorter than Palette; entries past its end count as opaque, as in PNG itself.
    std::vector<uint8_t> PaletteAlpha;
    // A tRNS sample value for gray or RGB pages.
    std::optional<png_color_16> Transparent;
    // pHYs, unit 1 (metre) or 0 (aspect only).
    std::optional<std::pair<uint32_t, int>> Density;
    std::vector<uint8_t> Exif;
    // The same seed gives the same samples on any platform, since the sequence of std::mt19937 is
    // fixed by the standard.
    uint32_t Seed = 1;
};

// Gray and palette pages both fall to the default of one channel; a palette pixel is a single
// index, however many colours it leads to.
inline int Channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// The samples of a fixture's page: Width x Height x channels values below 2^depth (palette indexes below
// the palette size), from the fixture's seed.
inline std::vector<uint32_t> Samples(const CPngFixture& fixture)
{
    std::mt19937 random(fixture.Seed);
    const int channels = Channels(fixture.ColorType);
    std::vector<uint32_t> samples(size_t(fixture.Width) * size_t(fixture.Height) * size_t(channels));
    // The limit is exclusive: depth 4 gives samples 0 to 15, depth 16 gives 0 to 65535, and a
    // palette of three entries gives indexes 0 to 2.
    const uint32_t limit =
        fixture.ColorType == PNG_COLOR_TYPE_PALETTE ? uint32_t(fixture.Palette.size()) : (uint32_t{1} << fixture.Depth);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t v = random() % limit;
        // Plenty of the extremes, which the conversions treat specially.
        if (random() % 5 == 0) {
            // About one sample in five is replaced, evenly between 0 and the largest value.
            v = random() % 2 == 0 ? 0 : limit - 1;
        }
        samples[i] = v;
    }
    return samples;
}

// The io pointer is the vector WritePng registered with png_set_write_fn, so that vector has to
// live until the write struct is destroyed.
inline void AppendWrite(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The file of `fixture` over `samples`, written by libpng.
inline std::vector<uint8_t> WritePng(const CPngFixture& fixture, const std::vector<uint32_t>& samples)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero result. ADD_FAILURE marks the
    // test failed without leaving it, so the caller goes on with an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng failed to write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, &AppendWrite, nullptr);
    png_set_IHDR(png, info, png_uint_32(fixture.Width), png_uint_32(fixture.Height), fixture.Depth, fixture.ColorType,
                 fixture.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!fixture.Palette.empty()) {
        png_set_PLTE(png, info, fixture.Palette.data(), int(fixture.Palette.size()));
    }
    if (!fixture.PaletteAlpha.empty()) {
        png_set_tRNS(png, info, fixture.PaletteAlpha.data(), int(fixture.PaletteAlpha.size()), nullptr);
    }
    if (fixture.Transparent) {
        png_color_16 value = *fixture.Transparent;
        png_set_tRNS(png, info, nullptr, 0, &value);
    }
    if (fixture.Density) {
        // One density serves both axes, so the pixels are square.
        png_set_pHYs(png, info, fixture.Density->first, fixture.Density->first, fixture.Density->second);
    }
    if (!fixture.Exif.empty()) {
        png_set_eXIf_1(png, info, png_uint_32(fixture.Exif.size()), const_cast<png_bytep>(fixture.Exif.data()));
    }
    // This writes the chunks that precede the image data, so everything set on info above has to
    // be set by now.
    png_write_info(png, info);
    const int channels = Channels(fixture.ColorType);
    // Rounds up to whole bytes: 9 gray pixels of depth 1 take (9 + 7) / 8 = 2 bytes, 16 of them
    // take 23 / 8 = 2 as well.
    const size_t rowBytes = (size_t(fixture.Width) * size_t(channels) * size_t(fixture.Depth) + 7) / 8;
    // The rows start at zero because samples under 8 bits are ORed in, and the unused bits at a
    // row's end stay zero.
    std::vector<std::vector<uint8_t>> rows(size_t(fixture.Height), std::vector<uint8_t>(rowBytes, 0));
    for (int y = 0; y < fixture.Height; ++y) {
        uint8_t* row = rows[size_t(y)].data();
        for (int i = 0; i < fixture.Width * channels; ++i) {
            const uint32_t v = samples[size_t(y) * size_t(fixture.Width) * size_t(channels) + size_t(i)];
            if (fixture.Depth == 16) {
                // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
                row[2 * i] = uint8_t(v >> 8);
                row[2 * i + 1] = uint8_t(v);
            } else if (fixture.Depth == 8) {
                row[i] = uint8_t(v);
            } else {
                const int perByte = 8 / fixture.Depth;
                // The leftmost pixel takes the highest bits. At depth 2, sample 5 goes to byte 5 /
                // 4 = 1 with a shift of 8 - 2 * 2 = 4. A value of 2^depth or more would spill into
                // its neighbour.
                row[i / perByte] |= uint8_t(v << (8 - fixture.Depth * (1 + i % perByte)));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    // For an Adam7 file libpng goes over the full rows once per pass, so all of them must be ready
    // and stay in place until it returns.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Blends an 8-bit value over white, rounding to nearest. Alpha 255 keeps the value and alpha 0
// gives 255; black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
inline uint8_t Compose(uint32_t value, uint32_t alpha)
{
    return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

inline uint8_t To8(uint32_t v, int depth)
{
    if (depth == 16) {
        // Rounds to nearest: 128 gives 0 and 129 gives 1. The largest sum, 65535 * 255 + 32767,
        // still fits in 32 bits.
        return uint8_t((v * 255 + 32767) / 65535);
    }
    // Exact for depths 1, 2, 4 and 8, as 255 is a multiple of 1, 3, 15 and 255: sample 2 of depth
    // 2 gives 510 / 3 = 170.
    return uint8_t(v * 255 / ((1u << depth) - 1));
}

// What the library must read from `fixture` over `samples`.
inline FormatTest::CDense ExpectedPage(const CPngFixture& fixture, const std::vector<uint32_t>& samples)
{
    const int channels = Channels(fixture.ColorType);
    auto sample = [&](int x, int y, int c) {
        return samples[(size_t(y) * size_t(fixture.Width) + size_t(x)) * size_t(channels) + size_t(c)];
    };
    auto paletteColour = [&](uint32_t index) {
        const png_color p = fixture.Palette[index];
        const uint32_t a = index < fixture.PaletteAlpha.size() ? fixture.PaletteAlpha[index] : 255;
        // Blue comes first, the byte order of a colour row in the dense page, so the result can be
        // copied there as it is.
        return std::array<uint8_t, 3>{Compose(p.blue, a), Compose(p.green, a), Compose(p.red, a)};
    };
    Image::TImageColorType type = Image::ICT_RGB;
    if (fixture.ColorType == PNG_COLOR_TYPE_GRAY || fixture.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // A 1-bit gray page is bilevel only without a transparent value; with one it is expected
        // as gray.
        type = fixture.ColorType == PNG_COLOR_TYPE_GRAY && fixture.Depth == 1 && !fixture.Transparent ? Image::ICT_RLE
                                                                                                      : Image::ICT_Gray;
    } else if (fixture.ColorType == PNG_COLOR_TYPE_PALETTE) {
        // The palette is judged after blending over white, so a fully transparent red entry counts
        // as white. Entries that no pixel uses count too.
        bool gray = true;
        for (uint32_t i = 0; i < fixture.Palette.size(); ++i) {
            const auto c = paletteColour(i);
            gray = gray && c[0] == c[1] && c[1] == c[2];
        }
        type = gray ? Image::ICT_Gray : Image::ICT_RGB;
        if (fixture.Depth == 1 && fixture.Palette.size() == 2) {
            const auto a = paletteColour(0);
            const auto b = paletteColour(1);
            const bool white0 = a == std::array<uint8_t, 3>{255, 255, 255};
            const bool black0 = a == std::array<uint8_t, 3>{0, 0, 0};
            const bool white1 = b == std::array<uint8_t, 3>{255, 255, 255};
            const bool black1 = b == std::array<uint8_t, 3>{0, 0, 0};
            // Pure black and white in either order make the page bilevel, overriding the gray type
            // chosen above. Two equal entries do not.
            if ((white0 && black1) || (black0 && white1)) {
                type = Image::ICT_RLE;
            }
        }
    }
    FormatTest::CDense dense = FormatTest::NewDense(type, fixture.Width, fixture.Height);
    for (int y = 0; y < fixture.Height; ++y) {
        uint8_t* row = dense.Row(y);
        for (int x = 0; x < fixture.Width; ++x) {
            if (fixture.ColorType == PNG_COLOR_TYPE_PALETTE) {
                const auto c = paletteColour(sample(x, y, 0));
                if (type == Image::ICT_RLE) {
                    // A bilevel page holds 1 for black. One component is enough, since both
                    // entries are known to be pure black or white.
                    row[x] = c[0] == 0 ? 1 : 0;
                } else if (type == Image::ICT_Gray) {
                    // Gray pages are stored inverted: white 255 becomes 0 and black becomes 255.
                    row[x] = uint8_t(255 - c[0]);
                } else {
                    std::memcpy(row + 3 * x, c.data(), 3);
                }
                continue;
            }
            if (type == Image::ICT_RLE) {
                row[x] = sample(x, y, 0) == 0 ? 1 : 0;
                continue;
            }
            const bool gray = type == Image::ICT_Gray;
            const int colours = gray ? 1 : 3;
            bool transparent = false;
            if (fixture.Transparent) {
                const png_color_16& t = *fixture.Transparent;
                // The raw samples are compared, before scaling, so two 16-bit values that round to
                // the same 8 bits are still told apart.
                transparent = gray
                                  ? sample(x, y, 0) == t.gray
                                  : sample(x, y, 0) == t.red && sample(x, y, 1) == t.green && sample(x, y, 2) == t.blue;
            }
            const bool hasAlpha = channels == 2 || channels == 4;
            // The alpha sample follows the colours, at index 1 for gray and 3 for RGB. A pixel
            // matching the transparent value gets alpha 0 and so comes out white.
            const uint32_t alpha = hasAlpha ? To8(sample(x, y, colours), fixture.Depth) : (transparent ? 0 : 255);
            uint8_t out[3];
            for (int c = 0; c < colours; ++c) {
                out[c] = Compose(To8(sample(x, y, c), fixture.Depth), alpha);
            }
            if (gray) {
                row[x] = uint8_t(255 - out[0]);
            } else {
                row[3 * x] = out[2];
                row[3 * x + 1] = out[1];
                row[3 * x + 2] = out[0];
            }
        }
    }
    return dense;
}

} // namespace PngTest
