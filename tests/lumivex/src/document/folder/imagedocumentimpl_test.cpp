// The image document object: the lifecycle of the entries and the folder owner,
// the getters' fallbacks, auxiliary objects, the copies' folder check, the locking of the lazy
// operations and the image services' entries.
#include "document/folder/imagedocumentimpl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "Image/auxiliaryimage.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "document/folder/documentfiles.h"
#include "document/records/createdocumentmode.h"
#include "documentfolderfiles.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "internalerror.h"
#include "services/doors.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

using Image::CImageDocumentImpl;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;
namespace FS = Vtrl::FileSystem;

// Tests for the image document object, run against real folders on disk. Each test gets a fresh
// root folder from the fixture, builds a small document there from a page whose lines hold no
// strokes, and then looks at the result through the object, through the files in the folder, or
// through a second document opened on the same folder. That second document shows what has reached
// the disk, as opposed to what the first one still holds in memory. Releasing the last pointer is
// part of many tests, because release is what flushes a document or deletes its files.
CPtr<Image::IImage> BWPage(int32_t width, int32_t height, int32_t resolution = 300)
{
    const CPtr<Image::CMemoryRLEImage> image(new Image::CMemoryRLEImage(width, height, resolution));
    const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(CPtr<Image::IImage>(image));
    for (int32_t y = 0; y < height; ++y) {
        // Room for one stroke is enough, since the line consists of the terminator alone. EndLine
        // takes the position just past the last element written, hence room + 1.
        Image::CRleStroke* room = writer->BeginLine(y, 1);
        room[0] = RleTerminator;
        writer->EndLine(y, room + 1);
        writer->UnlockLine(y);
    }
    return image;
}

// Whether another thread could take the lock of `folder` now.
bool IsLockFreeForOtherThreads(const CUnicodeString& folder)
{
    bool free = false;
    // The probe needs a thread of its own: if the mutex lets its owner take it again, a try from
    // the calling thread would succeed even while that thread still held the lock.
    std::thread other([&] {
        Tolvar::CMutex mutex;
        CUnicodeString name(Image::DocumentMutexPrefix);
        // The name must be built exactly as the document builds it, prefix first and then the part
        // derived from the folder. With any other name the probe would test an unrelated mutex and
        // report it free.
        name += Image::MakeDocumentMutexName(folder);
        mutex.Create(name);
        free = mutex.TryLock(0);
        if (free) {
            mutex.Unlock();
        }
    });
    // The join must come before the read of free, which the other thread writes without
    // synchronization.
    other.join();
    return free;
}

class ImageDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DocumentFiles::LoadModules(); }
    void SetUp() override
    {
        // The GUID keeps runs apart, so a folder left by an aborted run or made by a parallel one
        // cannot affect the checks on which files exist.
        CUnicodeString name(u"documents-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }
    // A document of a 40 x 30 black-and-white page, built with no skew search and nothing else
    // asked of the mode but `modeBits`.
    static CPtr<CImageDocumentImpl> Created(const CUnicodeString& folder, int32_t modeBits = 0)
    {
        const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
        mode->SetAttributes(-1, modeBits);
        mode->SetSkewFlags(0);
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        document->Create({BWPage(40, 30), nullptr, mode, nullptr, false, false, false}, folder);
        return document;
    }
    static CPtr<CImageDocumentImpl> Opened(const CUnicodeString& folder)
    {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        // A failed expectation here is recorded but does not stop the test, so the caller still
        // receives the document, possibly a closed one. ASSERT_TRUE cannot be used because the
        // function returns a value.
        EXPECT_TRUE(document->Open(folder, false));
        return document;
    }
    // Reads the value through a fresh document object, so a change that another live document
    // holds in memory does not show here.
    static int32_t StoredThreshold(const CUnicodeString& folder) { return Opened(folder)->Params->FixedThreshold; }

    CUnicodeString m_root;
};

TEST_F(ImageDocument, ATemporaryDocumentLivesInANewFolderThatGoesWithIt)
{
    // An empty folder name asks Create for a temporary document, which owns its folder without
    // CDM_OwnsFolder being passed.
    CPtr<CImageDocumentImpl> document = Created(u"");
    EXPECT_TRUE(document->IsOpen());
    EXPECT_TRUE(document->OwnsFolder());
    const CUnicodeString folder = document->GetFolder();
    EXPECT_TRUE(FS::IsVirtualObject(folder));
    EXPECT_EQ(FS::GetExt(folder).ToUtf8(), ".tmp");
    EXPECT_TRUE(FS::AccessFile(FS::Merge(folder, u"bwPage.qvdat")));
    // A page handed out outlives the document; the folder goes with the document.
    const CPtr<Image::IImage> page = document->GetBWImage();
    document.Release();
    EXPECT_FALSE(FS::AccessDir(folder));
    EXPECT_EQ(page->GetImageInfo()->GetWidth(), 40);
}

TEST_F(ImageDocument, OwningAGivenFolderDeletesOnlyTheDocumentsFiles)
{
    // A folder the library made for the document goes whole.
    CPtr<CImageDocumentImpl> made = Created(Path(u"made"), Image::CDM_OwnsFolder);
    EXPECT_TRUE(made->OwnsFolder());
    made.Release();
    EXPECT_FALSE(FS::AccessDir(Path(u"made")));

    // A caller's folder keeps the caller's files.
    FS::MakeDir(Path(u"callers"), false);
    std::ofstream(Path(u"callers/letter.txt").ToUtf8()) << "mine";
    CPtr<CImageDocumentImpl> document = Created(Path(u"callers"), Image::CDM_OwnsFolder);
    // Listing the file in the parameters makes it one of the document's files. On release note.aux
    // therefore goes, while the unlisted letter.txt stays.
    document->Params->AuxiliaryFiles.Add(u"note", u"note.aux");
    std::ofstream(Path(u"callers/note.aux").ToUtf8()) << "aux";
    document.Release();
    EXPECT_TRUE(FS::AccessFile(Path(u"callers/letter.txt")));
    EXPECT_FALSE(FS::AccessFile(Path(u"callers/note.aux")));
    EXPECT_FALSE(FS::AccessFile(Path(u"callers/parameters.qvdat")));

    // Without the bit the folder stays, and the document is flushed on release.
    CPtr<CImageDocumentImpl> kept = Created(Path(u"kept"));
    EXPECT_FALSE(kept->OwnsFolder());
    kept->Params->FixedThreshold = 77;
    kept.Release();
    EXPECT_EQ(StoredThreshold(Path(u"kept")), 77);
}

TEST_F(ImageDocument, OpenAnswersFalseForNoDocumentAndMayBeTriedAgain)
{
    FS::MakeDir(Path(u"empty"), false);
    const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
    EXPECT_FALSE(document->Open(Path(u"empty"), false));
    EXPECT_FALSE(document->IsOpen());
    EXPECT_TRUE(RaisesInternalError([&] { document->GetBWImage(); }));
    // The returned pointer is dropped at the end of this statement, so the document is already
    // released, with its folder left on disk, when the next line opens it.
    Created(Path(u"doc"));
    EXPECT_TRUE(document->Open(Path(u"doc"), false));
    // A failed Open may be repeated, but a second Open after a successful one is an error, even
    // for the same folder.
    EXPECT_TRUE(RaisesInternalError([&] { document->Open(Path(u"doc"), false); }));
    EXPECT_TRUE(RaisesInternalError([&] { CImageDocumentImpl().Open(u"", false); }));
}

TEST_F(ImageDocument, TheGettersFallBackToThePagesTheDocumentHas)
{
    const CPtr<CImageDocumentImpl> document = Created(Path(u"doc"));
    EXPECT_EQ(document->GetGrayImage(), document->BWImage);
    EXPECT_EQ(document->GetColorImage(), document->BWImage);
    EXPECT_EQ(document->GetColorType(), 0);
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    // The gray page has the same size and resolution as the black-and-white one, which the
    // consistency check below relies on.
    document->GrayImage = services->CreateBlankGrayImage(40, 30, 300, 0);
    EXPECT_EQ(document->GetColorImage(), document->GrayImage);
    EXPECT_EQ(document->GetColorType(), 1);
    Image::ApplyPropertiesToImages(*document);
    Image::ApplyMetadataToImages(*document);
    EXPECT_TRUE(document->IsConsistent());
    // Without any page the gray getter has nothing to fall back on.
    document->GrayImage = nullptr;
    document->BWImage = nullptr;
    document->BWPagePresent = false;
    EXPECT_FALSE(document->IsConsistent());
    EXPECT_TRUE(RaisesInternalError([&] { document->GetGrayImage(); }));
    // Unlike the gray getter, this one does not raise without pages: it returns an empty set of
    // components.
    const Image::CDocumentColorComponents components = document->GetColorComponents();
    EXPECT_TRUE(components.Cb.IsNull());
    EXPECT_FALSE(components.Flags[0]);
}

TEST_F(ImageDocument, TheLazyConvertersAndTheRegionAreFilledUnderTheLock)
{
    Created(Path(u"doc"));
    // A reopened document is used because its converters have not been loaded yet. The page size
    // is answered without them, and the request for the host size is what loads them.
    const CPtr<CImageDocumentImpl> document = Opened(Path(u"doc"));
    EXPECT_EQ(document->GetImageSize(Image::DCS_Page), Vtrl::CSize(40, 30));
    EXPECT_FALSE(document->ConvertersLoaded);
    EXPECT_EQ(document->GetImageSize(Image::DCS_Host), Vtrl::CSize(40, 30));
    EXPECT_TRUE(document->ConvertersLoaded);
    const CPtr<Image::IRegion> region = document->GetRegion();
    EXPECT_EQ(region->GetBoundingRect(), Vtrl::CRect(0, 0, 40, 30));
    // The second call must return the very same object, which shows that the region is kept and
    // not built anew.
    EXPECT_EQ(document->GetRegion(), region);
    EXPECT_EQ(document->GetCoordinatesConverter(1, 2), document->Converters->Second);
    EXPECT_TRUE(IsLockFreeForOtherThreads(document->GetFolder())) << "released on the way out";
    EXPECT_TRUE(RaisesInternalError([&] { document->GetImageSize(Image::DCS_Preview); }));
    EXPECT_TRUE(IsLockFreeForOtherThreads(document->GetFolder())) << "released on errors too";
}

TEST_F(ImageDocument, AuxiliaryObjects)
{
    const CPtr<Image::IImage> fits = BWPage(40, 30);
    const CPtr<Vtrl::IObject> good(new Image::CAuxiliaryImage(fits, 0, {}));
    // One pixel wider than the 40 x 30 page, which is enough for the document to refuse it.
    const CPtr<Vtrl::IObject> wrongSize(new Image::CAuxiliaryImage(BWPage(41, 30), 0, {}));

    // A closed document only keeps the object; no file is touched.
    const CPtr<CImageDocumentImpl> closed(new CImageDocumentImpl());
    closed->SetAuxiliaryObject(u"mask", good);
    // A null object removes the entry, so after the set, remove and set sequence the cache count
    // is 1.
    closed->SetAuxiliaryObject(u"mask", nullptr);
    closed->SetAuxiliaryObject(u"mask", good);
    EXPECT_EQ(closed->AuxiliaryCache.GetCount(), 1);
    EXPECT_TRUE(RaisesInternalError([&] { closed->SetAuxiliaryObject(u"", good); }));

    const CPtr<CImageDocumentImpl> document = Created(Path(u"doc"));
    document->SetAuxiliaryObject(u"mask", good);
    EXPECT_TRUE(FS::AccessFile(Path(u"doc/mask.aux")));
    // Checked while the first document is still open: the entry reaches the stored parameters at
    // once and does not wait for release, as a changed threshold does.
    EXPECT_NE(Opened(Path(u"doc"))->Params->AuxiliaryFiles.Lookup(u"mask"), nullptr);
    EXPECT_EQ(document->GetAuxiliaryObject(u"mask"), good);
    // A refused object is an error and stays out of the cache.
    EXPECT_TRUE(RaisesInternalError([&] { document->SetAuxiliaryObject(u"other", wrongSize); }));
    EXPECT_EQ(document->AuxiliaryCache.Lookup(u"other"), nullptr);
    EXPECT_TRUE(document->GetAuxiliaryObject(u"other").IsNull());
    EXPECT_FALSE(FS::AccessFile(Path(u"doc/other.aux")));
    // A stored object's file is dropped with it.
    document->SetAuxiliaryObject(u"mask", nullptr);
    EXPECT_FALSE(FS::AccessFile(Path(u"doc/mask.aux")));
    EXPECT_EQ(Opened(Path(u"doc"))->Params->AuxiliaryFiles.Lookup(u"mask"), nullptr);
    EXPECT_EQ(document->AuxiliaryCache.Lookup(u"mask"), nullptr);
}

TEST_F(ImageDocument, CopiesRefuseTheDocumentsOwnFolderUnderAnySpelling)
{
    // The spelling other/../doc resolves only if the folder other exists.
    FS::MakeDir(Path(u"other"), false);
    const CPtr<CImageDocumentImpl> document = Created(Path(u"doc"));
    // A change held in memory: a refused copy must not have flushed it.
    document->Params->FixedThreshold = 66;
    ASSERT_EQ(::symlink(Path(u"doc").ToUtf8().c_str(), Path(u"link").ToUtf8().c_str()), 0);
    const CUnicodeString spellings[] = {Path(u"doc"), Path(u"doc/"), Path(u"other/../doc"), Path(u"./doc"),
                                        Path(u"link")};
    for (const CUnicodeString& spelling : spellings) {
        EXPECT_TRUE(RaisesInternalError([&] { document->CopyTo(spelling, 0); })) << spelling.ToUtf8();
        EXPECT_TRUE(RaisesInternalError([&] { document->CopyWithImages(spelling, nullptr, BWPage(40, 30)); }))
            << spelling.ToUtf8();
        CPtr<Image::IImageDocument> part;
        const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        // The region is not empty and lies inside the page, so that the error comes from the
        // folder and not from the region.
        region->SetRect({0, 0, 5, 5});
        EXPECT_TRUE(RaisesInternalError([&] { document->CreatePartDocument(part, region, nullptr, 0, spelling); }));
    }
    // The disk still has -1 while memory has 66. Had any refused call flushed the document first,
    // this would read 66.
    EXPECT_EQ(StoredThreshold(Path(u"doc")), -1) << "refused before anything is written";
    // Another case is another folder, as the file system has it.
    EXPECT_TRUE(Image::IsSameDocumentFolder(document->CopyTo(Path(u"Doc"), 0)->GetFolder(), Path(u"Doc")));
    EXPECT_EQ(StoredThreshold(Path(u"doc")), 66);
    EXPECT_EQ(StoredThreshold(Path(u"Doc")), 66);
}

TEST_F(ImageDocument, TheImageServicesReachTheDocument)
{
    Created(Path(u"doc"));
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const CPtr<Image::IImageDocument> document = services->OpenDocumentFolder(Path(u"doc"));
    // An assertion that ends the test, because the next line dereferences the document.
    ASSERT_NE(dynamic_cast<CImageDocumentImpl*>(document.Get()), nullptr);
    EXPECT_EQ(document->GetImageSize(Image::DCS_Page), Vtrl::CSize(40, 30));
    FS::MakeDir(Path(u"empty"), false);
    // For a folder without a document the services throw, where the document's own Open answers
    // false.
    EXPECT_THROW(services->OpenDocumentFolder(Path(u"empty")), Vtrl::CCheckException);
}

} // namespace
