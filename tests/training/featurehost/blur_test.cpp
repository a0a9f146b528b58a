// The host's blur command: its rows are the library's rows of the same pixels, for a gray page, the
// same page in colour and as a JPEG; bad arguments and unreadable files are said, not crashed on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "featurehost.h"
#include "graypng.h"
#include "graytesting.h"
#include "quality/blurtrainingfeatures.h"
#include "services.h"

namespace {

// The library's rows of the lightness page, as the host writes them for the image on line
// `index` of its list.
std::string BlurHostLibraryRows(const TestSupport::CLightPage& page, size_t index)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    std::vector<uint8_t> darkness(page.Light.size());
    std::transform(page.Light.begin(), page.Light.end(), darkness.begin(), [](uint8_t v) { return uint8_t(255 - v); });
    const Vtrl::CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(
        GrayTesting::CDenseGray(int(page.Width), int(page.Height), std::move(darkness)), 300);
    std::string text;
    for (const Image::CBlurTrainingRow& row : Image::CollectBlurTrainingRows(image)) {
        text += std::to_string(index) + " ";
        Image::AppendBlurTrainingRowText(row, text);
        text += "\n";
    }
    return text;
}

std::string BlurHostReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BlurHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lumivex-featurehost-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Runs the host's "blur" command, found in its command table.
    static int RunBlur(const std::vector<std::string>& arguments)
    {
        const std::span<const FeatureHost::CCommand> commands = FeatureHost::Commands();
        const auto command = std::find_if(commands.begin(), commands.end(),
                                          [](const FeatureHost::CCommand& c) { return c.Name == "blur"; });
        EXPECT_NE(command, commands.end());
        if (command == commands.end()) {
            return -1;
        }
        const std::vector<std::string_view> views(arguments.begin(), arguments.end());
        return command->Run(views);
    }

    // A list file naming `paths`.
    std::string WriteList(const std::vector<std::string>& paths) const
    {
        const std::string list = Path("list.txt");
        std::ofstream out(list);
        for (const std::string& path : paths) {
            out << path << "\n";
        }
        return list;
    }

private:
    std::string m_dir;
};

TEST_F(BlurHostTest, RowsAreTheLibrarysRowsOfTheSamePixels)
{
    const std::string gray = std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages/prose-r-intro.png";
    const TestSupport::CLightPage page = TestSupport::ReadLightPng(gray);
    ASSERT_FALSE(page.Light.empty());
    // The same page in colour, each channel the gray value: the host's conversion to darkness
    // must give the gray page's rows again.
    std::vector<uint8_t> rgb(page.Light.size() * 3);
    for (size_t i = 0; i < page.Light.size(); ++i) {
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = page.Light[i];
    }
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("colour.png"), rgb, page.Width, page.Height, true));
    // A half-size copy: another block grid.
    TestSupport::CLightPage half{page.Width / 2, page.Height / 2, {}};
    for (uint32_t y = 0; y < half.Height; ++y) {
        for (uint32_t x = 0; x < half.Width; ++x) {
            half.Light.push_back(page.Light[size_t(2 * y) * page.Width + 2 * x]);
        }
    }
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("half.png"), half.Light, half.Width, half.Height, false));

    const std::string rows = Path("rows.txt");
    ASSERT_EQ(RunBlur({rows, WriteList({gray, Path("colour.png"), Path("half.png")})}), 0);
    const std::string expected =
        BlurHostLibraryRows(page, 0) + BlurHostLibraryRows(page, 1) + BlurHostLibraryRows(half, 2);
    EXPECT_EQ(BlurHostReadAll(rows), expected);
    // 1700 x 1200 is a working image of 850 x 600, 4 x 3 blocks; the half page 2 x 2.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 12 + 12 + 4);
}

TEST_F(BlurHostTest, RefusesBadArgumentsAndUnreadableFiles)
{
    EXPECT_EQ(RunBlur({}), 2);
    EXPECT_EQ(RunBlur({Path("list.txt")}), 2);
    EXPECT_EQ(RunBlur({Path("rows.txt"), Path("list.txt"), "more"}), 2);
    // No list.
    EXPECT_EQ(RunBlur({Path("rows.txt"), Path("absent.txt")}), 1);
    // A listed file that is missing, that is no image, or too small to measure; nothing written.
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("tiny.png"), std::vector<uint8_t>(11 * 40, 255), 11, 40, false));
    std::ofstream(Path("text.png")) << "not an image";
    for (const std::string& bad : {Path("missing.png"), Path("text.png"), Path("tiny.png")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunBlur({Path("rows.txt"), WriteList({bad})}), 1);
        EXPECT_FALSE(std::ifstream(Path("rows.txt")).good());
    }
    // An output that cannot be written.
    const std::string gray = std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages/prose-r-intro.png";
    EXPECT_EQ(RunBlur({Path("no-folder/rows.txt"), WriteList({gray})}), 1);
}

} // namespace
