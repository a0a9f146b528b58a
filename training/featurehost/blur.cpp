// The blur tree's rows: every 256 x 256 block of every listed page, through the library's own
// training-row function, on the page as the library's readers give it (a colour page turned into
// darkness as the example host turns it before the defect analyser).
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "Image/imagefile.h"
#include "Image/imageservices.h"
#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"
#include "quality/blurtrainingfeatures.h"
#include "quality/imagedefectanalyzer.h"
#include "services.h"

namespace FeatureHost {

namespace {

Vtrl::CPtr<Image::IImage> GrayForBlur(const Vtrl::CPtr<Image::IImage>& page)
{
    if (page->GetColorType() == Image::ICT_Gray) {
        return page;
    }
    const auto converter = Vtrl::CreateObject<Image::IImageTransformer>(Image::ColorityConversionToGrayTransformerName);
    const auto params = Vtrl::CreateObject<Image::IColorityConversionParams>(Image::ColorityConversionParamsName);
    params->SetConversionMode(Image::CCM_Darkness);
    return converter->Transform(page.Get(), params.Get(), nullptr);
}

// Appends the rows of the first page of `path`, each line led by `index`; false (said on
// standard error) when the page is too small to measure.
bool AppendPageRows(Image::IImageServices& services, const std::string& path, size_t index, std::string& out)
{
    const Vtrl::CPtr<Image::IImageFile> file = services.OpenImageFile(Vtrl::CUnicodeString::FromUtf8(path), 0);
    const Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    if (info->GetWidth() < Image::MinimalDefectPageSide || info->GetHeight() < Image::MinimalDefectPageSide) {
        std::fprintf(stderr, "lumivex-featurehost blur: %s is smaller than %d x %d pixels\n", path.c_str(),
                     static_cast<int>(Image::MinimalDefectPageSide), static_cast<int>(Image::MinimalDefectPageSide));
        return false;
    }
    for (const Image::CBlurTrainingRow& row : Image::CollectBlurTrainingRows(GrayForBlur(page))) {
        out += std::to_string(index);
        out += ' ';
        Image::AppendBlurTrainingRowText(row, out);
        out += '\n';
    }
    return true;
}

} // namespace

int RunBlurCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: lumivex-featurehost blur OUTPUT LIST\n");
        return 2;
    }
    const std::string rowsPath(arguments[0]);
    const std::string listPath(arguments[1]);
    std::ifstream list(listPath);
    if (!list) {
        std::fprintf(stderr, "lumivex-featurehost blur: cannot read %s\n", listPath.c_str());
        return 1;
    }
    std::string path;
    try {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        TestSupport::LoadExtensions();
        const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
        std::string rows;
        size_t index = 0;
        for (; std::getline(list, path); ++index) {
            if (!path.empty() && path.back() == '\r') {
                path.pop_back();
            }
            if (!AppendPageRows(*services, path, index, rows)) {
                return 1;
            }
        }
        std::FILE* out = std::fopen(rowsPath.c_str(), "wb");
        const bool written = out != nullptr && std::fwrite(rows.data(), 1, rows.size(), out) == rows.size();
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "lumivex-featurehost blur: cannot write %s\n", rowsPath.c_str());
            return 1;
        }
        return 0;
    } catch (const Vtrl::CCheckException& error) {
        std::fprintf(stderr, "lumivex-featurehost blur: %s: %s (%s)\n", path.c_str(),
                     error.GetErrorName().ToUtf8().c_str(), error.GetParam(0).ToUtf8().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumivex-featurehost blur: %s: %s\n", path.c_str(), error.what());
    }
    return 1;
}

} // namespace FeatureHost
