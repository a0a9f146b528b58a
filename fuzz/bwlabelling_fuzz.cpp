// Fuzz harness for run-length page bodies handed in from outside and for the connected-area
// labeller fed arbitrary lines.
//
// Input: bytes 0-1 the width (little-endian, 1..2048), byte 2 the height (1..64), the rest 32-bit
// little-endian stroke words. The words are given to the labeller line by line (split at
// terminators, one terminator added at the end): a bad line must be refused with the internal
// error and leave the labeller usable. The words also make a page body: a body that fails
// validation must be refused by CreateBWImageFromRleImageData; a valid one becomes an image whose
// labelling must account for every black pixel, with every stored run pointing at a live area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/errors.h"
#include "algorithms/connectedareas.h"
#include "algorithms/garbagesizecalculator.h"
#include "rle/rleimagebody.h"
#include "toolset/bwimageoperations.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void LabelLines(const std::vector<Image::CRleStroke>& words, int32_t width)
{
    Vtrl::CTree<Image::CConnectedArea> tree;
    Image::CConnectedAreasBuilder<Image::CConnectedArea> builder(tree, width);
    size_t start = 0;
    while (start < words.size()) {
        size_t end = start;
        while (!IsRleTerminator(words[end])) {
            ++end;
        }
        const int32_t before = builder.GetLineIndex();
        try {
            builder.AddLine(words.data() + start);
            Check(builder.GetLineIndex() == before + 1);
        } catch (const Vtrl::CInternalError&) {
            Check(builder.GetLineIndex() == before);
        }
        start = end + 1;
    }
    Check(builder.GetAreaCount() == tree.GetChildCount());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 18)) {
        return 0;
    }
    const int32_t width = (data[0] | (data[1] << 8)) % 2048 + 1;
    const int32_t height = data[2] % 64 + 1;
    const size_t wordCount = (size - 3) / 4;
    std::vector<Image::CRleStroke> words(wordCount + 1, RleTerminator);
    std::memcpy(words.data(), data + 3, wordCount * 4);

    LabelLines(words, width);

    CRLEImageDataPtr body = CRLEImageData::Create(width, height, static_cast<int32_t>(wordCount));
    std::memcpy(body->GetStrokes(), data + 3, wordCount * 4);
    if (!IsValidRleImageData(body)) {
        bool refused = false;
        try {
            Image::CreateBWImageFromRleImageData(*Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices"),
                                                 body, 300);
        } catch (const Vtrl::CInternalError&) {
            refused = true;
        }
        Check(refused);
        return 0;
    }
    const Vtrl::CPtr<Image::IImage> image = Image::CreateBWImageFromRleImageData(
        *Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices"), body, 300);
    Vtrl::CTree<Image::CConnectedArea> tree;
    Vtrl::CArray<Image::CConnectedRun<Image::CConnectedArea>> runs;
    Image::LabelRleConnectedAreas(image, tree, runs);
    int64_t pixels = 0;
    for (const Image::CConnectedArea* area = tree.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        Check(area->MergedInto == nullptr && area->PixelCount > 0);
        pixels += area->PixelCount;
    }
    Check(pixels == Image::CountBlackPixels(image));
    for (const auto& run : runs) {
        Check(run.IsSentinel() ? run.Area == nullptr : run.Area->GetParent() == &tree);
    }
    Image::CGarbageSizeCalculator calculator(image);
    calculator.Calculate();
    Check(calculator.GetAreaCount() == tree.GetChildCount());
    return 0;
}
