// The blur tree's rows: every 256 x 256 block of every listed picture, through the library's own
// training-row function, on the picture as the library's readers give it (a colour picture turned
// into darkness as the example host turns it before the defect analyser).
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "hostio.h"
#include "quality/blurtrainingfeatures.h"
#include "quality/imagedefectanalyzer.h"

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

// Appends the rows of the picture at `path`, each line led by `index`.
void AppendPictureRows(const std::string& path, size_t index, std::string& out)
{
    const Vtrl::CPtr<Image::IImage> page = OpenPicture(path);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    if (info->GetWidth() < Image::MinimalDefectPageSide || info->GetHeight() < Image::MinimalDefectPageSide) {
        throw std::runtime_error(path + " is smaller than " + std::to_string(Image::MinimalDefectPageSide) + " x " +
                                 std::to_string(Image::MinimalDefectPageSide) + " pixels");
    }
    for (const Image::CBlurTrainingRow& row : Image::CollectBlurTrainingRows(GrayForBlur(page))) {
        out += std::to_string(index);
        out += ' ';
        Image::AppendBlurTrainingRowText(row, out);
        out += '\n';
    }
}

} // namespace

int RunBlurCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: lumivex-featurehost blur OUTPUT LIST\n");
        return ExitUsage;
    }
    const std::string rowsPath(arguments[0]);
    const std::string listPath(arguments[1]);
    return RunGuarded("blur", [&] {
        const std::vector<std::string> paths = ReadLines(listPath);
        std::string rows;
        for (size_t index = 0; index < paths.size(); ++index) {
            AppendPictureRows(paths[index], index, rows);
        }
        std::FILE* out = std::fopen(rowsPath.c_str(), "wb");
        const bool written = out != nullptr && std::fwrite(rows.data(), 1, rows.size(), out) == rows.size();
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            throw std::runtime_error("cannot write " + rowsPath);
        }
        return ExitDone;
    });
}

} // namespace FeatureHost
