// lumivex-featurehost passport OUTPUT LIST: the passport-pages networks' crops (passport.h).
//
// LIST has one quadrangle a line: "PICTURE TURN X0 Y0 X1 Y1 X2 Y2 X3 Y3", the corners and the
// turn as CPassportCropCutter::Cut takes them. Lines of one picture that follow each other share
// its working image. Blank lines are skipped.
//
// Row file: tag "LVXPASP1", int32 4801 (values per row), then per row: int32 line (of LIST) and the
// 80 x 80 x 3 crop bytes (rows from the top, blue, green, red a pixel) in 4800 int32 words.
//
// lumivex-featurehost score-passport SHARED ROWS OUTPUT: the outputs of both networks of
// SHARED/Image.Patterns/PassportPages.cnnmodel, read by the patterns manager, for every crop of the
// row file ROWS: one text line a crop, "LINE FIRST SECOND" (the first-page and the second-page
// network's outputs; the crop checker's score is 1 - output).
#include "passport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "edges/sheethypotheses.h"
#include "featurehost.h"
#include "hostio.h"
#include "passports/cnnpassportcropclassifier.h"
#include "passports/passportfindernew.h"
#include "passports/passporthypotheses.h"
#include "passports/passportpageextraction.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace FeatureHost {
namespace {

constexpr int32_t PassportCropBytes = 3 * Image::PassportPageCropSide * Image::PassportPageCropSide;
static_assert(PassportCropBytes % 4 == 0);
constexpr char PassportRowTag[] = "LVXPASP1";

struct CPassportQuadrangle {
    std::string Picture;
    int32_t Turn = 0;
    std::array<double, 8> Corners{};
};

CPassportQuadrangle ParsePassportLine(const std::string& line, size_t number)
{
    std::istringstream in(line);
    CPassportQuadrangle quadrangle;
    in >> quadrangle.Picture >> quadrangle.Turn;
    for (double& value : quadrangle.Corners) {
        in >> value;
    }
    const bool turnValid =
        quadrangle.Turn == 0 || quadrangle.Turn == 90 || quadrangle.Turn == 180 || quadrangle.Turn == 270;
    bool finite = true;
    for (const double value : quadrangle.Corners) {
        finite = finite && std::isfinite(value) && std::abs(value) < 1e6;
    }
    std::string rest;
    if (in.fail() || (in >> rest) || !turnValid || !finite) {
        throw std::runtime_error("line " + std::to_string(number + 1) +
                                 ": PICTURE TURN and eight coordinates expected");
    }
    return quadrangle;
}

void CopyPassportCropBytes(const Vtrl::CPtr<Image::IImage>& crop, std::vector<int32_t>& words)
{
    Vtrl::CheckInternal(crop->GetColorType() == Image::ICT_RGB);
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(crop);
    constexpr size_t RowBytes = 3 * Image::PassportPageCropSide;
    words.assign(PassportCropBytes / 4, 0);
    auto* out = reinterpret_cast<uint8_t*>(words.data());
    for (int32_t y = 0; y < Image::PassportPageCropSide; ++y) {
        std::memcpy(out + RowBytes * static_cast<size_t>(y), reader->LockLine(y), RowBytes);
        reader->UnlockLine(y);
    }
}

// The crops of a row file written by the passport command, with their lines.
void ReadPassportRows(const std::string& path, std::vector<int32_t>& lines, Vtrl::CObjectArray<Image::IImage>& crops)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path);
    }
    char tag[8];
    int32_t valuesPerRow = 0;
    bool good = std::fread(tag, 1, sizeof tag, file) == sizeof tag && std::memcmp(tag, PassportRowTag, 8) == 0 &&
                std::fread(&valuesPerRow, sizeof valuesPerRow, 1, file) == 1 &&
                valuesPerRow == 1 + PassportCropBytes / 4;
    std::vector<uint8_t> bytes(PassportCropBytes);
    for (int32_t line = 0; good && std::fread(&line, sizeof line, 1, file) == 1;) {
        good = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (good) {
            lines.push_back(line);
            crops.Add(TestSupport::CreateColourImage(bytes, Image::PassportPageCropSide, Image::PassportPageCropSide));
        }
    }
    good = good && std::feof(file) != 0;
    std::fclose(file);
    if (!good) {
        throw std::runtime_error(path + " is not a file of passport crops");
    }
}

} // namespace

CPassportCropCutter::CPassportCropCutter(const Vtrl::CPtr<Image::IImage>& picture)
    : m_converter(Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter"))
{
    Vtrl::CheckInternal(!picture.IsNull());
    m_working = Image::CPassportFinderNew::PrepareWorkingImage(picture, Image::CPassportFinderNew::DefaultWorkingSize,
                                                               m_converter);
}

Vtrl::CPtr<Image::IImage> CPassportCropCutter::Cut(const std::array<double, 8>& corners, int32_t turn) const
{
    Vtrl::CheckInternal(turn == 0 || turn == 90 || turn == 180 || turn == 270);
    Vtrl::CPoint points[4];
    for (size_t k = 0; k < 4; ++k) {
        // Pixel-edge picture coordinates to centred ones, then into the working image.
        CFPoint point(corners[2 * k] - 0.5, corners[2 * k + 1] - 0.5);
        m_converter->ConvertPoint(point, false);
        points[k] =
            Vtrl::CPoint(static_cast<int32_t>(std::lround(point.x)), static_cast<int32_t>(std::lround(point.y)));
    }
    // Page extraction itself, on a spread whose two pages are this quadrangle: the code whose turn
    // is `turn` (codes 1 and 3 swap the pages, which are the same here).
    const Vtrl::CPtr<Image::ISheetHypotesis> sheet(new Image::CSheetHypotesis());
    sheet->SetTopLeftCorner(points[0]);
    sheet->SetTopRightCorner(points[1]);
    sheet->SetBottomLeftCorner(points[2]);
    sheet->SetBottomRightCorner(points[3]);
    const Vtrl::CPtr<Image::IPassportHypotesis> spread(new Image::CPassportHypotesis());
    spread->SetOrientation(turn == 0 ? 0 : turn == 90 ? 2 : turn == 180 ? 1 : 3);
    spread->SetFirstPage(sheet);
    spread->SetSecondPage(sheet);
    Vtrl::CPtr<Image::IImage> page;
    Vtrl::CPtr<Image::IImage> unused;
    Image::ExtractPassportPages(m_working, spread, Image::PassportPageAspectRatio, page, unused);
    return Image::StretchImageToSize(page, Vtrl::CSize(Image::PassportPageCropSide, Image::PassportPageCropSide), 0, 0,
                                     Image::SM_Area);
}

int RunPassportCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "lumivex-featurehost passport: OUTPUT LIST expected\n");
        return ExitUsage;
    }
    return RunGuarded("passport", [&] {
        const std::vector<std::string> lines = ReadLines(std::string(arguments[1]));
        CRowFile rows{std::string(arguments[0]), PassportRowTag, 1 + PassportCropBytes / 4};
        std::string openPicture;
        std::unique_ptr<CPassportCropCutter> cutter;
        std::vector<int32_t> words;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find_first_not_of(" \t") == std::string::npos) {
                continue;
            }
            const CPassportQuadrangle quadrangle = ParsePassportLine(lines[i], i);
            if (cutter == nullptr || quadrangle.Picture != openPicture) {
                cutter = std::make_unique<CPassportCropCutter>(OpenPicture(quadrangle.Picture));
                openPicture = quadrangle.Picture;
            }
            CopyPassportCropBytes(cutter->Cut(quadrangle.Corners, quadrangle.Turn), words);
            const int32_t line = static_cast<int32_t>(i);
            rows.WriteInts({&line, 1});
            rows.WriteInts(words);
        }
        rows.Close();
        return ExitDone;
    });
}

int RunScorePassportCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 3) {
        std::fprintf(stderr, "lumivex-featurehost score-passport: SHARED ROWS OUTPUT expected\n");
        return ExitUsage;
    }
    return RunGuarded("score-passport", [&] {
        std::vector<int32_t> lines;
        Vtrl::CObjectArray<Image::IImage> crops;
        ReadPassportRows(std::string(arguments[1]), lines, crops);
        ::setenv("VENTREL_SHARED_FILES", std::string(arguments[0]).c_str(), 1);
        Image::ReleaseServicesCorePatternsManager();
        Vtrl::CPtr<Image::ICnnPassportCropClassifier> pages[2];
        Image::GetServicesCorePatternsManager()->GetPassportPagesClassifiers(pages[0], pages[1]);
        Vtrl::CArray<Vtrl::CArray<float>> features;
        features.SetSize(crops.GetSize());
        Vtrl::CArray<float> outputs[2];
        for (int page = 0; page < 2; ++page) {
            pages[page]->ClassifyBatch(crops, features, outputs[page]);
            Vtrl::CheckInternal(outputs[page].GetSize() == crops.GetSize());
        }
        std::FILE* out = std::fopen(std::string(arguments[2]).c_str(), "w");
        if (out == nullptr) {
            throw std::runtime_error("cannot create " + std::string(arguments[2]));
        }
        bool written = true;
        for (int i = 0; i < crops.GetSize(); ++i) {
            written = written && std::fprintf(out, "%d %.9g %.9g\n", lines[static_cast<size_t>(i)], outputs[0][i],
                                              outputs[1][i]) > 0;
        }
        written = std::fclose(out) == 0 && written;
        if (!written) {
            throw std::runtime_error("cannot write " + std::string(arguments[2]));
        }
        return ExitDone;
    });
}

} // namespace FeatureHost
