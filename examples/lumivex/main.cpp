// lumivex: the example host. Opens a page image through the library, prints what it holds, reads it
// and, given an output name, writes its first page in the format that the name's extension chooses
// and, beside it as <stem>-bw.tif, the page binarized by the main binarizer (a page of unequal
// resolutions stretched to square pixels first). It then finds the page's skew, turns the page
// straight and writes it binarized as <stem>-deskewed-bw.tif. With --document FOLDER it makes an
// image document of the page in FOLDER instead (the build finds the skew and straightens the
// page), opens it again and prints what it holds and the colour type it needs (black-and-white, gray
// or colour, by the transformation services' detector); an output name then receives the document's
// black-and-white page. With --quality it measures the page's defects by the image defect analyser
// (a colour page turned gray first) and prints its flag word, blur, noise and glare. With --edges
// [STRAIGHT] it finds the document's edges in the page and writes the document straightened. With
// --receipt it outlines the one receipt in a photo and says whether the photo is a faint receipt.
// With --receipts OUTDIR it finds every receipt on the page, prints its quadrangle and writes it cut
// out straight into OUTDIR as receipt-N.png (receipt-N.tif for a black-and-white page). A page whose
// reader filled in rows it could not read is reported with those rows, and nothing is written from
// it.
//
// It uses only what a real host has: the framework, the library loaded by path from this
// program's own folder, and objects reached by registered name through the public interfaces.
// Exit codes: 0 done, 1 the library raised an error (its name and parameters on standard
// error) or the page is damaged, 2 bad arguments (OUTPUT's name among them, checked before the
// page is read).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Image/binarization.h"
#include "Image/createdocumentmode.h"
#include "Image/documentedges.h"
#include "Image/extensionsmanager.h"
#include "Image/fileformats.h"
#include "Image/fileopener.h"
#include "Image/image.h"
#include "Image/imagedefectanalyzer.h"
#include "Image/imagedocument.h"
#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Image/imagefilewriter.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/imagetransformationservices.h"
#include "Image/imagetransformer.h"
#include "Image/metadata.h"
#include "Image/multiplereceiptsfinder.h"
#include "Image/receiptfinder.h"
#include "Image/removeperspectivedistortion.h"
#include "Image/rlestroke.h"
#include "Image/rotationparams.h"
#include "Image/skewangles.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace {

constexpr int ExitLibraryError = 1;
constexpr int ExitUsage = 2;

// The resolution decision's flag for "take the given resolutions" (IImageServices::CalculateResolution).
constexpr uint32_t ResolutionGiven = 2;
// The skew search's request: black squares, separators and text lines, both directions each.
constexpr uint32_t AllSkewFinders = 0x3F;

// Metadata comes from the file: a value is shown cut short, never dumped whole.
constexpr int MaxShownValues = 8;
constexpr int MaxShownTextUnits = 80;
constexpr int MaxShownBytes = 16;

std::string Utf8(const Vtrl::CUnicodeString& text)
{
    return text.ToUtf8();
}

// Stored text may hold anything: control characters and quotes are escaped so that a file
// cannot move the terminal's cursor or forge lines of this output.
std::string QuotedText(const Vtrl::CUnicodeString& text)
{
    const int length = text.GetLength();
    const int kept = length > MaxShownTextUnits ? MaxShownTextUnits : length;
    std::string out = "\"";
    for (int i = 0; i < kept; ++i) {
        const char16_t unit = text[i];
        char escaped[16];
        if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\r') {
            out += "\\r";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0) || unit == 0x2028 || unit == 0x2029 ||
                   (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069)) {
            // C0 and C1 controls, line separators and bidirectional overrides.
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Keep a well-formed pair together; a lone half is shown by its number.
            if (unit <= 0xDBFF && i + 1 < kept && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                out += Utf8(text.Mid(i, 2));
                ++i;
            } else {
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
                out += escaped;
            }
        } else {
            out += Utf8(text.Mid(i, 1));
        }
    }
    out += '"';
    if (kept < length)
        out += "... (" + std::to_string(length) + " characters)";
    return out;
}

template <class T, class Show> std::string ShownList(const Vtrl::CArray<T>& values, Show show)
{
    std::string out;
    const int count = values.GetSize();
    for (int i = 0; i < count && i < MaxShownValues; ++i) {
        if (i > 0)
            out += ", ";
        out += show(values[i]);
    }
    if (count > MaxShownValues)
        out += ", ... (" + std::to_string(count) + " values)";
    return out;
}

std::string ShownValue(const Image::IMetadataEntry& entry)
{
    Vtrl::CArray<int64_t> integers;
    if (entry.GetIntegers(integers))
        return ShownList(integers, [](int64_t v) { return std::to_string(v); });
    Vtrl::CArray<Vtrl::rational> rationals;
    if (entry.GetRationals(rationals))
        return ShownList(rationals, [](const Vtrl::rational& v) {
            return std::to_string(v.Numerator()) + "/" + std::to_string(v.Denominator());
        });
    Vtrl::CArray<double> doubles;
    if (entry.GetDoubles(doubles))
        return ShownList(doubles, [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6g", v);
            return std::string(text);
        });
    Vtrl::CArray<Vtrl::CUnicodeString> strings;
    if (entry.GetStrings(strings))
        return ShownList(strings, [](const Vtrl::CUnicodeString& v) { return QuotedText(v); });
    Vtrl::CArray<uint8_t> bytes;
    if (entry.GetBytes(bytes)) {
        std::string out;
        char hex[4];
        for (int i = 0; i < bytes.GetSize() && i < MaxShownBytes; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(bytes[i]));
            if (i > 0) {
                out += ' ';
            }
            out += hex;
        }
        out += " (" + std::to_string(bytes.GetSize()) + " bytes)";
        return out;
    }
    return "(empty)";
}

const char* ColorTypeName(Image::TImageColorType type)
{
    switch (type) {
    case Image::ICT_RLE:
        return "black-and-white";
    case Image::ICT_Gray:
        return "gray";
    case Image::ICT_RGB:
        return "colour";
    }
    return "unknown";
}

// "300 x 300 dpi"; a side the file gives no resolution for is "unknown", and so is a page with none.
std::string ResolutionText(const Image::IImageInfo& info)
{
    const int32_t x = info.GetHorizontalResolution();
    const int32_t y = info.GetVerticalResolution();
    if (x <= 0 && y <= 0) {
        return "unknown";
    }
    const auto side = [](int32_t dpi) { return dpi > 0 ? std::to_string(dpi) : std::string("unknown"); };
    return side(x) + " x " + side(y) + " dpi";
}

// "300 dpi", or "unknown resolution" for 0.
std::string DpiText(int32_t dpi)
{
    return dpi > 0 ? std::to_string(dpi) + " dpi" : std::string("unknown resolution");
}

void PrintFormat(const char* label, const Vtrl::CPtr<Image::IImageFileFormat>& format)
{
    std::printf("%s%s (id %d)\n", label, Utf8(format->GetName()).c_str(), static_cast<int>(format->GetId()));
}

void PrintMetadata(const Vtrl::CPtr<Image::IMetadata>& metadata)
{
    if (!metadata) {
        std::printf("metadata: none\n");
        return;
    }
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    metadata->GetEntryNames(names, true);
    std::printf("metadata: %d entries\n", static_cast<int>(names.GetSize()));
    for (int i = 0; i < names.GetSize(); ++i) {
        const Vtrl::CPtr<Image::IMetadataEntry> entry = metadata->GetEntry(names[i]);
        // Names come from the file too.
        std::string path = QuotedText(u"/" + names[i]);
        std::printf("  %s = %s\n", path.c_str(), entry ? ShownValue(*entry).c_str() : "(missing)");
    }
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The folder of this program, where the library and its modules are installed.
std::string ProgramFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Pages may be read lazily from their file while the writer truncates its own: writing over the
// input would destroy the data being read. Links and other names of one file are caught too.
bool IsSameFile(const char* a, const char* b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The black-and-white page's file beside OUTPUT: its folder and stem (the name up to its last
// dot), then "-bw.tif".
std::string BesideOutput(const std::string& output, const char* suffix)
{
    const size_t slash = output.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = output.find_last_of('.');
    const size_t stemEnd = dot == std::string::npos || dot <= nameStart ? output.size() : dot;
    return output.substr(0, stemEnd) + suffix;
}
std::string BlackAndWhitePath(const std::string& output)
{
    return BesideOutput(output, "-bw.tif");
}
// The straightened page's black-and-white file beside OUTPUT: "<stem>-deskewed-bw.tif".
std::string DeskewedPath(const std::string& output)
{
    return BesideOutput(output, "-deskewed-bw.tif");
}

// The share of black pixels of a black-and-white page.
double BlackShare(const Vtrl::CPtr<Image::IImage>& page, int32_t width, int32_t height)
{
    const Vtrl::CPtr<Image::IImageReader> reader = page->CreateReader();
    auto& rle = dynamic_cast<Image::IRLEImageReader&>(*reader);
    int64_t black = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (const Image::CRleStroke* stroke = rle.LockLine(y); !IsRleTerminator(*stroke); ++stroke) {
            black += stroke->End - stroke->Start;
        }
        rle.UnlockLine(y);
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    return pixels > 0 ? static_cast<double>(black) / pixels : 0.0;
}

// The pixels of `page` made square for the binarizers, which require equal resolutions: a page of
// unequal ones (a fax at 204 x 196 dpi) is stretched as a document build stretches it, to the size
// and resolution that the library's resolution decision gives for its own resolutions. Other
// pages come back as they are.
Vtrl::CPtr<Image::IImage> WithSquarePixels(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& page)
{
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    const int32_t x = info->GetHorizontalResolution();
    const int32_t y = info->GetVerticalResolution();
    if (x == y) {
        return page;
    }
    // A side without a resolution takes the other's.
    const Image::CCalculatedResolution square =
        services.CalculateResolution(info, ResolutionGiven, x > 0 ? x : y, y > 0 ? y : x, Vtrl::CSize());
    const auto stretcher = Vtrl::CreateObject<Image::IImageTransformer>(Image::StretchTransformerName);
    const auto params = Vtrl::CreateObject<Image::IStretchParams>(Image::StretchParamsName);
    params->SetTargetImageSize(Vtrl::CSize(square.Width, square.Height), square.Resolution, square.Resolution);
    params->SetStretchMode(Image::SM_Area);
    const Vtrl::CPtr<Image::IImage> stretched = stretcher->Transform(page.Get(), params.Get(), nullptr);
    std::printf("square pixels: %s stretched to %d x %d, %d dpi\n", ResolutionText(*info).c_str(),
                static_cast<int>(square.Width), static_cast<int>(square.Height), static_cast<int>(square.Resolution));
    return stretched;
}

// `page` binarized by the main binarizer, both it and its parameters created by name. Brightness
// adjustment is on: the best setting of bench/realpages_bench on degraded real pages, and no worse
// on clean text pages. The result is computed line by line as it is read.
Vtrl::CPtr<Image::IImage> Binarize(const Vtrl::CPtr<Image::IImage>& square)
{
    const auto binarizer = Vtrl::CreateObject<Image::IImageTransformer>(Image::MainBinarizerName);
    const auto params = Vtrl::CreateObject<Image::IBinarizationParams>(Image::BinarizationParamsName);
    params->SetBrightnessAdjustment(true);
    return binarizer->Transform(square.Get(), params.Get(), nullptr);
}

// Writes the black-and-white `page` to `path` (a TIFF: the format stores black-and-white pages
// with G4) and prints what it holds; `label` names it. Reading it (its black share) computes it:
// the time until then is the binarizing.
void WriteBlackAndWhite(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& blackAndWhite,
                        const std::string& path, const char* label, std::chrono::steady_clock::time_point start)
{
    const Vtrl::CPtr<Image::IImageInfo> info = blackAndWhite->GetImageInfo();
    const double black = BlackShare(blackAndWhite, info->GetWidth(), info->GetHeight());
    const double binarizeMs = MillisecondsSince(start);
    start = std::chrono::steady_clock::now();
    const auto opener = services.CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(path.c_str()));
    const Vtrl::CPtr<Image::IImageFileWriter> writer = services.CreateImageFileWriter(opener, 0);
    writer->WritePage(blackAndWhite, nullptr);
    std::printf("%s: %s\n", label, QuotedText(Vtrl::CUnicodeString::FromUtf8(path.c_str())).c_str());
    std::printf("%s size: %d x %d, %s, %.2f%% black\n", label, static_cast<int>(info->GetWidth()),
                static_cast<int>(info->GetHeight()), DpiText(info->GetHorizontalResolution()).c_str(), 100.0 * black);
    std::printf("binarized in %.1f ms, written in %.1f ms\n", binarizeMs, MillisecondsSince(start));
}

// The main angle and the list of a skew search's answer.
std::string SkewText(const Image::ISkewAngles& skew)
{
    Vtrl::CArray<Vtrl::rational> angles;
    skew.GetSkewAngles(angles);
    std::string list;
    for (int i = 0; i < angles.GetSize(); ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.4f", i == 0 ? "" : ", ", angles[i].ToDouble());
        list += text;
    }
    char main[48];
    std::snprintf(main, sizeof main, "%.4f degrees", skew.GetSkewAngle().ToDouble());
    return std::string(main) + " (angles: " + (list.empty() ? "none" : list) + ")";
}

// The skew of the square page (every finder: black squares, separators, text lines, with the
// binarized page as their black-and-white image), printed; then the page turned straight on
// white, binarized unless it is black and white already, and written to `path`.
void WriteDeskewedPage(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& square,
                       const Vtrl::CPtr<Image::IImage>& blackAndWhite, const std::string& path)
{
    auto start = std::chrono::steady_clock::now();
    const Vtrl::CPtr<Image::ISkewAngles> skew = services.FindSkewAngles(square, blackAndWhite, AllSkewFinders);
    const Vtrl::rational angle = skew->GetSkewAngle();
    std::printf("skew: %s\n", SkewText(*skew).c_str());
    std::printf("skew found in %.1f ms\n", MillisecondsSince(start));

    start = std::chrono::steady_clock::now();
    Vtrl::CPtr<Image::IImage> straight = square;
    if (!angle.IsZero()) {
        const auto rotator = Vtrl::CreateObject<Image::IImageTransformer>(Image::RotationalImageTransformerName);
        const auto params = Vtrl::CreateObject<Image::IImageRotationParams>(Image::RotationParamsName);
        // A new parameters object holds a white background.
        params->SetAngle(-angle);
        straight = rotator->Transform(square.Get(), params.Get(), nullptr);
    }
    const Vtrl::CPtr<Image::IImage> deskewed = straight->GetColorType() == 0 ? straight : Binarize(straight);
    WriteBlackAndWhite(services, deskewed, path, "deskewed black-and-white", start);
}

// Binarizes `page` (made square first) and writes it to <stem>-bw.tif beside OUTPUT, then writes
// the deskewed page beside it.
void WriteBlackAndWhitePages(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& page,
                             const std::string& output)
{
    const auto start = std::chrono::steady_clock::now();
    const Vtrl::CPtr<Image::IImage> square = WithSquarePixels(services, page);
    std::printf("binarization: brightness adjustment on\n");
    const Vtrl::CPtr<Image::IImage> blackAndWhite = Binarize(square);
    WriteBlackAndWhite(services, blackAndWhite, BlackAndWhitePath(output), "black-and-white", start);
    WriteDeskewedPage(services, square, blackAndWhite, DeskewedPath(output));
}

// The analyser's smallest page side: a quarter of the page is measured for its noise and needs
// 3 pixels a side.
constexpr int32_t QualityMinimalSide = 12;

// The gray page the defect analyser measures: a gray page itself, any other turned into darkness
// (0 white) by the colority conversion, created by name.
Vtrl::CPtr<Image::IImage> GrayForQuality(const Vtrl::CPtr<Image::IImage>& page)
{
    if (page->GetColorType() == Image::ICT_Gray) {
        return page;
    }
    const auto converter = Vtrl::CreateObject<Image::IImageTransformer>(Image::ColorityConversionToGrayTransformerName);
    const auto params = Vtrl::CreateObject<Image::IColorityConversionParams>(Image::ColorityConversionParamsName);
    params->SetConversionMode(Image::CCM_Darkness);
    return converter->Transform(page.Get(), params.Get(), nullptr);
}

// The page's defects as the image defect analyser sees them with its default parameters: the
// blur shares and blocks, high noise with its contrast-to-noise ratio, glare with its ellipse (in
// the glare detector's scaled image) and threshold, and the flag word they make.
void PrintQuality(const Vtrl::CPtr<Image::IImage>& page)
{
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    if (info->GetWidth() < QualityMinimalSide || info->GetHeight() < QualityMinimalSide) {
        std::printf("quality: not measured, the page is smaller than %d x %d pixels\n", QualityMinimalSide,
                    QualityMinimalSide);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const Vtrl::CPtr<Image::IImage> gray = GrayForQuality(page);
    const auto analyzer = Vtrl::CreateObject<Image::IImageDefectAnalyzer>(Image::ImageDefectAnalyzerClassName);
    const auto params =
        Vtrl::CreateObject<Image::IImageDefectAnalyzerParams>(Image::ImageDefectAnalyzerParamsClassName);
    analyzer->Analyze(gray, params);
    const Vtrl::CPtr<Image::IImageBlurDetectorResult> blur = analyzer->GetBlurResult();
    const Vtrl::CPtr<Image::IImageHighNoiseLevelDetectorResult> noise = analyzer->GetHighNoiseLevelResult();
    const Vtrl::CPtr<Image::IImageGlareDetectorResult> glare = analyzer->GetGlareResult();
    const double ms = MillisecondsSince(start);
    std::printf("quality flags: 0x%03x\n", static_cast<unsigned>(analyzer->GetFlags()));
    std::printf("quality blur: analysed share %.4f, class 2 share %.4f (%d blocks), class 3 share %.4f (%d blocks)\n",
                blur->GetAnalyzedShare(), blur->GetClass2Share(), static_cast<int>(blur->GetClass2Blocks().GetSize()),
                blur->GetClass3Share(), static_cast<int>(blur->GetClass3Blocks().GetSize()));
    std::printf("quality high noise: %s, contrast-to-noise ratio %.3f\n", noise->IsHighNoiseLevel() ? "yes" : "no",
                noise->GetContrastToNoiseRatio());
    std::printf("quality low contrast-to-noise: %s\n", analyzer->HasLowContrastToNoise() ? "yes" : "no");
    if (glare->HasGlare()) {
        const Image::CGlareEllipse& e = glare->GetGlareEllipse();
        std::printf("quality glare: yes, ellipse a %.6g, b %.6g, c %.6g, centre (%.1f, %.1f), threshold %d\n", e.A, e.B,
                    e.C, e.CenterX, e.CenterY, static_cast<int>(glare->GetGlareThreshold()));
    } else {
        std::printf("quality glare: no\n");
    }
    std::printf("quality measured in %.1f ms\n", ms);
}

// The names an image document's folder may hold: its component files, its auxiliary objects, and
// the commit record and staged files of a write in progress.
bool IsDocumentFileName(const std::string& name)
{
    static const char* const components[] = {
        "parameters.qvdat",    "converters.qvdat",  "properties.qvdat",  "metadata.qvdat", "bwPage.qvdat",
        "grayComponent.qvdat", "cbComponent.qvdat", "crComponent.qvdat", "preview.qvdat",  "commit.lvrec"};
    for (const char* component : components) {
        if (name == component) {
            return true;
        }
    }
    const auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".aux") || endsWith(".lvtmp");
}

// The folder's entries in name order; false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// A document replaces only a document: a FOLDER that exists must be a real folder (not a link)
// holding nothing but a document's files, so that no file of the user's is cleared or mixed in.
bool IsUsableDocumentFolder(const std::string& folder, std::string& why)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "is not a folder";
        return false;
    }
    std::vector<std::string> names;
    if (!ListFolder(folder, names)) {
        why = "cannot be listed";
        return false;
    }
    for (const std::string& name : names) {
        struct stat file {};
        if (!IsDocumentFileName(name) || ::lstat((folder + "/" + name).c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
            why = "holds " + QuotedText(Vtrl::CUnicodeString::FromUtf8(name.c_str())) + ", which is no document file";
            return false;
        }
    }
    return true;
}

// FNV-1a over the rows' pixels (gray and colour images): equal pixels give equal digests.
uint64_t PixelDigest(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    uint64_t digest = 14695981039346656037ull;
    const auto add = [&](const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            digest = (digest ^ bytes[i]) * 1099511628211ull;
        }
    };
    for (int32_t y = 0; y < height; ++y) {
        if (auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get())) {
            add(gray->LockLine(y), static_cast<size_t>(width));
            gray->UnlockLine(y);
        } else if (auto* rgb = dynamic_cast<Image::IRGBImageReader*>(reader.Get())) {
            add(reinterpret_cast<const uint8_t*>(rgb->LockLine(y)), static_cast<size_t>(width) * 3);
            rgb->UnlockLine(y);
        } else {
            auto& rle = dynamic_cast<Image::IRLEImageReader&>(*reader);
            for (const Image::CRleStroke* stroke = rle.LockLine(y); !IsRleTerminator(*stroke); ++stroke) {
                const int32_t ends[2] = {stroke->Start, stroke->End};
                add(reinterpret_cast<const uint8_t*>(ends), sizeof(ends));
            }
            const int32_t line = -1;
            add(reinterpret_cast<const uint8_t*>(&line), sizeof(line));
            rle.UnlockLine(y);
        }
    }
    return digest;
}

void PrintForm(const char* name, const Vtrl::CPtr<Image::IImage>& image)
{
    if (image.IsNull()) {
        std::printf("document %s: none\n", name);
        return;
    }
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    std::printf("document %s: %d x %d, %s, %s, digest %016llx\n", name, static_cast<int>(info->GetWidth()),
                static_cast<int>(info->GetHeight()), ColorTypeName(image->GetColorType()),
                DpiText(info->GetHorizontalResolution()).c_str(), static_cast<unsigned long long>(PixelDigest(image)));
}

// Makes the document through the services' create operation, releases it, opens the folder again
// and prints its forms, resolution, flags and files; with `output`, writes its black-and-white
// page there.
void MakeDocument(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& page, const std::string& folder,
                  const char* output)
{
    const Vtrl::CUnicodeString folderName = Vtrl::CUnicodeString::FromUtf8(folder.c_str());
    const auto mode = Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
    mode->SetAttributes(Image::CDM_Preview, Image::CDM_Preview);
    // The mode's default skew search (text lines, both directions) finds the page's skew, and the
    // build stores the page straightened.
    // A page of unequal resolutions (a fax at 204 x 196 dpi) is stretched to square pixels by the
    // build, from its own resolutions (a side without one takes the other's).
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    const int32_t x = info->GetHorizontalResolution();
    const int32_t y = info->GetVerticalResolution();
    if (x != y) {
        mode->SetAttributes(Image::CDM_UseAssumedResolution, Image::CDM_UseAssumedResolution);
        mode->SetResolution(x > 0 ? x : y, y > 0 ? y : x);
    }
    auto start = std::chrono::steady_clock::now();
    {
        const Vtrl::CPtr<Image::IImageDocument> made = services.CreateDocument(page, mode, folderName, 0);
    }
    const double createMs = MillisecondsSince(start);
    std::printf("page digest: %016llx\n", static_cast<unsigned long long>(PixelDigest(page)));
    std::printf("document: %s\n", QuotedText(folderName).c_str());
    std::printf("created in %.1f ms\n", createMs);

    const Vtrl::CPtr<Image::IImageDocument> document = services.OpenDocumentFolder(folderName);
    const Vtrl::CSize stored = document->GetImageSize(Image::DocumentPageSystem);
    std::printf("document page size: %d x %d\n", static_cast<int>(stored.cx), static_cast<int>(stored.cy));
    std::printf("document resolution: %s\n", DpiText(document->GetResolution()).c_str());
    std::printf("document skew: %s\n", SkewText(*document->GetSkewAngles()).c_str());
    std::printf("document flags: photo %d, textual source %d, resolution changed %d, uncertain %d, doubled %d\n",
                document->IsPhoto() ? 1 : 0, document->IsTextualSource() ? 1 : 0,
                document->IsResolutionChanged() ? 1 : 0, document->IsResolutionUncertain() ? 1 : 0,
                document->IsSizeDoubled() ? 1 : 0);
    PrintForm("colour image", document->GetColorImage());
    PrintForm("gray image", document->GetGrayImage());
    PrintForm("preview", document->GetPreview());
    const Vtrl::CPtr<Image::IImage> blackAndWhite = document->GetBWImage();
    PrintForm("black-and-white page", blackAndWhite);
    // The form the page needs, from the transformation services' colour type detector, colour
    // components realigned first (flag bit 0).
    const auto transforms =
        Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);
    start = std::chrono::steady_clock::now();
    const int32_t colorType = transforms->DetectColorTypeEx(document, 1, nullptr);
    std::printf("document colour type: %s (%d), detected in %.1f ms\n",
                ColorTypeName(static_cast<Image::TImageColorType>(colorType)), static_cast<int>(colorType),
                MillisecondsSince(start));
    std::vector<std::string> names;
    ListFolder(folder, names);
    for (const std::string& name : names) {
        struct stat st {};
        const long long bytes =
            ::stat((folder + "/" + name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        std::printf("document file: %s, %lld bytes\n", QuotedText(Vtrl::CUnicodeString::FromUtf8(name.c_str())).c_str(),
                    bytes);
    }
    if (output) {
        start = std::chrono::steady_clock::now();
        const auto opener = services.CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(output));
        const Vtrl::CPtr<Image::IImageFileWriter> writer = services.CreateImageFileWriter(opener, 0);
        writer->WritePage(blackAndWhite, nullptr);
        std::printf("wrote: %s\n", QuotedText(Vtrl::CUnicodeString::FromUtf8(output)).c_str());
        PrintFormat("written format: ", writer->GetFileFormat());
        std::printf("written in %.1f ms\n", MillisecondsSince(start));
    }
}

// The accepted extensions of the formats the library writes, as ".tif, .tiff, .png, ...".
std::string WritableExtensions(Image::IFileFormats& formats)
{
    std::string list;
    for (int32_t i = 0; i < formats.GetCount(); ++i) {
        const Vtrl::CPtr<Image::IImageFileFormat> format = formats.GetAt(i);
        if (!format->CanWrite(0) || Image::IsWriteRefusedFileFormatId(format->GetId())) {
            continue;
        }
        Vtrl::CArray<Vtrl::CUnicodeString> extensions;
        format->GetExtensions(extensions);
        for (int j = 0; j < extensions.GetSize(); ++j) {
            std::string extension = Utf8(extensions[j]);
            extension.erase(0, extension.find_first_not_of('.'));
            list += (list.empty() ? "." : ", .") + extension;
        }
    }
    return list;
}

// Why OUTPUT cannot be written, judged from its name before anything is read: an existing folder,
// or a name whose extension no writing format accepts. Empty when it can be.
std::string OutputMistake(Image::IImageServices& services, const char* output)
{
    struct stat st {};
    if (::stat(output, &st) == 0 && S_ISDIR(st.st_mode)) {
        return "is a folder";
    }
    Image::IFileFormats& formats = *services.GetFileFormats();
    const auto opener = services.CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(output));
    for (int32_t i = 0; i < formats.GetCount(); ++i) {
        const Vtrl::CPtr<Image::IImageFileFormat> format = formats.GetAt(i);
        if (format->CanWrite(0) && !Image::IsWriteRefusedFileFormatId(format->GetId()) &&
            format->CanWriteFile(opener)) {
            return {};
        }
    }
    return "has no extension of a format the library writes";
}

// The rows marked as filled in, as "273-599" or "10-25, 90" (at most MaxShownValues ranges).
std::string MarkedRows(const Vtrl::CPtr<Image::IImage>& page, int32_t height)
{
    const auto* marked = dynamic_cast<const Image::IMarkedLines*>(page.Get());
    if (marked == nullptr) {
        return {};
    }
    std::string text;
    int ranges = 0;
    for (int32_t y = 0; y < height; ++y) {
        if (!marked->IsLineMarked(y)) {
            continue;
        }
        int32_t last = y;
        while (last + 1 < height && marked->IsLineMarked(last + 1)) {
            ++last;
        }
        if (++ranges > MaxShownValues) {
            text += ", ...";
            break;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(y) + (last > y ? "-" + std::to_string(last) : "");
        y = last;
    }
    return text;
}

// Reads every line of `page` once, as its writers would: a page is read lazily from its file, so
// this is when damage shows, as an error or as lines the reader marked filled in.
void ReadEveryLine(const Vtrl::CPtr<Image::IImage>& page, int32_t height)
{
    const Vtrl::CPtr<Image::IImageReader> reader = page->CreateReader();
    if (auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get())) {
        for (int32_t y = 0; y < height; ++y) {
            gray->LockLine(y);
            gray->UnlockLine(y);
        }
    } else if (auto* rgb = dynamic_cast<Image::IRGBImageReader*>(reader.Get())) {
        for (int32_t y = 0; y < height; ++y) {
            rgb->LockLine(y);
            rgb->UnlockLine(y);
        }
    } else {
        auto& rle = dynamic_cast<Image::IRLEImageReader&>(*reader);
        for (int32_t y = 0; y < height; ++y) {
            rle.LockLine(y);
            rle.UnlockLine(y);
        }
    }
}

// The document's edges by the image services (the crop engine over the crop classifier models of
// the shared-files folder "Image.Patterns"): its corners, which sides lie on the image border and
// its rectangle; when a document was found, the page straightened along those corners into
// `straight` (when given), in the format its extension chooses.
void PrintDocumentEdges(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& page, const char* straight)
{
    auto start = std::chrono::steady_clock::now();
    const auto creator =
        Vtrl::CreateObject<Image::IDetectDocumentEdgesParamsCreator>(Image::DetectDocumentEdgesParamsCreatorName);
    const Vtrl::CPtr<Image::IDetectDocumentEdgesResult> edges =
        services.DetectDocumentEdges(page, creator->CreateDefault());
    const Vtrl::CPoint corners[4] = {edges->GetCorner(0), edges->GetCorner(1), edges->GetCorner(2),
                                     edges->GetCorner(3)};
    std::printf("edges corners: top left (%d, %d), top right (%d, %d), bottom left (%d, %d), bottom right (%d, %d)\n",
                corners[0].x, corners[0].y, corners[1].x, corners[1].y, corners[2].x, corners[2].y, corners[3].x,
                corners[3].y);
    const auto yesNo = [&](int32_t side) { return edges->IsSideDefault(side) ? "border" : "found"; };
    std::printf("edges sides: top %s, bottom %s, left %s, right %s\n", yesNo(0), yesNo(1), yesNo(2), yesNo(3));
    const Vtrl::CRect& rect = edges->GetRect();
    std::printf("edges rectangle: (%d, %d) - (%d, %d)\n", rect.left, rect.top, rect.right, rect.bottom);
    std::printf("edges found in %.1f ms\n", MillisecondsSince(start));
    if (edges->AreAllSidesDefault()) {
        std::printf("edges: no document found, the page fills the image\n");
        return;
    }
    if (straight == nullptr) {
        return;
    }
    start = std::chrono::steady_clock::now();
    const auto removal =
        Vtrl::CreateObject<Image::IRemovePerspectiveDistortion>(Image::RemovePerspectiveDistortionName);
    removal->SetTopLeft(corners[0]);
    removal->SetTopRight(corners[1]);
    removal->SetBottomLeft(corners[2]);
    removal->SetBottomRight(corners[3]);
    Vtrl::CPtr<Image::IImage> straightened;
    removal->Apply(straightened, page, nullptr);
    const auto opener = services.CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(straight));
    services.CreateImageFileWriter(opener, 0)->WritePage(straightened, nullptr);
    const Vtrl::CPtr<Image::IImageInfo> info = straightened->GetImageInfo();
    std::printf("edges straightened: %s, %d x %d, in %.1f ms\n",
                QuotedText(Vtrl::CUnicodeString::FromUtf8(straight)).c_str(), static_cast<int>(info->GetWidth()),
                static_cast<int>(info->GetHeight()), MillisecondsSince(start));
}

// The one receipt in a photo by "Image.ReceiptFinder" with default parameters and no text
// rectangles (the host finds no text), and whether the photo is a faint receipt
// ("Image.LowContrastReceiptDetector"). A black-and-white page has neither.
void PrintReceipt(const Vtrl::CPtr<Image::IImage>& page)
{
    if (page->GetColorType() != Image::ICT_Gray && page->GetColorType() != Image::ICT_RGB) {
        std::printf("receipt: not searched, the page is black-and-white\n");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto finder = Vtrl::CreateObject<Image::IReceiptFinder>(Image::ReceiptFinderClassName);
    finder->Find(page, Vtrl::CArray<Image::CReceiptTextRect>(), nullptr);
    Vtrl::CArray<Vtrl::CPoint> polygon;
    finder->GetPolygon(polygon);
    const double ms = MillisecondsSince(start);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    const int32_t w = info->GetWidth();
    const int32_t h = info->GetHeight();
    const bool whole = polygon.GetSize() == 4 && polygon[0] == Vtrl::CPoint(0, 0) && polygon[1] == Vtrl::CPoint(w, 0) &&
                       polygon[2] == Vtrl::CPoint(w, h) && polygon[3] == Vtrl::CPoint(0, h);
    std::string points;
    for (const Vtrl::CPoint& p : polygon) {
        char point[48];
        std::snprintf(point, sizeof point, "%s(%d, %d)", points.empty() ? "" : ", ", static_cast<int>(p.x),
                      static_cast<int>(p.y));
        points.append(point);
    }
    std::printf("receipt polygon: %s\n", points.c_str());
    if (whole) {
        std::printf("receipt: no outline found, the receipt fills the image\n");
    }
    std::printf("receipt found in %.1f ms\n", ms);
    const auto detector =
        Vtrl::CreateObject<Image::ILowContrastReceiptDetector>(Image::LowContrastReceiptDetectorClassName);
    std::printf("receipt low contrast: %s\n", detector->Detect(page) ? "yes" : "no");
}

// Every receipt of the page by the multiple receipts finder, with its default parameters: each
// quadrangle in page coordinates, and each receipt cut out straight, written into `folder` (made
// when missing) as receipt-N.png, or receipt-N.tif for a black-and-white page.
void WriteReceipts(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& page, const char* folder)
{
    const auto start = std::chrono::steady_clock::now();
    const auto finder = Vtrl::CreateObject<Image::IMultipleReceiptsFinder>(Image::MultipleReceiptsFinderClassName);
    const auto params =
        Vtrl::CreateObject<Image::IMultipleReceiptsFinderParams>(Image::MultipleReceiptsFinderParamsClassName);
    Vtrl::CArray<Image::CReceiptQuadrangle> quadrangles;
    const bool accepted = finder->Find(page, params, quadrangles);
    Vtrl::CObjectArray<Image::IImage> receipts;
    Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
    finder->ExtractReceipts(page, params, receipts, converters);
    std::printf("receipts: %d found%s, in %.1f ms\n", quadrangles.GetSize(),
                accepted ? "" : " (some paper areas only by their bounding rectangle)", MillisecondsSince(start));
    if (::mkdir(folder, 0777) != 0 && errno != EEXIST) {
        Vtrl::GenerateCheckLastError(errno, Vtrl::CUnicodeString::FromUtf8(folder));
    }
    const char* extension = page->GetColorType() == Image::ICT_RLE ? "tif" : "png";
    for (int i = 0; i < receipts.GetSize(); ++i) {
        const Image::CReceiptQuadrangle& q = quadrangles[i];
        const std::string name = std::string(folder) + "/receipt-" + std::to_string(i + 1) + "." + extension;
        services.CreateImageFileWriter(services.CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(name.c_str())), 0)
            ->WritePage(receipts[i], nullptr);
        const Vtrl::CPtr<Image::IImageInfo> info = receipts[i]->GetImageInfo();
        std::printf("receipt %d: (%d, %d) (%d, %d) (%d, %d) (%d, %d), cut %d x %d: %s\n", i + 1, q.Corners[0].x,
                    q.Corners[0].y, q.Corners[1].x, q.Corners[1].y, q.Corners[2].x, q.Corners[2].y, q.Corners[3].x,
                    q.Corners[3].y, static_cast<int>(info->GetWidth()), static_cast<int>(info->GetHeight()),
                    QuotedText(Vtrl::CUnicodeString::FromUtf8(name.c_str())).c_str());
    }
}

int Run(const char* input, const char* output, const char* documentFolder, bool quality, bool findEdges,
        const char* straight, bool findReceipt, const char* receiptsFolder)
{
    const std::string library = ProgramFolder() + "/liblumivex.so";
    if (!Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(library.c_str()))) {
        std::fprintf(stderr, "lumivex: cannot load %s\n", library.c_str());
        return ExitLibraryError;
    }

    // The outside transformers (gray conversions, scaling, the fast binarizer) that the binarizer
    // and the defect analyser run are a module of their own, beside the library.
    const std::string transformers = ProgramFolder() + "/libimagetransformers.so";
    if ((output || documentFolder || quality || findEdges || findReceipt || receiptsFolder) &&
        !Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(transformers.c_str()))) {
        std::fprintf(stderr, "lumivex: cannot load %s\n", transformers.c_str());
        return ExitLibraryError;
    }

    // A document keeps its properties in the framework's property sets, a module of their own.
    const std::string properties = ProgramFolder() + "/libventrel_properties.so";
    if (documentFolder && !Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(properties.c_str()))) {
        std::fprintf(stderr, "lumivex: cannot load %s\n", properties.c_str());
        return ExitLibraryError;
    }

    const auto manager = Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
    manager->LoadExtensions();
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");

    // A mistake in OUTPUT's name is the caller's, and shows before the page is read.
    if (output) {
        const std::string mistake = OutputMistake(*services, output);
        if (!mistake.empty()) {
            std::fprintf(stderr, "lumivex: OUTPUT %s %s; name a file ending in one of %s\n",
                         QuotedText(Vtrl::CUnicodeString::FromUtf8(output)).c_str(), mistake.c_str(),
                         WritableExtensions(*services->GetFileFormats()).c_str());
            return ExitUsage;
        }
    }

    if (straight) {
        const std::string mistake = OutputMistake(*services, straight);
        if (!mistake.empty()) {
            std::fprintf(stderr, "lumivex: STRAIGHT %s %s; name a file ending in one of %s\n",
                         QuotedText(Vtrl::CUnicodeString::FromUtf8(straight)).c_str(), mistake.c_str(),
                         WritableExtensions(*services->GetFileFormats()).c_str());
            return ExitUsage;
        }
    }

    auto start = std::chrono::steady_clock::now();
    const Vtrl::CPtr<Image::IImageFile> file = services->OpenImageFile(Vtrl::CUnicodeString::FromUtf8(input), 0);
    const Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    std::printf("file: %s\n", QuotedText(Vtrl::CUnicodeString::FromUtf8(input)).c_str());
    PrintFormat("format: ", file->GetFileFormat());
    std::printf("frames: %d\n", static_cast<int>(file->GetPageCount()));
    std::printf("size: %d x %d\n", static_cast<int>(info->GetWidth()), static_cast<int>(info->GetHeight()));
    std::printf("type: %s\n", ColorTypeName(page->GetColorType()));
    std::printf("resolution: %s\n", ResolutionText(*info).c_str());
    PrintMetadata(info->GetMetadata());
    std::fflush(stdout);

    ReadEveryLine(page, info->GetHeight());
    if (page->IsWriterMarked()) {
        // A page with filled-in rows looks real and is not: nothing is written from it.
        const std::string rows = MarkedRows(page, info->GetHeight());
        std::fprintf(
            stderr, "lumivex: %s is damaged: %s of %d could not be read (the reader filled them in); nothing written\n",
            QuotedText(Vtrl::CUnicodeString::FromUtf8(input)).c_str(),
            rows.empty() ? "some rows" : ("rows " + rows).c_str(), static_cast<int>(info->GetHeight()));
        return ExitLibraryError;
    }
    std::printf("read in %.1f ms\n", MillisecondsSince(start));

    if (quality) {
        PrintQuality(page);
    }
    if (findEdges) {
        PrintDocumentEdges(*services, page, straight);
    }
    if (findReceipt) {
        PrintReceipt(page);
    }
    if (receiptsFolder) {
        WriteReceipts(*services, page, receiptsFolder);
    }
    if (documentFolder) {
        MakeDocument(*services, page, documentFolder, output);
    } else if (output) {
        start = std::chrono::steady_clock::now();
        const auto opener = services->CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(output));
        const Vtrl::CPtr<Image::IImageFileWriter> writer = services->CreateImageFileWriter(opener, 0);
        writer->WritePage(page, nullptr);
        const double writeMs = MillisecondsSince(start);
        struct stat written {};
        const long long bytes = ::stat(output, &written) == 0 ? static_cast<long long>(written.st_size) : -1;
        std::printf("wrote: %s\n", QuotedText(Vtrl::CUnicodeString::FromUtf8(output)).c_str());
        PrintFormat("written format: ", writer->GetFileFormat());
        std::printf("written size: %d x %d, %s, %lld bytes\n", static_cast<int>(info->GetWidth()),
                    static_cast<int>(info->GetHeight()), ColorTypeName(page->GetColorType()), bytes);
        std::printf("written in %.1f ms\n", writeMs);
        WriteBlackAndWhitePages(*services, page, output);
    }
    return 0;
}

void PrintUsage(FILE* to)
{
    std::fprintf(to, "usage: lumivex INPUT [OUTPUT] [--document FOLDER] [--quality] [--edges [STRAIGHT]] [--receipt]\n"
                     "               [--receipts OUTDIR]\n"
                     "       lumivex -h | --help\n"
                     "  Prints the format, frames, size, colour type, resolution and metadata of the\n"
                     "  image file INPUT and reads its first frame; a damaged frame is reported and\n"
                     "  nothing is written. With OUTPUT, writes that frame in the format that OUTPUT's\n"
                     "  extension names (.tif, .png, .jpg, .bmp), and beside it the page binarized by\n"
                     "  the main binarizer as <stem>-bw.tif (G4); a page of unequal resolutions is\n"
                     "  first stretched to square pixels. Then finds the page's skew, turns it\n"
                     "  straight and writes it binarized as <stem>-deskewed-bw.tif.\n"
                     "  With --document FOLDER, makes an image document of the page in FOLDER (an\n"
                     "  existing FOLDER may hold nothing but a document's files, which are replaced;\n"
                     "  the build finds the page's skew and stores it straightened), opens it again\n"
                     "  and prints its skew, forms, sizes, resolution, flags, files and the colour\n"
                     "  type the page needs (black-and-white, gray or colour);\n"
                     "  OUTPUT then receives the document's black-and-white page.\n"
                     "  With --quality, measures the page's blur, noise and glare by the image\n"
                     "  defect analyser (a colour page is turned gray first) and prints its flag\n"
                     "  word, blur shares and blocks, high noise with its contrast-to-noise ratio,\n"
                     "  and glare with its ellipse and threshold.\n"
                     "  With --edges, finds the document's edges in the page (trained crop models\n"
                     "  in the shared-files folder Image.Patterns) and prints its corners, which\n"
                     "  sides are the image border and its rectangle; when a document was found,\n"
                     "  writes it straightened into STRAIGHT (a name as for OUTPUT), if given.\n"
                     "  With --receipt, outlines the one receipt in a photo and prints its polygon\n"
                     "  (clockwise from the top left; the image rectangle when none is found) and\n"
                     "  whether the photo is a faint, low-contrast receipt.\n"
                     "  With --receipts OUTDIR, finds every receipt on the page, prints its corners\n"
                     "  and writes it cut out straight into OUTDIR (made when missing) as\n"
                     "  receipt-N.png (receipt-N.tif for a black-and-white page).\n"
                     "  Exit status: 0 done, 1 a library error or a damaged page, 2 bad arguments.\n");
}

// The library's error, with what a person needs to act on it.
void PrintLibraryError(const Vtrl::CCheckException& error, const char* input)
{
    const std::string name = Utf8(error.GetErrorName());
    if (name == "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG") {
        // The error names the library's limit; the formats add the size the file declares.
        const std::string limit = Utf8(error.GetParam(0));
        const std::string declared = Utf8(error.GetParam(1));
        std::fprintf(stderr, "lumivex: %s: %s %s, which exceeds the library's limit of %s pixels\n", name.c_str(),
                     QuotedText(Vtrl::CUnicodeString::FromUtf8(input)).c_str(),
                     declared.empty() ? "holds a page" : ("declares a page of " + declared + " pixels").c_str(),
                     limit.empty() ? "32512 x 32512" : limit.c_str());
        return;
    }
    std::string parameters;
    for (int i = 0; i < 3; ++i) {
        if (!error.GetParam(i).IsEmpty())
            parameters += (parameters.empty() ? "" : "; ") + Utf8(error.GetParam(i));
    }
    std::fprintf(stderr, "lumivex: %s: %s\n", name.c_str(), parameters.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> positional;
    const char* documentFolder = nullptr;
    bool quality = false;
    bool findEdges = false;
    bool findReceipt = false;
    const char* straight = nullptr;
    const char* receiptsFolder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
            PrintUsage(stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--document") {
            if (documentFolder != nullptr || i + 1 >= argc || argv[i + 1][0] == '\0') {
                PrintUsage(stderr);
                return ExitUsage;
            }
            documentFolder = argv[++i];
        } else if (std::string(argv[i]) == "--edges") {
            if (findEdges) {
                PrintUsage(stderr);
                return ExitUsage;
            }
            findEdges = true;
            // STRAIGHT is the next argument unless that is another option.
            if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0') {
                straight = argv[++i];
            }
        } else if (std::string(argv[i]) == "--receipt") {
            if (findReceipt) {
                PrintUsage(stderr);
                return ExitUsage;
            }
            findReceipt = true;
        } else if (std::string(argv[i]) == "--receipts") {
            if (receiptsFolder != nullptr || i + 1 >= argc || argv[i + 1][0] == '\0') {
                PrintUsage(stderr);
                return ExitUsage;
            }
            receiptsFolder = argv[++i];
        } else if (std::string(argv[i]) == "--quality") {
            if (quality) {
                PrintUsage(stderr);
                return ExitUsage;
            }
            quality = true;
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.empty() || positional.size() > 2 || positional[0][0] == '\0' ||
        (positional.size() == 2 && positional[1][0] == '\0')) {
        PrintUsage(stderr);
        return ExitUsage;
    }
    const char* input = positional[0];
    const char* output = positional.size() == 2 ? positional[1] : nullptr;
    if (output && IsSameFile(input, output)) {
        std::fprintf(stderr, "lumivex: OUTPUT is the same file as INPUT; refusing to overwrite it\n");
        return ExitUsage;
    }
    if (output && !documentFolder && IsSameFile(input, BlackAndWhitePath(output).c_str())) {
        std::fprintf(stderr, "lumivex: the black-and-white page's file is INPUT; refusing to overwrite it\n");
        return ExitUsage;
    }
    if (output && !documentFolder && IsSameFile(input, DeskewedPath(output).c_str())) {
        std::fprintf(stderr, "lumivex: the deskewed page's file is INPUT; refusing to overwrite it\n");
        return ExitUsage;
    }
    if (straight && (IsSameFile(input, straight) ||
                     (output && (std::string(output) == straight || IsSameFile(output, straight))))) {
        std::fprintf(stderr, "lumivex: STRAIGHT is the same file as INPUT or OUTPUT; refusing to overwrite it\n");
        return ExitUsage;
    }
    struct stat existing {};
    if (receiptsFolder && ::stat(receiptsFolder, &existing) == 0 && !S_ISDIR(existing.st_mode)) {
        std::fprintf(stderr, "lumivex: OUTDIR %s is no folder; refusing to write receipts there\n",
                     QuotedText(Vtrl::CUnicodeString::FromUtf8(receiptsFolder)).c_str());
        return ExitUsage;
    }
    std::string why;
    if (documentFolder && !IsUsableDocumentFolder(documentFolder, why)) {
        std::fprintf(stderr, "lumivex: FOLDER %s; refusing to make a document there\n", why.c_str());
        return ExitUsage;
    }
    try {
        return Run(input, output, documentFolder, quality, findEdges, straight, findReceipt, receiptsFolder);
    } catch (const Vtrl::CCheckException& error) {
        PrintLibraryError(error, input);
    } catch (const Vtrl::CException& error) {
        std::fprintf(stderr, "lumivex: %s\n", error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumivex: %s\n", error.what());
    }
    return ExitLibraryError;
}
