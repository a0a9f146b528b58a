// The file opener of the image services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Vtrl/diskfile.h"
#include "services/extensions/fileopener.h"

namespace {

// Takes one opener through the life of a file in a temporary folder: missing, created, read back,
// then created again. The folder name holds the process id so that parallel runs stay apart.
TEST(FileOpener, OpensForReadingAndCreatesForWriting)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumivex-fileopener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8((folder / "page.tif").string());
    Vtrl::CPtr<Image::IBaseFileOpener> opener(new Image::CBaseFileOpener(name));
    EXPECT_EQ(opener->GetFileName(), name);

    EXPECT_THROW(opener->OpenFile(), Vtrl::CFileException);
    {
        // The inner block ends the life of the written file before it is opened for reading.
        Vtrl::CPtrOwner<Vtrl::CBaseFile> file = opener->CreateFile();
        file->Write("abc", 3);
    }
    {
        Vtrl::CPtrOwner<Vtrl::CBaseFile> file = opener->OpenFile();
        EXPECT_EQ(file->GetName(), name);
        EXPECT_EQ(file->GetLength(), 3);
        char bytes[4] = {};
        // Asks for one byte more than the file holds; the untouched fourth byte stays zero and
        // ends the string for the next check.
        EXPECT_EQ(file->Read(bytes, 4), 3);
        EXPECT_STREQ(bytes, "abc");
        EXPECT_THROW(file->Write("x", 1), Vtrl::CFileException);
    }
    // Creating again empties the file.
    opener->CreateFile();
    EXPECT_EQ(std::filesystem::file_size(folder / "page.tif"), 0u);
    std::filesystem::remove_all(folder);
}

TEST(FileOpener, AnEmptyNameIsRefused)
{
    EXPECT_THROW(Image::CBaseFileOpener(u""), Vtrl::CInternalError);
}

} // namespace
