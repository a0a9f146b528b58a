// lumivex-featurehost launch OUTPUT LIST: the launch model's rows, the crop launch test's own
// features of each picture in LIST.
//
// Row file: tag "LVXLNCH1", int32 8193 (values per row), then per row: int32 picture (its line in
// the list) and the 8192 HOG values of its thumbnail as float32.
#include <cstdio>
#include <string>
#include <vector>

#include "Vtrl/array.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "featurehost.h"
#include "hostio.h"

namespace FeatureHost {

int RunLaunchCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "lumivex-featurehost launch: OUTPUT LIST expected\n");
        return ExitUsage;
    }
    return RunGuarded("launch", [&] {
        constexpr int32_t DescriptorSize = 8192;
        const std::vector<std::string> pictures = ReadLines(std::string(arguments[1]));
        CRowFile rows{std::string(arguments[0]), "LVXLNCH1", 1 + DescriptorSize};
        Vtrl::CArray<float> features;
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].empty()) {
                continue;
            }
            Image::CalculateCropLaunchFeatures(OpenPicture(pictures[i]), features);
            Vtrl::CheckInternal(features.GetSize() == DescriptorSize);
            const int32_t picture = static_cast<int32_t>(i);
            rows.WriteInts({&picture, 1});
            rows.WriteFloats({features.GetPtr(), static_cast<size_t>(DescriptorSize)});
        }
        rows.Close();
        return ExitDone;
    });
}

} // namespace FeatureHost
