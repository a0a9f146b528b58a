// Quality of the colour type detector (transformation services operation 6, with and without the
// components' alignment) on labelled pages and photographs of them, beside ImageMagick's
// `identify -format %[type]` on the same files (Bilevel 0, Grayscale 1, anything else 2). Not part
// of CI: it needs ImageMagick (scripts/packages.sh, LUMIVEX_EVALUATION_PACKAGES).
//
//   colortype_eval [WORK_FOLDER]     (default /tmp/lumivex-colortype; the PNG files stay there)
//
// The set, everything from fixed seeds, labelled by what was drawn:
// - 0, black text only: the rendered text pages of bench/pages and bench/pages/skew as they are;
// - 1, gray: the rendered pages whose documents hold photographs, halftones or shaded areas, and
//   every text page with a gray photograph (a smooth field with grain), or with a gray background
//   of brightness 160 behind its upper third;
// - 2, colour: every text page with a logo (a red disc and a blue square, 150 pixels), a stamp (a
//   red ring of 240 pixels, 9 thick), a blue heading (its first text band recoloured), a yellow
//   highlighter stroke over a text line, or a colour photograph;
// - shifted: every text page with its red component displaced by +s and its blue by -s/2 pixels
//   along the rows (bilinear), s = 0.3, 0.6, 1.0: 0 or 1, never 2.
// Photos: every page of the set turned by up to 3 degrees, scaled to 75-90 % on a neutral desk with
// grain, lit unevenly with a slight warm cast, blurred with sigma 0.7 and given sensor noise; they
// score colour against not-colour, then 0 against 1 apart. The black-and-white page of every image
// is the main binarizer's.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "Image/imagereaders.h"
#include "Image/imagetransformationservices.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizer.h"
#include "degradedpages.h"
#include "pngpages.h"

namespace {

// Draws labelled variants of gray source pages, asks three methods for the colour type of each
// picture and counts the answers against the labels. main hands the plain page or a drawn copy to
// withPhoto, which derives a photographed copy and passes both to evaluate. There the same pixels
// go to our detector as an image in memory and to the external command as a PNG file, and the
// answers land in the tables for scans or photos that are printed at the end. One running counter
// supplies the seeds, so the order of pages and variants affects the results.
struct CEvalColour {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    // Rows are packed without padding: at width 100, pixel (2, 1) starts at byte 306. The position
    // is not checked, so callers must keep x and y inside the page.
    uint8_t* At(int x, int y) { return &bgr[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    const uint8_t* At(int x, int y) const { return &bgr[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Label kinds: 0, 1, 2, and 3 for shifted black text (0 or 1 expected).
constexpr int Shifted = 3;

// One picture to score. The name becomes the PNG file name, so a repeated name overwrites the
// earlier file, and the photo flag selects which set of tables receives the answers.
struct CEvalItem {
    std::string name;
    int label = 0;
    bool photo = false;
    CEvalColour image;
};

// The three channels come out exactly equal, so any colour in a scan variant is there because a
// later step put it there.
CEvalColour FromGray(const std::vector<uint8_t>& light, int width, int height)
{
    CEvalColour c{width, height, std::vector<uint8_t>(light.size() * 3)};
    for (size_t i = 0; i < light.size(); ++i) {
        c.bgr[3 * i] = c.bgr[3 * i + 1] = c.bgr[3 * i + 2] = light[i];
    }
    return c;
}

// Multiplies the pixels of the rectangle by the colour (a print over the page).
void Multiply(CEvalColour& c, int left, int top, int right, int bottom, double b, double g, double r)
{
    // The right and bottom edges are exclusive. The rectangle is cut to the page, so callers may
    // pass edges that lie outside it, as a margin around a text band can.
    for (int y = std::max(top, 0); y < std::min(bottom, c.height); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, c.width); ++x) {
            uint8_t* p = c.At(x, y);
            // Callers pass factors from 0 to 1, which keeps the result within a byte. Black ink
            // stays 0 under any factor, so text remains readable beneath the print.
            p[0] = uint8_t(std::lround(p[0] * b));
            p[1] = uint8_t(std::lround(p[1] * g));
            p[2] = uint8_t(std::lround(p[2] * r));
        }
    }
}

// A smooth random field with grain, 0..1, of w x h.
std::vector<double> Field(int w, int h, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::array<double, 12> a{};
    for (double& v : a) {
        v = unit(random);
    }
    std::normal_distribution<double> grain(0.0, 0.04);
    std::vector<double> f(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            // Three waves of rising frequency, with directions and phases taken from the seed.
            // Their amplitudes add up to 0.45, so the sum stays within 0.05 to 0.95 before the
            // grain, and the clamp below cuts just the tails of the noise.
            double s = 0.5 + 0.2 * std::sin(6.3 * (a[0] * u + a[1] * v) + 6 * a[2]) +
                       0.15 * std::sin(17 * (a[3] * u - a[4] * v) + 6 * a[5]) +
                       0.1 * std::cos(31 * (a[6] * u + a[7] * v) + 6 * a[8]) + grain(random);
            f[size_t(y) * size_t(w) + size_t(x)] = std::clamp(s, 0.0, 1.0);
        }
    }
    return f;
}

void GrayPhoto(CEvalColour& c, uint32_t seed)
{
    // The patch keeps 120 pixels from the right edge and 100 from the bottom. Nothing is clipped
    // here, so the page must be at least 620 wide and 500 high.
    const int w = 500, h = 400, left = c.width - w - 120, top = c.height - h - 100;
    const std::vector<double> f = Field(w, h, seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Field values 0 to 1 become gray levels 30 to 230, short of pure black and pure
            // white.
            const uint8_t v = uint8_t(std::lround(30 + 200 * f[size_t(y) * size_t(w) + size_t(x)]));
            uint8_t* p = c.At(left + x, top + y);
            p[0] = p[1] = p[2] = v;
        }
    }
}

void ColourPhoto(CEvalColour& c, uint32_t seed)
{
    const int w = 500, h = 400, left = c.width - w - 120, top = c.height - h - 100;
    // Consecutive seeds give three unrelated fields, so the channels vary independently and the
    // patch has real colour. One shared field would make it gray. Levels run from 20 to 240.
    const std::vector<double> f = Field(w, h, seed), g = Field(w, h, seed + 1), b = Field(w, h, seed + 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            uint8_t* p = c.At(left + x, top + y);
            p[0] = uint8_t(std::lround(20 + 220 * b[i]));
            p[1] = uint8_t(std::lround(20 + 220 * g[i]));
            p[2] = uint8_t(std::lround(20 + 220 * f[i]));
        }
    }
}

void Logo(CEvalColour& c)
{
    // The disc overwrites what lies below it, with its centre 220 pixels from the right edge and
    // 180 from the top.
    const int cx = c.width - 220, cy = 180, r = 75;
    for (int y = cy - r; y <= cy + r; ++y) {
        for (int x = cx - r; x <= cx + r; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                uint8_t* p = c.At(x, y);
                p[0] = 40;
                p[1] = 40;
                p[2] = 210;
            }
        }
    }
    // The square is 150 pixels wide and ends 35 pixels left of the disc. It multiplies instead of
    // overwriting, so white paper becomes blue 217, green 89, red 38.
    Multiply(c, cx - 260, cy - r, cx - 110, cy + r, 0.85, 0.35, 0.15);
}

void Stamp(CEvalColour& c)
{
    const int cx = c.width - 300, cy = c.height - 300;
    const double outer = 120, inner = 111;
    // The scan reaches 125 pixels from the centre, a little beyond the outer radius of 120, so the
    // ring is not cut off.
    for (int y = cy - 125; y <= cy + 125; ++y) {
        for (int x = cx - 125; x <= cx + 125; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d <= outer && d >= inner) {
                uint8_t* p = c.At(x, y);
                // Red is left as it was and the other two are lowered: white paper becomes blue
                // 89, green 76, red 255, while black text under the ring stays black.
                p[0] = uint8_t(p[0] * 0.35);
                p[1] = uint8_t(p[1] * 0.3);
            }
        }
    }
}

// The rows of the first band of text (the first rows holding dark pixels, until a blank row).
std::pair<int, int> FirstTextBand(const CEvalColour& c, int from)
{
    // Green alone stands for brightness. That holds because both callers work on a fresh copy of a
    // gray page, where the channels are equal.
    const auto dark = [&](int y) {
        for (int x = 0; x < c.width; ++x) {
            if (c.At(x, y)[1] < 128) {
                return true;
            }
        }
        return false;
    };
    // Both loops stop at the page height. With no dark row, top and bottom both equal the height
    // and the band is empty. If the start row already cuts through a line of text, the band is the
    // rest of that line.
    int top = from;
    while (top < c.height && !dark(top)) {
        ++top;
    }
    int bottom = top;
    while (bottom < c.height && dark(bottom)) {
        ++bottom;
    }
    return {top, bottom};
}

void Heading(CEvalColour& c)
{
    const auto [top, bottom] = FirstTextBand(c, 0);
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < c.width; ++x) {
            uint8_t* p = c.At(x, y);
            // Must be read before green is overwritten two lines below. It blends by darkness, so
            // white stays white, black becomes 170, 60, 20, and a half-tone edge pixel of 128
            // becomes 149, 94, 74. Letter edges therefore stay smooth.
            const double ink = (255 - p[1]) / 255.0; // 0 paper, 1 ink
            p[0] = uint8_t(std::lround(p[0] - ink * (p[0] - 170)));
            p[1] = uint8_t(std::lround(p[1] - ink * (p[1] - 60)));
            p[2] = uint8_t(std::lround(p[2] - ink * (p[2] - 20)));
        }
    }
}

void Highlighter(CEvalColour& c)
{
    // Searching from half the height picks a line in the body of the page, away from the heading.
    const auto [top, bottom] = FirstTextBand(c, c.height / 2);
    // Blue is cut to a quarter, so white paper turns into 64, 247, 255, a strong yellow. The
    // stroke extends 6 rows above and below the text.
    Multiply(c, 150, top - 6, c.width - 150, bottom + 6, 0.25, 0.97, 1.0);
}

void GrayBackground(CEvalColour& c)
{
    // Equal factors keep the area neutral: white becomes 163 in all three channels.
    Multiply(c, 0, 0, c.width, c.height / 3, 0.64, 0.64, 0.64);
}

// Red displaced by +s and blue by -s/2 along the rows, bilinear.
CEvalColour ShiftChannels(const CEvalColour& c, double s)
{
    // Green stays as copied. Samples are read from the source and written to the copy, so a
    // shifted value is not sampled again.
    CEvalColour out = c;
    const auto sample = [&](int x, int y, int k, double shift) {
        // Moving content right by the shift means reading from the left. For x 10 and shift 0.3
        // the position is 9.7, which gives 30 % of pixel 9 and 70 % of pixel 10.
        const double fx = x - shift;
        // floor and not a plain cast, because the position can be negative: -0.3 has to give -1,
        // where a cast would give 0 and a negative weight. The clamp below then repeats the edge
        // pixel.
        const int x0 = int(std::floor(fx));
        const double f = fx - x0;
        const auto at = [&](int xx) { return double(c.At(std::clamp(xx, 0, c.width - 1), y)[k]); };
        return uint8_t(std::lround(at(x0) * (1 - f) + at(x0 + 1) * f));
    };
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            out.At(x, y)[2] = sample(x, y, 2, s);
            out.At(x, y)[0] = sample(x, y, 0, -s / 2);
        }
    }
    return out;
}

double SampleChannel(const CEvalColour& c, double x, double y, int k)
{
    // Stopping at the last but one pixel keeps the right and lower neighbours inside the page. At
    // x equal to width - 1 the fraction becomes 1 and the last pixel is taken whole. Positions
    // must not be negative, which the caller's inside test ensures.
    const int x0 = std::min(int(x), c.width - 2), y0 = std::min(int(y), c.height - 2);
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](int xx, int yy) { return double(c.At(xx, yy)[k]); };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

CEvalColour Photograph(const CEvalColour& page, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The draws follow one another from a single generator, so adding or reordering one changes
    // the later values for the same seed.
    const double angle = (unit(random) * 6.0 - 3.0) * M_PI / 180.0;
    const double scale = 0.75 + 0.15 * unit(random);
    const double desk = 60 + 50 * unit(random);
    const double slope = 0.2 * unit(random);
    const double slopeAngle = unit(random) * 2 * M_PI;
    const double cast[3] = {0.95, 0.98, 1.0};
    std::normal_distribution<double> grain(0.0, 5.0), noise(0.0, 2.0);
    std::array<std::vector<float>, 3> planes;
    for (auto& p : planes) {
        p.resize(size_t(page.width) * size_t(page.height));
    }
    const double cx = page.width / 2.0, cy = page.height / 2.0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            // Works backwards, from a photo pixel to its place on the page, so that no photo pixel
            // is left unfilled. Dividing by a scale below 1 reaches past the page: at 0.8, a pixel
            // 400 from the centre reads at 500. What falls outside shows the desk.
            const double dx = (x - cx) / scale, dy = (y - cy) / scale;
            const double sx = std::cos(angle) * dx + std::sin(angle) * dy + cx;
            const double sy = -std::sin(angle) * dx + std::cos(angle) * dy + cy;
            const bool inside = sx >= 0 && sy >= 0 && sx <= page.width - 1 && sy <= page.height - 1;
            // Drawn for pixels inside the page too, so the random sequence does not depend on
            // where the page edge falls.
            const double d = desk + grain(random);
            const double u = ((x - cx) * std::cos(slopeAngle) + (y - cy) * std::sin(slopeAngle)) / page.width;
            const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (cx * cx + cy * cy);
            // The first factor falls across the page by at most about a fifth of its brightness
            // along a horizontal slope, and the second darkens the corners by 15 %. Along other
            // directions the first can slightly exceed 1, which the clamp at the end absorbs.
            const double light = (1.0 - slope * (u + 0.5)) * (1.0 - 0.15 * r2);
            for (int k = 0; k < 3; ++k) {
                const double v = inside ? SampleChannel(page, sx, sy, k) : d;
                // Lighting and cast apply to page and desk alike. In full light, white becomes
                // about 242 in blue, 250 in green and 255 in red. Floats hold the values unrounded
                // until the noise is added.
                planes[size_t(k)][size_t(y) * size_t(page.width) + size_t(x)] = float(v * light * cast[k]);
            }
        }
    }
    CEvalColour photo{page.width, page.height, std::vector<uint8_t>(page.bgr.size())};
    for (int k = 0; k < 3; ++k) {
        // The blur comes before the noise, as in a camera, where the lens softens the picture and
        // the sensor adds noise afterwards. In the other order the noise would be smoothed away.
        BenchPage::BlurPlane(planes[size_t(k)], page.width, page.height, 0.7);
        for (size_t i = 0; i < planes[size_t(k)].size(); ++i) {
            photo.bgr[3 * i + size_t(k)] =
                uint8_t(std::clamp(std::lround(planes[size_t(k)][i] + noise(random)), 0L, 255L));
        }
    }
    return photo;
}

bool WriteRgbPng(const std::string& path, const CEvalColour& c)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(c.width);
    image.height = png_uint_32(c.height);
    image.format = PNG_FORMAT_BGR;
    // A row stride of 0 tells libpng that the rows are packed, which matches the buffer. The call
    // returns nonzero on success.
    return png_image_write_to_file(&image, path.c_str(), 0, c.bgr.data(), 0, nullptr) != 0;
}

Vtrl::CPtr<Image::IImage> LibraryImage(const CEvalColour& c)
{
    return BenchPage::MakeColorImage(*BenchSetup::Services({TRANSFORMER_MODULE}), c.bgr.data(), c.width, c.height);
}

Vtrl::CPtr<Image::IImage> Binarize(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    return Image::CMainBinarizer().Transform(image.Get(), params.Get(), nullptr);
}

int MagickType(const std::string& path)
{
    // The quotes keep a path with spaces in one piece and shield the brackets from the shell.
    const std::string command = "identify -format '%[type]' '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // -1 means no answer. Add drops it, so a failed call shrinks the total instead of counting
        // as a wrong answer.
        return -1;
    }
    char buffer[64] = {};
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, pipe);
    ::pclose(pipe);
    const std::string type(buffer, n);
    if (type.empty()) {
        return -1;
    }
    // Any other type name counts as colour, palette and true colour types alike.
    return type == "Bilevel" ? 0 : type == "Grayscale" ? 1 : 2;
}

// Confusion of one method over one subset: rows the label (0, 1, 2, shifted), columns the answer.
struct CConfusion {
    int cells[4][3] = {};
    void Add(int label, int answer)
    {
        // The answer is checked but the label is not: it has to be 0 to 3, since it picks the row.
        if (answer >= 0 && answer <= 2) {
            ++cells[label][answer];
        }
    }
};

void PrintConfusion(const char* title, const CConfusion& c)
{
    static const char* rows[4] = {"0 black text", "1 gray", "2 colour", "shifted text"};
    std::printf("\n%s\n| drawn \\ answer | 0 | 1 | 2 | right |\n|---|---|---|---|---|\n", title);
    for (int r = 0; r < 4; ++r) {
        const int n = c.cells[r][0] + c.cells[r][1] + c.cells[r][2];
        // Empty rows are skipped, which also avoids dividing by zero in the percentage.
        if (n == 0) {
            continue;
        }
        // Shifted text has no column of its own, so 0 and 1 both count as right. A row of 5, 3, 2
        // gives 8/10, or 80 %.
        const int right = r == Shifted ? c.cells[r][0] + c.cells[r][1] : c.cells[r][r];
        std::printf("| %s | %d | %d | %d | %d/%d (%.0f %%) |\n", rows[r], c.cells[r][0], c.cells[r][1], c.cells[r][2],
                    right, n, 100.0 * right / n);
    }
}

// Photos: colour against not colour, then 0 against 1 among the not-colour labels.
void PrintPhotoScores(const char* title, const CConfusion& c)
{
    const int colourRight = c.cells[2][2];
    const int colourN = c.cells[2][0] + c.cells[2][1] + c.cells[2][2];
    int notRight = 0, notN = 0;
    // Shifted text counts here as not-colour, but is left out of the 0 against 1 score below
    // because either answer is acceptable for it.
    for (const int r : {0, 1, Shifted}) {
        notRight += c.cells[r][0] + c.cells[r][1];
        notN += c.cells[r][0] + c.cells[r][1] + c.cells[r][2];
    }
    // Pages answered 2 are left out, as the first score already counts them as wrong. A row of 6,
    // 3, 1 adds 9 of 10 to the not-colour score and gives 6/9 here.
    const int zeroRight = c.cells[0][0], zeroN = c.cells[0][0] + c.cells[0][1];
    const int oneRight = c.cells[1][1], oneN = c.cells[1][0] + c.cells[1][1];
    std::printf("%s: colour found %d/%d, not-colour kept %d/%d; among the not-colour answers 0 right %d/%d, 1 right "
                "%d/%d\n",
                title, colourRight, colourN, notRight, notN, zeroRight, zeroN, oneRight, oneN);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string work = argc > 1 ? argv[1] : "/tmp/lumivex-colortype";
    // Both needs are tested before any page is drawn, with exit code 2. A file that cannot be read
    // or written later ends the run with 1.
    if (std::system(("mkdir -p '" + work + "'").c_str()) != 0 || std::system("command -v identify >/dev/null") != 0) {
        std::fprintf(stderr, "colortype_eval: needs ImageMagick's identify and a writable %s\n", work.c_str());
        return 2;
    }
    // The result is not needed. The call loads the transformer module, from which the next
    // statement creates its object by name.
    BenchSetup::Services({TRANSFORMER_MODULE});
    const auto transforms =
        Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);

    std::vector<std::pair<std::string, std::string>> pages;
    for (const std::string& folder :
         {std::string(LUMIVEX_SOURCE_DIR "/bench/pages"), std::string(LUMIVEX_SOURCE_DIR "/bench/pages/skew")}) {
        for (const std::string& stem : BenchPage::PngStems(folder)) {
            pages.emplace_back(stem, folder + "/" + stem + ".png");
        }
    }
    // rfind with position 0 is a prefix test. The label thus rests on the file name, so a new page
    // with gray content needs one of these names or it will be scored as black text.
    const auto isGrayContent = [](const std::string& stem) {
        return stem.rfind("photo-", 0) == 0 || stem.rfind("image-", 0) == 0 || stem.rfind("colour-", 0) == 0 ||
               stem == "figure-colour-management";
    };

    // The index order is shared with the answers array in evaluate and with the titles printed at
    // the end, so the three must change together.
    CConfusion scans[3], photos[3]; // ours without alignment, ours with it, ImageMagick
    uint32_t seed = 1;
    const auto evaluate = [&](CEvalItem item) {
        // The file is written first because the external command reads it from disk, while our
        // detector gets the same pixels from memory.
        const std::string path = work + "/" + item.name + ".png";
        if (!WriteRgbPng(path, item.image)) {
            std::fprintf(stderr, "colortype_eval: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        const Vtrl::CPtr<Image::IImage> image = LibraryImage(item.image);
        const Vtrl::CPtr<Image::IImage> bw = Binarize(image);
        // Both calls share one binarized page, so they differ just in the alignment flag.
        const int answers[3] = {transforms->DetectColorType(image, bw, 0, nullptr),
                                transforms->DetectColorType(image, bw, 1, nullptr), MagickType(path)};
        CConfusion* table = item.photo ? photos : scans;
        for (int m = 0; m < 3; ++m) {
            table[m].Add(item.label, answers[m]);
        }
        std::printf("%-48s label %d  ours %d, aligned %d, ImageMagick %d\n", item.name.c_str(), item.label, answers[0],
                    answers[1], answers[2]);
        std::fflush(stdout);
    };
    const auto withPhoto = [&](CEvalItem item) {
        CEvalItem photo = item;
        photo.name += "-photo";
        photo.photo = true;
        // The photo is made from the item before the item is moved into evaluate. The other order
        // would photograph an emptied image.
        photo.image = Photograph(item.image, seed++);
        evaluate(std::move(item));
        evaluate(std::move(photo));
    };

    for (const auto& [stem, path] : pages) {
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> light = BenchPage::ReadGrayPng(path, width, height);
        if (light.empty()) {
            std::fprintf(stderr, "colortype_eval: cannot read %s\n", path.c_str());
            return 1;
        }
        const CEvalColour page = FromGray(light, width, height);
        if (isGrayContent(stem)) {
            withPhoto({stem, 1, false, page});
            // These pages are scored as they are. Drawn variants are made from text pages alone.
            continue;
        }
        withPhoto({stem, 0, false, page});
        const struct {
            const char* suffix;
            int label;
            // Captureless lambdas convert to this pointer type, so drawers with and without a seed
            // fit one table.
            void (*draw)(CEvalColour&, uint32_t);
        } variants[] = {
            {"gray-photo", 1, [](CEvalColour& c, uint32_t s) { GrayPhoto(c, s); }},
            {"gray-background", 1, [](CEvalColour& c, uint32_t) { GrayBackground(c); }},
            {"logo", 2, [](CEvalColour& c, uint32_t) { Logo(c); }},
            {"stamp", 2, [](CEvalColour& c, uint32_t) { Stamp(c); }},
            {"heading", 2, [](CEvalColour& c, uint32_t) { Heading(c); }},
            {"highlighter", 2, [](CEvalColour& c, uint32_t) { Highlighter(c); }},
            {"colour-photo", 2, [](CEvalColour& c, uint32_t s) { ColourPhoto(c, s); }},
        };
        for (const auto& v : variants) {
            // A fresh copy for each variant, so the drawings do not pile up on one another.
            CEvalColour drawn = page;
            // The counter advances even for drawers that ignore the seed. With the photo, a
            // variant uses two numbers, so inserting one changes the random content of everything
            // after it.
            v.draw(drawn, seed++);
            withPhoto({stem + "-" + v.suffix, v.label, false, std::move(drawn)});
        }
        for (const double s : {0.3, 0.6, 1.0}) {
            char suffix[32];
            std::snprintf(suffix, sizeof(suffix), "-shifted-%.1f", s);
            // Shifts are applied to the plain text page, and the label admits 0 or 1 because the
            // fringes come from displacement and not from coloured ink.
            withPhoto({stem + suffix, Shifted, false, ShiftChannels(page, s)});
        }
    }

    PrintConfusion("Scans, ours without alignment", scans[0]);
    PrintConfusion("Scans, ours with alignment", scans[1]);
    PrintConfusion("Scans, ImageMagick identify", scans[2]);
    PrintConfusion("Photos, ours without alignment", photos[0]);
    PrintConfusion("Photos, ours with alignment", photos[1]);
    PrintConfusion("Photos, ImageMagick identify", photos[2]);
    std::printf("\n");
    // Photos get this second summary because uneven light and the warm cast make 0 against 1 a
    // separate question from finding colour.
    PrintPhotoScores("Photos, ours without alignment", photos[0]);
    PrintPhotoScores("Photos, ours with alignment", photos[1]);
    PrintPhotoScores("Photos, ImageMagick identify", photos[2]);
    return 0;
}
