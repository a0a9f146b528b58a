// The archive forms of a document: what the plain and the shared forms hold, round trips, the way
// into the older form, damaged and crafted archives, and the names refused when storing.
#include "document/archive/documentarchive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imagefileformat.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/guid.h"
#include "Vtrl/memoryfile.h"
#include "document/records/createdocumentmode.h"
#include "documentarchivewriter.h"
#include "documentfolderfiles.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "imagemodel/metadata/metadataentry.h"
#include "programmodes.h"
#include "services/doors.h"
#include "skew/skewangles.h"
#include "tiff/tiffformat.h"

namespace {

using namespace DocumentFiles;
namespace FS = Vtrl::FileSystem;
using DocumentTest::Bytes;
using DocumentTest::CWriter;

// --- Archives in memory --------------------------------------------------------------------------

Bytes Store(const std::function<void(Vtrl::CArchive&)>& write)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        write(archive);
        archive.Close();
    }
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void Load(const Bytes& bytes, const std::function<void(Vtrl::CArchive&)>& read)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"doc.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    read(archive);
}

struct CEntry {
    std::u16string Name;
    Bytes Content;
};

// The file entries of an archive, read back item by item.
std::vector<CEntry> ReadEntries(Vtrl::CArchive& archive)
{
    int32_t count = 0;
    archive >> count;
    std::vector<CEntry> entries;
    for (int32_t i = 0; i < count; ++i) {
        CUnicodeString name;
        archive >> name;
        int64_t length = 0;
        archive >> length;
        Bytes content(static_cast<size_t>(length));
        archive.Read(content.data(), length);
        entries.push_back({name.Std(), std::move(content)});
    }
    return entries;
}

std::vector<std::u16string> NamesOf(const std::vector<CEntry>& entries)
{
    std::vector<std::u16string> names;
    for (const CEntry& entry : entries) {
        names.push_back(entry.Name);
    }
    return names;
}

// The check error's name and first parameter, or "no error" / the kind of the other error.
std::pair<std::string, std::string> ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return {error.GetErrorName().ToUtf8(), error.GetParam(0).ToUtf8()};
    } catch (const Vtrl::CInternalError& error) {
        return {"internal", error.GetCondition().ToUtf8()};
    } catch (const Vtrl::CSystemException& error) {
        return {"system", std::to_string(error.GetErrorCode())};
    }
    return {"no error", ""};
}

// --- Fixture -------------------------------------------------------------------------------------

class DocumentArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadModules();
        // The TIFF forms of the planes through the library's own TIFF format.
        AddTiffFormat();
    }
    void SetUp() override
    {
        CUnicodeString name(u"docarchive-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
        m_outside = FS::Merge(FS::CanonicalizePath(Vtrl::TempFile::GetTemporaryDir()), name);
        FS::MakeDir(m_outside, true);
    }
    void TearDown() override
    {
        FS::DelTree(m_root);
        FS::DelTree(m_outside);
    }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }
    CUnicodeString Outside(const char16_t* name) const { return FS::Merge(m_outside, name); }
    static CPtr<Image::CImageDocumentImpl> Open(const CUnicodeString& folder)
    {
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        EXPECT_TRUE(document->Open(folder, false));
        return document;
    }
    // Records `fileName` for `name` in the folder's parameters and writes the file.
    static void AddAuxiliaryFile(const CUnicodeString& folder, const CUnicodeString& name,
                                 const CUnicodeString& fileName, const std::string& content)
    {
        const CPtr<Image::CImageDocumentImpl> document = Open(folder);
        document->Params->AuxiliaryFiles.Set(name, fileName);
        Image::WriteParameters(*document, false);
        if (!content.empty()) {
            Vtrl::CFile file(FS::Merge(folder, fileName), 0x1043);
            file.Write(content.data(), static_cast<int64_t>(content.size()));
        }
    }
    // Names of the entries of the virtual root, to see that failures leave no folder behind.
    static std::vector<std::u16string> VirtualRootEntries()
    {
        std::vector<std::u16string> names;
        for (const auto& entry : FS::ListFiles(FS::GetVirtualRootDir(), u"*.*", FS::LF_Directories | FS::LF_Files)) {
            names.push_back(entry.Name.Std());
        }
        return names;
    }

    CUnicodeString m_root;
    CUnicodeString m_outside;
};

struct CSnapshot {
    Bytes BW, Gray, Color, Preview;
    friend bool operator==(const CSnapshot&, const CSnapshot&) = default;
};

CSnapshot Snapshot(Image::CImageDocumentImpl& document)
{
    CSnapshot snapshot;
    snapshot.BW = Pixels(document.GetBWImage());
    snapshot.Gray = Pixels(document.GetGrayImage());
    snapshot.Color = Pixels(document.GetColorImage());
    if (!document.GetPreview().IsNull()) {
        snapshot.Preview = Pixels(document.GetPreview());
    }
    return snapshot;
}

// --- The plain form ------------------------------------------------------------------------------

TEST_F(DocumentArchive, ThePlainFormHoldsTheFilesThatExistInTheFixedOrderThenTheAuxiliaryFiles)
{
    struct CCase {
        const char* what;
        std::function<CFolderContent()> content;
        bool auxiliary;
        std::vector<std::u16string> names;
    };
    const std::vector<CCase> cases = {
        {"black-and-white only",
         [] { return Content(nullptr, StripedBW(40, 9)); },
         false,
         {u"parameters.qvdat", u"converters.qvdat", u"properties.qvdat", u"metadata.qvdat", u"bwPage.qvdat"}},
        {"gray without a black-and-white page",
         [] { return Content(RandomGray(33, 12, 3), nullptr); },
         false,
         {u"parameters.qvdat", u"converters.qvdat", u"properties.qvdat", u"metadata.qvdat", u"grayComponent.qvdat"}},
        {"colour with preview and auxiliary files",
         [] { return Content(RandomColor(31, 14, 5), StripedBW(31, 14), RandomColor(8, 4, 6)); },
         true,
         {u"parameters.qvdat", u"converters.qvdat", u"properties.qvdat", u"metadata.qvdat", u"bwPage.qvdat",
          u"grayComponent.qvdat", u"cbComponent.qvdat", u"crComponent.qvdat", u"preview.qvdat", u"notes.aux"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CUnicodeString folder = Path(u"plain");
        if (FS::AccessDir(folder)) {
            FS::DelTree(folder);
        }
        WriteFolder(folder, c.content());
        if (c.auxiliary) {
            AddAuxiliaryFile(folder, u"notes", u"notes.aux", "aux bytes");
            // Recorded, but its file is gone: left out.
            AddAuxiliaryFile(folder, u"gone", u"gone.aux", "");
            // A file of the caller's beside the document's.
            Vtrl::CFile(FS::Merge(folder, u"readme.txt"), 0x1043).Write("x", 1);
        }
        const auto document = Open(folder);
        // A change held in memory is flushed first: the archive holds the folder as it is then.
        document->Params->FixedThreshold = 99;
        const Bytes bytes = Store([&](Vtrl::CArchive& archive) { Image::StoreDocumentToArchive(*document, archive); });
        EXPECT_EQ(Open(folder)->Params->FixedThreshold, 99);
        Load(bytes, [&](Vtrl::CArchive& archive) {
            EXPECT_EQ(archive.SerializeVersion(1), 1);
            const std::vector<CEntry> entries = ReadEntries(archive);
            EXPECT_EQ(NamesOf(entries), c.names);
            for (const CEntry& entry : entries) {
                EXPECT_EQ(entry.Content, FileBytes(FS::Merge(folder, CUnicodeString(entry.Name)))) << entry.Name.size();
            }
            EXPECT_EQ(archive.GetRemaining(), 0);
        });
    }
}

TEST_F(DocumentArchive, APlainArchiveLoadsIntoANewTemporaryFolderWithEveryPageAndFile)
{
    WriteFolder(Path(u"doc"), Content(RandomColor(45, 21, 7), StripedBW(45, 21), RandomColor(9, 5, 8)));
    AddAuxiliaryFile(Path(u"doc"), u"notes", u"notes.aux", "aux bytes");
    const auto original = Open(Path(u"doc"));
    const CSnapshot expected = Snapshot(*original);
    const Bytes bytes = Store([&](Vtrl::CArchive& archive) { Image::StoreDocumentToArchive(*original, archive); });

    CUnicodeString loadedFolder;
    {
        const CPtr<Image::CImageDocumentImpl> loaded(new Image::CImageDocumentImpl());
        Load(bytes, [&](Vtrl::CArchive& archive) { Image::LoadDocumentFromArchive(*loaded, archive); });
        ASSERT_TRUE(loaded->IsOpen());
        loadedFolder = loaded->GetFolder();
        EXPECT_TRUE(loaded->OwnsFolder());
        EXPECT_EQ(FS::GetDrivePath(loadedFolder), FS::GetVirtualRootDir() + CUnicodeString(u"/"));
        EXPECT_EQ(FS::GetExt(loadedFolder), CUnicodeString(u".tmp"));
        // "{" + 36 + "}" + ".tmp"
        EXPECT_EQ(FS::GetNameExt(loadedFolder).GetLength(), 38 + 4);
        EXPECT_TRUE(Snapshot(*loaded) == expected);
        for (const char16_t* name : Image::DocumentComponentFileNames) {
            EXPECT_EQ(FileBytes(FS::Merge(loadedFolder, name)), FileBytes(FS::Merge(Path(u"doc"), name)));
        }
        EXPECT_EQ(FileBytes(FS::Merge(loadedFolder, u"notes.aux")), FileBytes(FS::Merge(Path(u"doc"), u"notes.aux")));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded->Params.Get(), original->Params.Get()));
        EXPECT_EQ(loaded->GetImageSize(Image::DCS_Host), original->GetImageSize(Image::DCS_Host));
    }
    // The folder went with the document.
    EXPECT_FALSE(FS::AccessDir(loadedFolder));
}

TEST_F(DocumentArchive, ArchiveDirectionAndOpennessAreInternalErrors)
{
    WriteFolder(Path(u"doc"), Content(nullptr, StripedBW(16, 4)));
    const auto open = Open(Path(u"doc"));
    const CPtr<Image::CImageDocumentImpl> closed(new Image::CImageDocumentImpl());
    const Bytes stored = Store([&](Vtrl::CArchive& archive) { Image::StoreDocumentToArchive(*open, archive); });
    using TFunction = void (*)(Image::CImageDocumentImpl&, Vtrl::CArchive&);
    for (const TFunction store : {&Image::StoreDocumentToArchive, &Image::StoreDocumentToArchiveShared}) {
        EXPECT_EQ(ErrorOf([&] { Store([&](Vtrl::CArchive& archive) { store(*closed, archive); }); }).first, "internal");
        EXPECT_EQ(ErrorOf([&] { Load(stored, [&](Vtrl::CArchive& archive) { store(*open, archive); }); }).first,
                  "internal");
    }
    for (const TFunction load : {&Image::LoadDocumentFromArchive, &Image::LoadDocumentFromArchiveShared}) {
        EXPECT_EQ(ErrorOf([&] { Load(stored, [&](Vtrl::CArchive& archive) { load(*open, archive); }); }).first,
                  "internal");
        EXPECT_EQ(ErrorOf([&] { Store([&](Vtrl::CArchive& archive) { load(*closed, archive); }); }).first, "internal");
    }
}

// A colour document with a preview, a property, a metadata entry and an auxiliary object comes
// back equal through each form.
TEST_F(DocumentArchive, EachFormRoundTripsPagesConvertersPropertiesMetadataAndAuxiliaryObjects)
{
    struct CCase {
        const char* what;
        bool shared;
        bool ordinaryFolder;
    };
    const std::vector<CCase> cases = {
        {"plain", false, false},
        {"shared, virtual", true, false},
        {"shared, ordinary folder", true, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CUnicodeString folder = c.ordinaryFolder ? Outside(u"full") : Path(u"full");
        if (FS::AccessDir(folder)) {
            FS::DelTree(folder);
        }
        WriteFolder(folder, Content(RandomColor(41, 23, 21), StripedBW(41, 23), RandomColor(11, 6, 22)));
        const auto original = Open(folder);
        const CPtr<Image::IRegion> area = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        area->SetRect(Vtrl::CRect(3, 4, 20, 9));
        original->SetProperty(u"area", area.Get());
        original->GetBWImage();
        const CPtr<Image::IMetadataEntry> entry(new Image::CMetadataEntry());
        entry->SetInteger(42, Image::MT_SLong);
        original->RootMetadata->SetEntry(u"doc/archiveTest", entry);
        Image::WriteMetadata(*original, false);
        const CPtr<Vtrl::IObject> mask(
            new Image::CAuxiliaryImage(RandomGray(41, 23, 23), 0, Image::CColorDescription{}));
        original->SetAuxiliaryObject(u"mask", mask);

        const Bytes bytes = Store([&](Vtrl::CArchive& archive) {
            c.shared ? Image::StoreDocumentToArchiveShared(*original, archive)
                     : Image::StoreDocumentToArchive(*original, archive);
        });
        const CPtr<Image::CImageDocumentImpl> loaded(new Image::CImageDocumentImpl());
        Load(bytes, [&](Vtrl::CArchive& archive) {
            c.shared ? Image::LoadDocumentFromArchiveShared(*loaded, archive)
                     : Image::LoadDocumentFromArchive(*loaded, archive);
        });
        ASSERT_TRUE(loaded->IsOpen());
        EXPECT_EQ(loaded->GetFolder() == folder, c.ordinaryFolder);
        EXPECT_TRUE(Snapshot(*loaded) == Snapshot(*original));
        EXPECT_EQ(loaded->GetImageSize(Image::DCS_Host), original->GetImageSize(Image::DCS_Host));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded->Converters.Get(), original->Converters.Get()));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded->GetProperty(u"area"), area.Get()));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded->RootMetadata.Get(), original->RootMetadata.Get()));
        ASSERT_FALSE(loaded->RootMetadata->GetEntry(u"doc/archiveTest").IsNull());
        Vtrl::CArray<CUnicodeString> names;
        loaded->GetAuxiliaryObjectNames(names);
        ASSERT_EQ(names.GetSize(), 1);
        EXPECT_EQ(names[0], CUnicodeString(u"mask"));
        const CPtr<Vtrl::IObject> loadedMask = loaded->GetAuxiliaryObject(u"mask");
        ASSERT_FALSE(loadedMask.IsNull());
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loadedMask.Get(), mask.Get()));
    }
}

// The image services' SerializeDocument and SerializeDocumentShared reach these forms.
TEST_F(DocumentArchive, TheImageServicesStoreAndLoadThroughBothForms)
{
    WriteFolder(Path(u"doc"), Content(RandomGray(19, 7, 31), StripedBW(19, 7)));
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    CPtr<Image::IImageDocument> original(Open(Path(u"doc")).Get());
    using TSerialize = void (Image::IImageServices::*)(Vtrl::CArchive&, CPtr<Image::IImageDocument>&);
    for (const TSerialize serialize :
         {&Image::IImageServices::SerializeDocument, &Image::IImageServices::SerializeDocumentShared}) {
        const Bytes bytes = Store([&](Vtrl::CArchive& archive) { ((*services).*serialize)(archive, original); });
        CPtr<Image::IImageDocument> loaded;
        Load(bytes, [&](Vtrl::CArchive& archive) { ((*services).*serialize)(archive, loaded); });
        ASSERT_FALSE(loaded.IsNull());
        EXPECT_NE(loaded.Get(), original.Get());
        EXPECT_EQ(Pixels(loaded->GetGrayImage()), Pixels(original->GetGrayImage()));
        EXPECT_EQ(Pixels(loaded->GetBWImage()), Pixels(original->GetBWImage()));
    }
}

// A document built by the services from a colour page, in a temporary folder of the virtual root,
// travels through both forms.
TEST_F(DocumentArchive, ABuiltDocumentTravelsThroughBothForms)
{
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
    mode->SetSkewFlags(0);
    mode->SetSkewAngles(new Image::CSkewAngles());
    CPtr<Image::IImageDocument> built = services->CreateDocument(RandomColor(120, 84, 41), StripedBW(120, 84),
                                                                 CPtr<Image::ICreateDocumentMode>(mode.Get()), u"", 0);
    auto* builtImpl = dynamic_cast<Image::CImageDocumentImpl*>(built.Get());
    ASSERT_NE(builtImpl, nullptr);
    ASSERT_TRUE(FS::IsVirtualObject(built->GetFolder()));
    const CSnapshot expected = Snapshot(*builtImpl);
    using TSerialize = void (Image::IImageServices::*)(Vtrl::CArchive&, CPtr<Image::IImageDocument>&);
    for (const TSerialize serialize :
         {&Image::IImageServices::SerializeDocument, &Image::IImageServices::SerializeDocumentShared}) {
        const Bytes bytes = Store([&](Vtrl::CArchive& archive) { ((*services).*serialize)(archive, built); });
        CPtr<Image::IImageDocument> loaded;
        Load(bytes, [&](Vtrl::CArchive& archive) { ((*services).*serialize)(archive, loaded); });
        auto* loadedImpl = dynamic_cast<Image::CImageDocumentImpl*>(loaded.Get());
        ASSERT_NE(loadedImpl, nullptr);
        EXPECT_NE(loaded->GetFolder(), built->GetFolder());
        EXPECT_TRUE(Snapshot(*loadedImpl) == expected);
        EXPECT_EQ(loaded->GetImageSize(Image::DCS_Host), built->GetImageSize(Image::DCS_Host));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loadedImpl->Converters.Get(), builtImpl->Converters.Get()));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loadedImpl->Params.Get(), builtImpl->Params.Get()));
    }
}

// --- The older form ------------------------------------------------------------------------------

TEST_F(DocumentArchive, VersionZeroFollowedByTheSmallValueOneGoesToTheOlderForm)
{
    WriteFolder(Path(u"doc"), Content(nullptr, StripedBW(16, 4)));
    const auto document = Open(Path(u"doc"));
    // A version-0 plain archive: the same entries under version 0.
    Bytes plain = Store([&](Vtrl::CArchive& archive) { Image::StoreDocumentToArchive(*document, archive); });
    plain[0] = 0;
    ASSERT_NE(plain[1], 1) << "five files: the count's first byte is 5";

    struct CCase {
        const char* what;
        Bytes bytes;
        bool older;
    };
    const std::vector<CCase> cases = {
        {"version 0, then 1", CWriter().Version(0).Small(1).Int(77).Get(), true},
        // The value 1 in two bytes.
        {"version 0, then 1 in two bytes", Bytes{0x00, 0x81, 0x00, 0x05}, true},
        {"version 0, then a plain count", plain, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CPtr<Image::CImageDocumentImpl> loaded(new Image::CImageDocumentImpl());
        if (c.older) {
            // The older form's reader takes these bytes and finds no property set in them.
            EXPECT_THROW(
                Load(c.bytes, [&](Vtrl::CArchive& archive) { Image::LoadDocumentFromArchive(*loaded, archive); }),
                Vtrl::CCheckException);
            EXPECT_FALSE(loaded->IsOpen());
        } else {
            Load(c.bytes, [&](Vtrl::CArchive& archive) { Image::LoadDocumentFromArchive(*loaded, archive); });
            EXPECT_TRUE(loaded->IsOpen());
            EXPECT_EQ(Pixels(loaded->GetBWImage()), Pixels(document->GetBWImage()));
        }
    }
}

// --- The shared form ------------------------------------------------------------------------------

TEST_F(DocumentArchive, TheSharedFormOfAnOrdinaryFolderIsItsPathAndOpensItInPlace)
{
    const CUnicodeString folder = Outside(u"doc");
    WriteFolder(folder, Content(RandomGray(23, 11, 9), StripedBW(23, 11)));
    const auto writer = Open(folder);
    const Bytes bytes = Store([&](Vtrl::CArchive& archive) { Image::StoreDocumentToArchiveShared(*writer, archive); });
    EXPECT_EQ(bytes, CWriter().Version(1).Small(0).String(folder.Std()).Get());
    const std::vector<std::u16string> before = VirtualRootEntries();
    const CPtr<Image::CImageDocumentImpl> reader(new Image::CImageDocumentImpl());
    Load(bytes, [&](Vtrl::CArchive& archive) { Image::LoadDocumentFromArchiveShared(*reader, archive); });
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(reader->GetFolder(), folder);
    EXPECT_FALSE(reader->OwnsFolder());
    EXPECT_EQ(Pixels(reader->GetGrayImage()), Pixels(writer->GetGrayImage()));
    EXPECT_EQ(VirtualRootEntries(), before) << "nothing copied";
}

TEST_F(DocumentArchive, TheSharedFormOfAVirtualDocumentSendsMappedFilesByHandOver)
{
    struct CCase {
        const char* what;
        int32_t attributes;
        std::vector<std::u16string> files;
        std::vector<std::u16string> mapped;
    };
    const std::vector<CCase> cases = {
        {"mapped planes",
         0,
         {u"parameters.qvdat", u"converters.qvdat", u"properties.qvdat", u"metadata.qvdat", u"bwPage.qvdat",
          u"notes.aux"},
         {u"preview.qvdat", u"grayComponent.qvdat", u"cbComponent.qvdat", u"crComponent.qvdat"}},
        {"TIFF planes travel as files",
         Image::DPB_TiffPlanes,
         {u"parameters.qvdat", u"converters.qvdat", u"properties.qvdat", u"metadata.qvdat", u"bwPage.qvdat",
          u"grayComponent.qvdat", u"cbComponent.qvdat", u"crComponent.qvdat", u"notes.aux"},
         {u"preview.qvdat"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CUnicodeString folder = Path(c.attributes == 0 ? u"mapped" : u"tiff");
        WriteFolder(folder, Content(RandomColor(37, 19, 11), StripedBW(37, 19), RandomColor(9, 5, 12), c.attributes));
        AddAuxiliaryFile(folder, u"notes", u"notes.aux", "aux bytes");
        const auto writer = Open(folder);
        const Bytes bytes =
            Store([&](Vtrl::CArchive& archive) { Image::StoreDocumentToArchiveShared(*writer, archive); });
        Load(bytes, [&](Vtrl::CArchive& archive) {
            EXPECT_EQ(archive.SerializeVersion(1), 1);
            bool isVirtual = false;
            archive >> isVirtual;
            EXPECT_TRUE(isVirtual);
            int32_t pid = 0;
            archive >> pid;
            EXPECT_EQ(pid, ::getpid());
            EXPECT_EQ(NamesOf(ReadEntries(archive)), c.files);
            int32_t count = 0;
            archive >> count;
            std::vector<std::u16string> mapped;
            for (int32_t i = 0; i < count; ++i) {
                CUnicodeString name;
                int64_t length = 0;
                int64_t token = 0;
                archive >> name;
                archive >> length;
                archive >> token;
                EXPECT_EQ(length, Vtrl::CFile(FS::Merge(folder, name), Vtrl::FO_Read).GetStatus().Size);
                mapped.push_back(name.Std());
            }
            EXPECT_EQ(mapped, c.mapped);
            EXPECT_EQ(archive.GetRemaining(), 0);
        });
        const CPtr<Image::CImageDocumentImpl> reader(new Image::CImageDocumentImpl());
        Load(bytes, [&](Vtrl::CArchive& archive) { Image::LoadDocumentFromArchiveShared(*reader, archive); });
        ASSERT_TRUE(reader->IsOpen());
        EXPECT_TRUE(reader->OwnsFolder());
        EXPECT_TRUE(FS::IsVirtualObject(reader->GetFolder()));
        // The mapped files are the writer's own, under a name of the reader's.
        for (const std::u16string& name : c.mapped) {
            struct stat writerFile {};
            struct stat readerFile {};
            ASSERT_EQ(::stat(FS::Merge(folder, CUnicodeString(name)).ToUtf8().c_str(), &writerFile), 0);
            ASSERT_EQ(::stat(FS::Merge(reader->GetFolder(), CUnicodeString(name)).ToUtf8().c_str(), &readerFile), 0);
            EXPECT_EQ(readerFile.st_ino, writerFile.st_ino);
        }
        EXPECT_TRUE(Snapshot(*reader) == Snapshot(*writer));
        EXPECT_EQ(FileBytes(FS::Merge(reader->GetFolder(), u"notes.aux")), FileBytes(FS::Merge(folder, u"notes.aux")));
    }
}

// --- Damaged and crafted archives ----------------------------------------------------------------

TEST_F(DocumentArchive, DamagedAndCraftedArchivesAreRefusedAndLeaveNoFolderBehind)
{
    WriteFolder(Path(u"doc"), Content(nullptr, StripedBW(16, 4)));
    const Bytes parameters = FileBytes(FS::Merge(Path(u"doc"), u"parameters.qvdat"));
    const auto plain = [&](const std::u16string& name, int64_t length, size_t contentBytes) {
        CWriter writer;
        writer.Version(1).Int(1).String(name);
        const int64_t value = length;
        Bytes raw(8);
        std::memcpy(raw.data(), &value, 8);
        writer.Append(raw).Append(Bytes(contentBytes, 7));
        return writer.Get();
    };
    const auto sharedPath = [](const CUnicodeString& path) {
        return CWriter().Version(1).Small(0).String(path.Std()).Get();
    };
    const auto virtualWith = [](int32_t pid, int32_t files, int32_t mapped, const Bytes& rest) {
        return CWriter().Version(1).Small(1).Int(pid).Int(files).Int(mapped).Append(rest).Get();
    };
    const auto mappedEntry = [](const std::u16string& name, int64_t length, int64_t token) {
        Bytes raw(16);
        std::memcpy(raw.data(), &length, 8);
        std::memcpy(raw.data() + 8, &token, 8);
        return CWriter().String(name).Append(raw).Get();
    };
    // A folder of another user, a link to a folder, a file, a path spelt otherwise.
    const CUnicodeString foreign = Outside(u"foreign");
    WriteFolder(foreign, Content(nullptr, StripedBW(16, 4)));
    ASSERT_EQ(::chown(foreign.ToUtf8().c_str(), 12345, 12345), 0);
    const CUnicodeString mine = Outside(u"mine");
    WriteFolder(mine, Content(nullptr, StripedBW(16, 4)));
    const CUnicodeString link = Outside(u"link");
    ASSERT_EQ(::symlink(mine.ToUtf8().c_str(), link.ToUtf8().c_str()), 0);
    const CUnicodeString empty = Outside(u"empty");
    FS::MakeDir(empty, false);
    CUnicodeString spelt = m_outside;
    spelt += u"/./mine";

    struct CCase {
        const char* what;
        Bytes bytes;
        bool shared;
        std::string error;
    };
    const std::vector<CCase> cases = {
        {"negative length", plain(u"parameters.qvdat", -1, 0), false, "ERR_BAD_ARCHIVE"},
        {"length beyond the bytes left", plain(u"parameters.qvdat", 1000, 10), false, "ERR_BAD_ARCHIVE"},
        {"huge length", plain(u"parameters.qvdat", int64_t{1} << 62, 10), false, "ERR_BAD_ARCHIVE"},
        {"count beyond the bytes left", CWriter().Version(1).Int(1000000).Get(), false, "ERR_BAD_ARCHIVE"},
        {"negative count", CWriter().Version(1).Int(-1).Get(), false, "ERR_BAD_ARCHIVE"},
        {"empty name", plain(u"", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"dot dot", plain(u"..", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"a path", plain(u"a/b", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"a colon", plain(u":", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"the commit record", plain(u"commit.lvrec", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"the commit record in capitals", plain(u"COMMIT.LVREC", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"a temporary name", plain(u"parameters.qvdat.lvtmp", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"a name twice",
         CWriter().Version(1).Int(2).String(u"x.aux").Append(Bytes(8, 0)).String(u"x.aux").Append(Bytes(8, 0)).Get(),
         false, "ERR_BAD_ARCHIVE"},
        {"no files: no parameters", CWriter().Version(1).Int(0).Get(), false, "ERR_BAD_ARCHIVE"},
        {"parameters only: no page", plain(u"parameters.qvdat", 0, 0), false, "ERR_BAD_ARCHIVE"},
        {"a newer version", CWriter().Version(2).Int(0).Get(), false, "ERR_BAD_ARCHIVE_VERSION"},
        {"cut short", CWriter().Version(1).Get(), false, "ERR_END_OF_ARCHIVE"},
        {"shared: a relative path", sharedPath(u"mine"), true, "ERR_BAD_ARCHIVE"},
        {"shared: spelt otherwise", sharedPath(spelt), true, "ERR_BAD_ARCHIVE"},
        {"shared: a link", sharedPath(link), true, "ERR_BAD_ARCHIVE"},
        {"shared: another user's folder", sharedPath(foreign), true, "ERR_BAD_ARCHIVE"},
        {"shared: a file", sharedPath(FS::Merge(mine, u"parameters.qvdat")), true, "ERR_BAD_ARCHIVE"},
        {"shared: missing", sharedPath(Outside(u"missing")), true, "ERR_BAD_ARCHIVE"},
        {"shared: no document", sharedPath(empty), true, "ERR_BAD_ARCHIVE"},
        {"shared: empty", sharedPath(u""), true, "ERR_BAD_ARCHIVE"},
        {"shared: cut short by U+0000", sharedPath(mine + CUnicodeString(std::u16string(u"\0/x", 3))), true,
         "ERR_BAD_ARCHIVE"},
        {"shared: an unpaired surrogate", sharedPath(mine + CUnicodeString(std::u16string(1, u'\xD800'))), true,
         "ERR_BAD_ARCHIVE"},
        {"shared: a bool of 2", CWriter().Version(1).Small(2).Get(), true, "ERR_BAD_ARCHIVE"},
        {"shared: process 0", virtualWith(0, 0, 0, {}), true, "ERR_BAD_ARCHIVE"},
        {"shared: process -1", virtualWith(-1, 0, 0, {}), true, "ERR_BAD_ARCHIVE"},
        {"shared: mapped count beyond the bytes left", virtualWith(::getpid(), 0, 1000, {}), true, "ERR_BAD_ARCHIVE"},
        {"shared: unknown token", virtualWith(::getpid(), 0, 1, mappedEntry(u"preview.qvdat", 10, 999)), true,
         "ERR_BAD_ARCHIVE"},
        {"shared: a mapped name with a slash", virtualWith(::getpid(), 0, 1, mappedEntry(u"../x", 10, 0)), true,
         "ERR_BAD_ARCHIVE"},
        {"shared: a mapped commit record", virtualWith(::getpid(), 0, 1, mappedEntry(u"commit.lvrec", 10, 0)), true,
         "ERR_BAD_ARCHIVE"},
    };
    const std::vector<std::u16string> before = VirtualRootEntries();
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        const auto [error, parameter] = ErrorOf([&] {
            Load(c.bytes, [&](Vtrl::CArchive& archive) {
                if (c.shared) {
                    Image::LoadDocumentFromArchiveShared(*document, archive);
                } else {
                    Image::LoadDocumentFromArchive(*document, archive);
                }
            });
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(parameter, "doc.arc");
        EXPECT_FALSE(document->IsOpen());
        document.Release();
        EXPECT_EQ(VirtualRootEntries(), before);
    }
    EXPECT_EQ(FileBytes(FS::Merge(Path(u"doc"), u"parameters.qvdat")), parameters);
}

TEST_F(DocumentArchive, StoringRefusesRecordedNamesThatAreNoAuxiliaryFilesAndLinks)
{
    const CUnicodeString secret = Outside(u"secret.aux");
    Vtrl::CFile(secret, 0x1043).Write("secret", 6);
    struct CCase {
        const char* what;
        std::u16string fileName;
        std::function<void(const CUnicodeString&)> prepare;
        std::string error;
    };
    const std::vector<CCase> cases = {
        {"a path out of the folder", u"../secret.aux", nullptr, "ERR_BAD_ARCHIVE"},
        {"not an auxiliary file", u"notes.txt", nullptr, "ERR_BAD_ARCHIVE"},
        {"a component file", u"parameters.qvdat", nullptr, "ERR_BAD_ARCHIVE"},
        {"a component file in capitals", u"BWPAGE.QVDAT", nullptr, "ERR_BAD_ARCHIVE"},
        {"a link", u"link.aux",
         [&](const CUnicodeString& folder) {
             ASSERT_EQ(::symlink(secret.ToUtf8().c_str(), FS::Merge(folder, u"link.aux").ToUtf8().c_str()), 0);
         },
         "ERR_BAD_ARCHIVE"},
        {"a folder", u"folder.aux",
         [](const CUnicodeString& folder) { FS::MakeDir(FS::Merge(folder, u"folder.aux"), false); }, "ERR_BAD_ARCHIVE"},
        {"missing: left out", u"missing.aux", nullptr, "no error"},
    };
    int index = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CUnicodeString folder = Path(CUnicodeString::FromUtf8("doc" + std::to_string(index++)).Std().c_str());
        WriteFolder(folder, Content(nullptr, StripedBW(16, 4)));
        AddAuxiliaryFile(folder, u"object", c.fileName, "");
        if (c.prepare) {
            c.prepare(folder);
        }
        const auto document = Open(folder);
        using TFunction = void (*)(Image::CImageDocumentImpl&, Vtrl::CArchive&);
        for (const TFunction store : {&Image::StoreDocumentToArchive, &Image::StoreDocumentToArchiveShared}) {
            const auto [error, parameter] =
                ErrorOf([&] { Store([&](Vtrl::CArchive& archive) { store(*document, archive); }); });
            EXPECT_EQ(error, c.error);
            if (c.error != "no error") {
                EXPECT_EQ(parameter, CUnicodeString(c.fileName).ToUtf8());
            }
        }
    }
}

// --- Two processes -------------------------------------------------------------------------------

uint64_t Checksum(const Bytes& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

std::string Checksums(Image::CImageDocumentImpl& document)
{
    const CSnapshot snapshot = Snapshot(document);
    std::string text = "checksums";
    for (const Bytes* bytes : {&snapshot.BW, &snapshot.Gray, &snapshot.Color, &snapshot.Preview}) {
        text += " " + std::to_string(Checksum(*bytes));
    }
    return text;
}

// The inode of each component file of a folder: "inode <name> <number>" lines.
std::string Inodes(const CUnicodeString& folder)
{
    std::string text;
    for (const char16_t* name : Image::DocumentComponentFileNames) {
        struct stat status {};
        if (::stat(FS::Merge(folder, name).ToUtf8().c_str(), &status) == 0) {
            text += "inode " + CUnicodeString(name).ToUtf8() + " " + std::to_string(status.st_ino) + "\n";
        }
    }
    return text;
}

// The content both sides of the two-process tests make and expect.
CFolderContent SharedContent()
{
    return Content(RandomColor(37, 19, 11), StripedBW(37, 19), RandomColor(9, 5, 12));
}

void Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The helper of the tests below, run only as their child with a request of a mode and an archive
// path:
//   "load-plain <archive>", "load-shared <archive>": loads the archive, prints the checksums of
//     its pages and the inodes of its files, then "loaded"; waits for a line on its input, reads
//     every page again and prints "again <checksums>".
//   "write-shared <archive>": builds the shared content in its own virtual root, stores the
//     shared form into the archive, prints "stored" and waits to be killed.
// Errors are printed as "error <name> <parameter>".
const bool g_archiveHelperMode = TestSupport::AddProgramMode("document-archive-helper", [](const std::string& text) {
    LoadModules();
    const std::string mode = text.substr(0, text.find(' '));
    const CUnicodeString archivePath = CUnicodeString::FromUtf8(text.substr(text.find(' ') + 1));
    try {
        if (mode == "write-shared") {
            CUnicodeString name(u"writer-");
            name += Vtrl::CreateGuidText();
            const CUnicodeString folder = FS::Merge(FS::GetVirtualRootDir(), name);
            WriteFolder(folder, SharedContent());
            const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
            if (!document->Open(folder, false)) {
                Print("error the shared content did not open\n");
                return 1;
            }
            {
                Vtrl::CFile file(archivePath, 0x1043);
                Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
                Image::StoreDocumentToArchiveShared(*document, archive);
                archive.Close();
            }
            Print(Checksums(*document) + "\nstored\n");
            for (;;) {
                ::pause();
            }
        }
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        {
            Vtrl::CFile file(archivePath, Vtrl::FO_Read);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
            if (mode == "load-shared") {
                Image::LoadDocumentFromArchiveShared(*document, archive);
            } else {
                Image::LoadDocumentFromArchive(*document, archive);
            }
        }
        Print(Checksums(*document) + "\n" + Inodes(document->GetFolder()) + "loaded\n");
        std::string line;
        std::getline(std::cin, line);
        Print("again " + Checksums(*document).substr(10) + "\n");
    } catch (const Vtrl::CCheckException& error) {
        Print("error " + error.GetErrorName().ToUtf8() + " " + error.GetParam(0).ToUtf8() + "\n");
    } catch (const Vtrl::CSystemException& error) {
        Print("error system " + std::to_string(error.GetErrorCode()) + "\n");
    }
    return 0;
});

// A helper process with a pipe to its input and one from its output.
class CHelper {
public:
    explicit CHelper(const std::string& request)
    {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe(input), 0);
        EXPECT_EQ(::pipe(output), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            // The helper has a virtual root of its own, removed when it ends.
            if (std::strncmp(*e, "VENTREL_VIRTUAL_ROOT=", 21) != 0) {
                environment.emplace_back(*e);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string mode = std::string(TestSupport::ProgramModeOption) + "document-archive-helper";
        std::string argument = request;
        char* argv[] = {self.data(), mode.data(), argument.data(), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~CHelper()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_input);
        ::close(m_output);
    }
    CHelper(const CHelper&) = delete;
    CHelper& operator=(const CHelper&) = delete;

    // The output up to a complete line starting with `marker` or "error"; everything when the
    // helper ends first.
    std::string ReadUntil(const std::string& marker)
    {
        char buffer[4096];
        while (!HasLine(marker) && !HasLine("error")) {
            const ssize_t n = ::read(m_output, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            m_output_text.append(buffer, static_cast<size_t>(n));
        }
        return m_output_text;
    }
    void Send(const std::string& line) { EXPECT_EQ(::write(m_input, line.data(), line.size()), ssize_t(line.size())); }
    void Kill()
    {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
    bool HasLine(const std::string& prefix) const
    {
        const size_t at = m_output_text.find("\n" + prefix);
        return at != std::string::npos && m_output_text.find('\n', at + 1) != std::string::npos;
    }
    // The line that starts with `prefix` in what was read, without the prefix.
    std::string Line(const std::string& prefix) const
    {
        const size_t at = m_output_text.find("\n" + prefix);
        if (at == std::string::npos) {
            return "(missing " + prefix + ")";
        }
        const size_t end = m_output_text.find('\n', at + 1);
        return m_output_text.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
    }

private:
    void Wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    pid_t m_pid = 0;
    int m_input = -1;
    int m_output = -1;
    // gtest's own lines come first; every marker is looked for at a line start.
    std::string m_output_text = "\n";
};

using DocumentArchiveProcesses = DocumentArchive;

TEST_F(DocumentArchiveProcesses, APlainArchiveIsReadByAnotherProcess)
{
    WriteFolder(Path(u"doc"), SharedContent());
    AddAuxiliaryFile(Path(u"doc"), u"notes", u"notes.aux", "aux bytes");
    const auto document = Open(Path(u"doc"));
    const CUnicodeString archivePath = Outside(u"plain.arc");
    {
        Vtrl::CFile file(archivePath, 0x1043);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        Image::StoreDocumentToArchive(*document, archive);
        archive.Close();
    }
    CHelper helper("load-plain " + archivePath.ToUtf8());
    const std::string output = helper.ReadUntil("loaded");
    EXPECT_EQ("checksums" + helper.Line("checksums"), Checksums(*document)) << output;
    // Files of its own.
    for (const char* name : {"parameters.qvdat", "bwPage.qvdat", "grayComponent.qvdat", "preview.qvdat"}) {
        struct stat status {};
        ASSERT_EQ(::stat(FS::Merge(Path(u"doc"), CUnicodeString::FromUtf8(name)).ToUtf8().c_str(), &status), 0);
        EXPECT_NE(helper.Line(std::string("inode ") + name + " "), std::to_string(status.st_ino)) << name;
    }
}

TEST_F(DocumentArchiveProcesses, TheSharedFormHandsTheWritersPlanesToAnotherProcess)
{
    const CUnicodeString folder = Path(u"doc");
    WriteFolder(folder, SharedContent());
    CPtr<Image::CImageDocumentImpl> writer = Open(folder);
    const std::string expected = Checksums(*writer);
    const std::string writerInodes = Inodes(folder);
    const CUnicodeString archivePath = Outside(u"shared.arc");
    {
        Vtrl::CFile file(archivePath, 0x1043);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        Image::StoreDocumentToArchiveShared(*writer, archive);
        archive.Close();
    }
    CHelper helper("load-shared " + archivePath.ToUtf8());
    const std::string output = helper.ReadUntil("loaded");
    ASSERT_EQ("checksums" + helper.Line("checksums"), expected) << output;
    // The mapped planes and the preview are the writer's files; the others are copies.
    for (const char* name : {"grayComponent.qvdat", "cbComponent.qvdat", "crComponent.qvdat", "preview.qvdat",
                             "parameters.qvdat", "bwPage.qvdat"}) {
        SCOPED_TRACE(name);
        const std::string prefix = std::string("inode ") + name + " ";
        const bool mapped = std::string(name) != "parameters.qvdat" && std::string(name) != "bwPage.qvdat";
        const size_t at = writerInodes.find(prefix);
        ASSERT_NE(at, std::string::npos);
        const std::string mine =
            writerInodes.substr(at + prefix.size(), writerInodes.find('\n', at) - at - prefix.size());
        EXPECT_EQ(helper.Line(prefix) == mine, mapped) << output;
    }
    // The writer lets its document and its folder go: the reader keeps its pages.
    writer.Release();
    FS::DelTree(folder);
    helper.Send("again\n");
    const std::string again = helper.ReadUntil("again");
    EXPECT_EQ("checksums " + helper.Line("again "), expected) << again;
}

TEST_F(DocumentArchiveProcesses, AWriterKilledBeforeTheLoadGivesTheSystemError)
{
    const CUnicodeString archivePath = Outside(u"killed.arc");
    CHelper helper("write-shared " + archivePath.ToUtf8());
    const std::string output = helper.ReadUntil("stored");
    ASSERT_TRUE(helper.HasLine("stored")) << output;
    helper.Kill();
    const std::vector<std::u16string> before = VirtualRootEntries();
    const CPtr<Image::CImageDocumentImpl> reader(new Image::CImageDocumentImpl());
    const auto [error, code] = ErrorOf([&] {
        Vtrl::CFile file(archivePath, Vtrl::FO_Read);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        Image::LoadDocumentFromArchiveShared(*reader, archive);
    });
    EXPECT_EQ(error, "system");
    EXPECT_EQ(code, std::to_string(ESRCH));
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_EQ(VirtualRootEntries(), before);
}

// --- Fuzz seeds ----------------------------------------------------------------------------------

// Writes the seed corpus of the archive harness (a form byte, then a stored archive) into the
// folder given to the program mode "write-document-archive-fuzz-seeds" (docs/fuzzing.md).
class CArchiveSeedWriter final : public TestSupport::CFixtureMode<DocumentArchive> {
public:
    using CFixtureMode::CFixtureMode;

private:
    void Write() override
    {
        const char* target = Target().c_str();
        const auto save = [&](const char* name, uint8_t form, const Bytes& archive) {
            Bytes bytes{form};
            bytes.insert(bytes.end(), archive.begin(), archive.end());
            const CUnicodeString path = FS::Merge(CUnicodeString::FromUtf8(target), CUnicodeString::FromUtf8(name));
            Vtrl::CFile(path, 0x1043).Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        };
        const auto stored = [&](const char16_t* folder, const CFolderContent& content, bool shared, bool auxiliary) {
            WriteFolder(Path(folder), content);
            if (auxiliary) {
                AddAuxiliaryFile(Path(folder), u"notes", u"notes.aux", "aux bytes");
            }
            const auto document = Open(Path(folder));
            return Store([&](Vtrl::CArchive& archive) {
                if (shared) {
                    Image::StoreDocumentToArchiveShared(*document, archive);
                } else {
                    Image::StoreDocumentToArchive(*document, archive);
                }
            });
        };
        save("plain_bw", 0, stored(u"bw", Content(nullptr, StripedBW(16, 4)), false, false));
        save("plain_colour_preview_aux", 0,
             stored(u"colour", Content(RandomColor(12, 6, 1), StripedBW(12, 6), RandomColor(4, 2, 2)), false, true));
        save("plain_gray_tiff", 0,
             stored(u"tiff", Content(RandomGray(10, 5, 3), nullptr, nullptr, Image::DPB_TiffPlanes), false, false));
        Bytes version0 = stored(u"bw0", Content(nullptr, StripedBW(8, 3)), false, false);
        version0[0] = 0;
        save("plain_version0", 0, version0);
        save("older_form", 0, CWriter().Version(0).Small(1).Int(0).Get());
        save("shared_mapped", 1,
             stored(u"mapped", Content(RandomColor(12, 6, 4), StripedBW(12, 6), RandomGray(4, 2, 5)), true, true));
        save("shared_tiff_planes", 1,
             stored(u"tiffplanes", Content(RandomColor(10, 4, 6), StripedBW(10, 4), nullptr, Image::DPB_TiffPlanes),
                    true, false));
        save("shared_path", 1, CWriter().Version(1).Small(0).String(u"/nonexistent/folder").Get());
    }
};
const bool g_archiveSeedsMode = TestSupport::AddProgramMode(
    "write-document-archive-fuzz-seeds", [](const std::string& folder) { return CArchiveSeedWriter(folder).Run(); });

} // namespace
