// The network input fillers: pixel values, layout, refused inputs, and fillers made by name when
// a stored network is read.
#include <gtest/gtest.h>

#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/sourceblobfillers.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "algorithms/networkinput.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"

namespace {

using TestSupport::RaisesInternalError;

// A colour image whose pixel (x, y) is blue = 255 at (0, 0), black at (1, 0), 128 at (2, 0) and a
// pattern elsewhere.
Vtrl::CPtr<Image::IImage> ColourImage(int32_t width, int32_t height, uint32_t seed = 0)
{
    const Vtrl::CPtr<Image::IImageServices> services =
        Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<Image::IImage> image = services->CreateMappedRGBImage(width, height, 300, 4);
    const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        // Each line is locked, filled and unlocked before the next one is taken, so the pointer in
        // line is good for a single pass of the loop.
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // The three values land in the blob in this same order, the first being blue. The
            // casts keep each sum modulo 256, so a large seed wraps: seed 200 gives 200 * 7 =
            // 1400, stored as 120 where x * y is 0.
            line[x] = {static_cast<uint8_t>(seed + 3 * x + y), static_cast<uint8_t>(seed + 5 * y),
                       static_cast<uint8_t>(seed * 7 + x * y)};
        }
        writer->UnlockLine(y);
    }
    return image;
}

// Returns the pixel bytes row by row from the top, with no gap between rows, as the reference the
// filler's output is compared with. A 5 x 4 image gives 4 rows of 15 bytes, 60 in all.
std::vector<uint8_t> ColourBytes(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    std::vector<uint8_t> bytes;
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    for (int32_t y = 0; y < info->GetHeight(); ++y) {
        const auto* line = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
        // Takes exactly three bytes per pixel, so anything a stored line might hold after its last
        // pixel stays out. The copy has to be made before UnlockLine.
        bytes.insert(bytes.end(), line, line + 3 * info->GetWidth());
        reader->UnlockLine(y);
    }
    return bytes;
}

// The objects go into the batch length; a dimension not set here keeps the default of the
// descriptor. Depth comes last among the arguments, so that the usual case of 1 can be left out.
Nvrx::CBlobDesc Desc(int objects, int height, int width, int channels, int depth = 1)
{
    Nvrx::CBlobDesc desc(Nvrx::CT_Float);
    desc.SetDimSize(Nvrx::BD_BatchLength, objects);
    desc.SetDimSize(Nvrx::BD_Height, height);
    desc.SetDimSize(Nvrx::BD_Width, width);
    desc.SetDimSize(Nvrx::BD_Depth, depth);
    desc.SetDimSize(Nvrx::BD_Channels, channels);
    return desc;
}

TEST(NetworkInput, ByteValues)
{
    EXPECT_EQ(NetworkInputValue(255), 1.0f);
    EXPECT_EQ(NetworkInputValue(0), -1.0f);
    EXPECT_NEAR(NetworkInputValue(128), 0.00392, 1e-5);
    // The mapping is 2 * b * k - 1 with k close to 1 / 255: for 128, 128 * k is about 0.50196,
    // twice that less 1 is 0.00392. Comparing with EXPECT_EQ also pins the rounding, so a
    // rewritten but algebraically equal formula may fail here.
    const float k = 0.003921569f;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const float bf = static_cast<float>(b);
        EXPECT_EQ(NetworkInputValue(static_cast<uint8_t>(b)), bf * k + bf * k - 1.0f);
    }
}

TEST(ImageSourceBlobFiller, WritesOneObjectLineByLineInStoredByteOrder)
{
    const Vtrl::CPtr<Image::IImageSourceBlobFiller> filler =
        Vtrl::CreateObject<Image::IImageSourceBlobFiller>(u"ImageSourceBlobFiller");
    const Vtrl::CPtr<Image::IImage> image = ColourImage(5, 4, 9);
    const std::vector<uint8_t> bytes = ColourBytes(image);
    const Vtrl::CPtr<Nvrx::CCnnBlob> blob = Nvrx::CCnnBlob::CreateBlob(Desc(3, 4, 5, 3));
    // Bytes map to values from -1 to 1, so 7 marks an element that the filler has not written.
    std::fill(blob->GetFloatData(), blob->GetFloatData() + blob->GetDataSize(), 7.0f);
    filler->Reset();
    // Index 2 is the last of the three objects, elements 120 to 179 of the blob.
    filler->Fill(image, *blob, 2);
    const int64_t size = blob->GetDesc().ObjectSize();
    // 4 rows * 5 pixels * 3 channels, without the batch. The loops below take their offsets from
    // this number, hence the assertion.
    ASSERT_EQ(size, 60);
    // Objects 0 and 1 must be left as they were.
    for (int64_t i = 0; i < 2 * size; ++i) {
        ASSERT_EQ(blob->GetFloatData()[i], 7.0f) << i;
    }
    // Channels vary fastest, then width, then height, so channel c of pixel (x, y) is at (y * 5 +
    // x) * 3 + c within the object.
    for (int64_t i = 0; i < size; ++i) {
        ASSERT_EQ(blob->GetFloatData()[2 * size + i], NetworkInputValue(bytes[static_cast<size_t>(i)])) << i;
    }
    // Pixel (1, 0) in blob order: blue, green, red.
    EXPECT_EQ(blob->GetFloatData()[2 * size + 3], NetworkInputValue(static_cast<uint8_t>(9 + 3)));
    // Red is the third value of the pixel: 9 * 7 + 1 * 0 = 63, at element 1 * 3 + 2 = 5.
    EXPECT_EQ(blob->GetFloatData()[2 * size + 5], NetworkInputValue(static_cast<uint8_t>(63)));
}

TEST(ImageSourceBlobFiller, RefusesWhatDoesNotFit)
{
    Vtrl::CPtr<Image::IImageSourceBlobFiller> filler =
        Vtrl::CreateObject<Image::IImageSourceBlobFiller>(u"ImageSourceBlobFiller");
    const Vtrl::CPtr<Image::IImage> image = ColourImage(5, 4);
    const Vtrl::CPtr<Image::IImage> gray(new Image::CMemoryGrayImage(5, 4));
    struct CCase {
        const char* what;
        Vtrl::CPtr<Image::IImage> image;
        Nvrx::CBlobDesc desc;
        int index;
    };
    // The blob that fits is 1 x 4 x 5 x 3 at index 0, and each row departs from it in one respect.
    // The gray image has the right size, so its pixel format is the sole ground for refusal; with
    // two objects the indices 0 and 1 are good, so 2 and -1 lie just outside.
    const CCase cases[] = {
        {"no image", nullptr, Desc(1, 4, 5, 3), 0},
        {"gray image", gray, Desc(1, 4, 5, 3), 0},
        {"other width", image, Desc(1, 4, 6, 3), 0},
        {"other height", image, Desc(1, 3, 5, 3), 0},
        {"four channels", image, Desc(1, 4, 5, 4), 0},
        {"depth 2", image, Desc(1, 4, 5, 3, 2), 0},
        {"index past the objects", image, Desc(2, 4, 5, 3), 2},
        {"negative index", image, Desc(2, 4, 5, 3), -1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Vtrl::CPtr<Nvrx::CCnnBlob> blob = Nvrx::CCnnBlob::CreateBlob(c.desc);
        EXPECT_TRUE(RaisesInternalError([&] { filler->Fill(c.image, *blob, c.index); }));
        // A refusal must come before the first write. No byte maps to exactly 0 (127 and 128 give
        // about -0.0039 and 0.0039), so even one written element would show up here.
        for (int64_t i = 0; i < blob->GetDataSize(); ++i) {
            ASSERT_EQ(blob->GetFloatData()[i], 0.0f);
        }
    }
    // The shape fits the image; the data type alone differs, as the second argument asks for
    // integers.
    const Vtrl::CPtr<Nvrx::CCnnBlob> ints = Nvrx::CCnnBlob::CreateBlob(Desc(1, 4, 5, 3), Nvrx::CT_Int);
    EXPECT_TRUE(RaisesInternalError([&] { filler->Fill(image, *ints, 0); }));
}

TEST(GeometryFeaturesSourceBlobFiller, CopiesTheFeaturesOrRefuses)
{
    const Vtrl::CPtr<Image::IGeometryFeaturesSourceBlobFiller> filler =
        Vtrl::CreateObject<Image::IGeometryFeaturesSourceBlobFiller>(u"GeometryFeaturesSourceBlobFiller");
    Vtrl::CArray<float> features;
    // The values run from -3 to 4.5 in steps of one half. They are exact in float and all
    // different, so a shifted or reordered copy fails the comparison.
    for (int i = 0; i < 16; ++i) {
        features.Add(0.5f * static_cast<float>(i) - 3.0f);
    }
    const Vtrl::CPtr<Nvrx::CCnnBlob> blob = Nvrx::CCnnBlob::CreateBlob(Desc(2, 1, 1, 16));
    filler->Fill(features, *blob, 1);
    for (int i = 0; i < 16; ++i) {
        // Object 0 was not the target and must stay zero.
        EXPECT_EQ(blob->GetFloatData()[i], 0.0f);
        EXPECT_EQ(blob->GetFloatData()[16 + i], features[i]);
    }
    Vtrl::CArray<float> fifteen;
    fifteen.SetSize(15);
    // The number of features has to equal the channel count of 16; a shorter array is refused, not
    // padded.
    EXPECT_TRUE(RaisesInternalError([&] { filler->Fill(fifteen, *blob, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { filler->Fill(features, *blob, 2); }));
    // Eight features match the eight channels here, so it is the width of 2 that is refused. The
    // blob called tall does the same for the height.
    const Vtrl::CPtr<Nvrx::CCnnBlob> wide = Nvrx::CCnnBlob::CreateBlob(Desc(1, 1, 2, 8));
    Vtrl::CArray<float> eight;
    eight.SetSize(8);
    EXPECT_TRUE(RaisesInternalError([&] { filler->Fill(eight, *wide, 0); }));
    const Vtrl::CPtr<Nvrx::CCnnBlob> tall = Nvrx::CCnnBlob::CreateBlob(Desc(1, 2, 1, 8));
    EXPECT_TRUE(RaisesInternalError([&] { filler->Fill(eight, *tall, 0); }));
}

// An 80 x 80 colour input with a geometry input, as the passport page classifiers have.
void BuildPageNetwork(Nvrx::CCnn& net)
{
    // The order of the two AddSource calls fixes the positions used by the test below: image is
    // source 0, geometry is source 1.
    const int image = net.AddSource(u"image", Desc(1, 80, 80, 3),
                                    Vtrl::CreateObject<Nvrx::ICnnSourceBlobFiller>(u"ImageSourceBlobFiller"));
    const int geometry =
        net.AddSource(u"geometry", Desc(1, 1, 1, 4),
                      Vtrl::CreateObject<Nvrx::ICnnSourceBlobFiller>(u"GeometryFeaturesSourceBlobFiller"));
    Nvrx::CConvolutionDesc conv;
    conv.FilterCount = 4;
    conv.FilterHeight = 5;
    conv.FilterWidth = 5;
    conv.StrideHeight = 3;
    conv.StrideWidth = 3;
    conv.InputChannels = 3;
    // A repeatable pattern of 300 weights from -0.1 to 0.1: for i = 1, 37 % 11 - 5 = -1 gives
    // -0.02.
    for (int i = 0; i < 4 * 5 * 5 * 3; ++i) {
        conv.Weights.push_back(static_cast<float>((i * 37) % 11 - 5) / 50.0f);
    }
    conv.Bias = {0.1f, -0.1f, 0.0f, 0.05f};
    int top = net.AddReLU(u"relu", net.AddConvolution(u"conv", image, conv));
    top = net.AddMaxPooling(u"pool", top, Nvrx::CPoolingDesc{2, 2, 2, 2});
    top = net.AddConcat(u"concat", {net.AddFlatten(u"flat", top), geometry});
    Nvrx::CFullyConnectedDesc fc;
    // The convolution turns 80 into (80 - 5) / 3 + 1 = 26 and the pooling halves that to 13. With
    // 4 filters this is 676 values, and the 4 geometry features make 680. A change to the input
    // size, filter or stride has to be carried over to this line.
    fc.InputSize = 13 * 13 * 4 + 4;
    fc.OutputCount = 1;
    for (int i = 0; i < fc.InputSize; ++i) {
        fc.Weights.push_back(static_cast<float>((i * 13) % 7 - 3) / 100.0f);
    }
    fc.Bias = {0.2f};
    net.AddSink(u"score", net.AddSigmoid(u"sigmoid", net.AddFullyConnected(u"fc", top, fc)));
}

TEST(SourceBlobFillers, StoredNetworkMakesThemByName)
{
    Nvrx::CCnnWrapper built;
    BuildPageNetwork(built.GetNet());
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        built.Serialize(archive);
        archive.Close();
    }
    // Loading has to start at the first byte, while storing has left the position at the end.
    file.SeekToBegin();
    Nvrx::CCnnWrapper wrapper;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        wrapper.Serialize(archive);
    }
    ASSERT_TRUE(wrapper.IsValid());
    std::vector<Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller>> fillers;
    wrapper.GetSourceBlobsFillers(fillers);
    ASSERT_EQ(fillers.size(), 2u);
    // The casts give null if the loaded network made another type or another order of fillers. The
    // raw pointers are good as long as the vector holds the objects.
    auto* imageFiller = dynamic_cast<Image::IImageSourceBlobFiller*>(fillers[0].Get());
    auto* geometryFiller = dynamic_cast<Image::IGeometryFeaturesSourceBlobFiller*>(fillers[1].Get());
    ASSERT_TRUE(imageFiller != nullptr && geometryFiller != nullptr);

    // A batch of two pages, as the page classifiers run them, against the pages one at a time.
    const std::vector<Vtrl::CPtr<Image::IImage>> pages = {ColourImage(80, 80, 1), ColourImage(80, 80, 200)};
    std::vector<Vtrl::CArray<float>> geometry(2);
    for (int i = 0; i < 4; ++i) {
        geometry[0].Add(static_cast<float>(i));
        geometry[1].Add(-static_cast<float>(i));
    }
    std::vector<float> single;
    for (size_t n = 0; n < 2; ++n) {
        imageFiller->Fill(pages[n], *wrapper.GetSourceBlob(0), 0);
        geometryFiller->Fill(geometry[n], *wrapper.GetSourceBlob(1), 0);
        wrapper.GetNet().RunOnce();
        // The score is taken out as a plain float in each pass, before the next run replaces it.
        const Vtrl::CPtr<Nvrx::CCnnBlob> out = wrapper.GetSinkLayers()[0]->GetBlob();
        ASSERT_EQ(out->GetDataSize(), 1);
        single.push_back(out->GetFloatData()[0]);
    }
    // Each descriptor is taken from the present blob, so height, width and channels carry over and
    // just the batch changes to two objects. The blobs are replaced, so the fills below ask for
    // them again.
    for (int source = 0; source < 2; ++source) {
        Nvrx::CBlobDesc desc = wrapper.GetSourceBlob(source)->GetDesc();
        desc.SetDimSize(Nvrx::BD_BatchLength, 2);
        desc.SetDimSize(Nvrx::BD_BatchWidth, 1);
        wrapper.SetSourceBlob(source, Nvrx::CCnnBlob::CreateBlob(desc, desc.GetDataType()));
    }
    for (int n = 0; n < 2; ++n) {
        imageFiller->Fill(pages[static_cast<size_t>(n)], *wrapper.GetSourceBlob(0), n);
        geometryFiller->Fill(geometry[static_cast<size_t>(n)], *wrapper.GetSourceBlob(1), n);
    }
    wrapper.GetNet().RunOnce();
    const Vtrl::CPtr<Nvrx::CCnnBlob> out = wrapper.GetSinkLayers()[0]->GetBlob();
    ASSERT_EQ(out->GetDesc().BlobSize(), 2);
    std::vector<float> batch(2);
    Nvrx::CMathEngine::DataExchange(batch.data(), *out, 0, 2);
    // Exact equality: an object's score may not depend on whether it is run alone or in a batch.
    EXPECT_EQ(batch, single);
    // Without this, a network that ignores its inputs would pass the comparison above.
    EXPECT_NE(single[0], single[1]);
}

} // namespace
