// Folder operations on real folders written with the component-file writers: clearing, copying,
// the auxiliary objects and their files, and the flush of a document object.
#include "document/folder/folderoperations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/guid.h"
#include "Vtrl/trace.h"
#include "document/folder/componentimages.h"
#include "document/folder/documentfolder.h"
#include "documentfolderfiles.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "imagemodel/metadata/metadataentry.h"
#include "internalerror.h"
#include "transforms/thumbnails.h"

namespace {

using namespace DocumentFiles;
using Image::CImageDocumentImpl;
using TestSupport::RaisesInternalError;
namespace FS = Vtrl::FileSystem;

// True only for a check exception that carries `expected`. No exception or another check error
// gives false; exceptions of other types pass through to the test.
bool RaisesCheck(const Vtrl::CError& expected, const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.Is(expected);
    }
    return false;
}

// Replaces the content of an existing file, and the file is complete on return because the
// temporary stream closes with the statement. It writes through a symbolic link, so tests plant
// links only after their last write to that name.
void WriteText(const CUnicodeString& path, const std::string& text)
{
    std::ofstream(path.ToUtf8(), std::ios::binary) << text;
}

std::string ReadText(const CUnicodeString& path)
{
    const std::vector<uint8_t> bytes = FileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A sorted set, so comparisons do not depend on the order of the listing. Hidden files and folders
// are included, so leftovers of any kind show.
std::set<std::string> Names(const CUnicodeString& folder)
{
    std::set<std::string> names;
    for (const auto& entry : FS::ListFiles(folder, u"*", FS::LF_Files | FS::LF_Hidden | FS::LF_Directories)) {
        names.insert(entry.Name.ToUtf8());
    }
    return names;
}

// Uses lstat, so a link counts as present even when its target is gone.
bool Exists(const CUnicodeString& path)
{
    struct stat status {};
    return ::lstat(path.ToUtf8().c_str(), &status) == 0;
}

// An auxiliary object that the document keeps in memory only.
class CVolatileData final : public Image::IAuxiliaryData {
public:
    // This answer alone keeps the object out of files: it is neither stored nor counted as waiting
    // to be stored.
    bool IsPersistent() const override { return false; }
    bool MatchesImageSize(Vtrl::CSize) const override { return true; }
    CPtr<Image::IAuxiliaryData> Stretch(Vtrl::CSize, int32_t) const override { return nullptr; }
    CPtr<Image::IAuxiliaryData> Rotate(const Vtrl::rational&) const override { return nullptr; }
    CPtr<Image::IAuxiliaryData> Mirror(int32_t) const override { return nullptr; }
    CPtr<Image::IAuxiliaryData> Invert() const override { return nullptr; }
    CPtr<Image::IAuxiliaryData> Cut(const Vtrl::CRect&) const override { return nullptr; }
};

// Gives each test a root folder with a GUID in its name and removes it at the end. DocumentCopies
// below derives from it and shares its helpers.
class FolderOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    void SetUp() override
    {
        CUnicodeString name(u"folderops-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }

    // A colour document of 40 x 30 with a black-and-white page and a preview.
    CUnicodeString ColorFolder(const char16_t* name) const
    {
        const CUnicodeString folder = Path(name);
        WriteFolder(folder, Content(RandomColor(40, 30, 5), StripedBW(40, 30), RandomColor(8, 6, 6)));
        return folder;
    }
    static CPtr<CImageDocumentImpl> Opened(const CUnicodeString& folder)
    {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        // EXPECT, because a fatal assertion cannot stand in a function that returns a value. After
        // a failure the caller still gets the object, without an opened folder.
        EXPECT_TRUE(document->Open(folder, false));
        return document;
    }
    static CPtr<Vtrl::IObject> Mask(int32_t width = 40, int32_t height = 30, uint32_t seed = 1)
    {
        // The default size is that of ColorFolder's page, since an object of another size is
        // refused on loading. The pixels follow from the seed alone, so RandomGray with the same
        // arguments gives the expected result.
        return CPtr<Vtrl::IObject>(new Image::CAuxiliaryImage(RandomGray(width, height, seed), 0, {}));
    }
    // The parameters of `folder` record `name` -> `file`.
    static void Record(const CUnicodeString& folder, const char16_t* name, const char16_t* file)
    {
        // Changes the record through an opened document and writes the parameters back. The file
        // itself is not created, which lets tests plant names that no document would choose.
        const CPtr<CImageDocumentImpl> document = Opened(folder);
        document->Params->AuxiliaryFiles.Set(name, file);
        Image::WriteParameters(*document, false);
    }

    CUnicodeString m_root;
};

TEST_F(FolderOperations, ClearingRemovesOnlyTheDocumentsFiles)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    // Three kinds of .aux file follow: page.aux is the document's because it is recorded, the GUID
    // name because of its form, and mine.aux is neither and has to stay.
    Record(folder, u"page", u"page.aux");
    WriteText(FS::Merge(folder, u"page.aux"), "recorded");
    WriteText(FS::Merge(folder, u"{0123ABCD-0000-4000-8000-00000000ABCD}.aux"), "ours");
    WriteText(FS::Merge(folder, u"mine.aux"), "the user's");
    WriteText(FS::Merge(folder, u"notes.txt"), "the user's");
    // A link under a component name goes; what it points to stays.
    const CUnicodeString outside = Path(u"outside.txt");
    WriteText(outside, "keep");
    // The component file has to go first, as symlink fails on a name that exists.
    FS::Remove(FS::Merge(folder, u"bwPage.qvdat"));
    ASSERT_EQ(::symlink(outside.ToUtf8().c_str(), FS::Merge(folder, u"bwPage.qvdat").ToUtf8().c_str()), 0);
    // A folder whose name only begins like a component file is not the document's.
    FS::MakeDir(FS::Merge(folder, u"preview.qvdat.d"), false);

    const std::set<std::string> before = Names(folder);
    {
        // Staged: nothing goes before the commit.
        Image::CDocumentFileStage stage(folder);
        // With a stage the removals are only noted; Commit carries them out.
        Image::ClearDocumentFolder(folder, &stage);
        EXPECT_EQ(Names(folder), before);
        stage.Commit(false);
    }
    EXPECT_EQ(Names(folder), (std::set<std::string>{"mine.aux", "notes.txt", "preview.qvdat.d"}));
    EXPECT_EQ(ReadText(outside), "keep");

    // Unstaged, and on a folder that is not there.
    const CUnicodeString again = ColorFolder(u"again");
    WriteText(FS::Merge(again, u"notes.txt"), "x");
    Image::ClearDocumentFolder(again);
    EXPECT_EQ(Names(again), (std::set<std::string>{"notes.txt"}));
    // Neither level of this path exists. Clearing makes both, so a build can start from a folder
    // that is not there yet.
    const CUnicodeString missing = Path(u"missing/deeper");
    Image::ClearDocumentFolder(missing);
    EXPECT_TRUE(FS::AccessDir(missing));
}

TEST_F(FolderOperations, ClearingFollowsNoCraftedAuxiliaryName)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    WriteText(Path(u"victim.aux"), "outside");
    WriteText(FS::Merge(folder, u"user.txt"), "mine");
    FS::MakeDir(FS::Merge(folder, u"sub"), false);
    WriteText(FS::Merge(folder, u"sub/x.aux"), "below");
    // Three recorded names that must not be followed: one leads out of the folder, one into a
    // subfolder, and one names a plain file without the .aux ending.
    Record(folder, u"a", u"../victim.aux");
    Record(folder, u"b", u"sub/x.aux");
    Record(folder, u"c", u"user.txt");
    Image::ClearDocumentFolder(folder);
    EXPECT_EQ(ReadText(Path(u"victim.aux")), "outside");
    EXPECT_EQ(ReadText(FS::Merge(folder, u"sub/x.aux")), "below");
    EXPECT_EQ(ReadText(FS::Merge(folder, u"user.txt")), "mine");
}

TEST_F(FolderOperations, TheNamesOfAuxiliaryFiles)
{
    struct CCase {
        const char16_t* name;
        bool auxiliary;
        bool guid;
    };
    // The ending is compared without regard to case, and something must stand before it, so ".aux"
    // alone is no auxiliary name. The GUID form needs hexadecimal digits and dashes in their
    // places: the names with a "G" or a "+" are still auxiliary names, but not GUID ones.
    const CCase cases[] = {
        {u"page.aux", true, false},
        {u"PAGE.AUX", true, false},
        {u".aux", false, false},
        {u"page.txt", false, false},
        {u"../page.aux", false, false},
        {u"a\\b.aux", false, false},
        {u"{0123ABCD-0000-4000-8000-00000000ABCD}.aux", true, true},
        {u"{0123abcd-0000-4000-8000-00000000abcd}.AUX", true, true},
        {u"{0123ABCD-0000-4000-8000-00000000ABCG}.aux", true, false},
        {u"{0123ABCD+0000-4000-8000-00000000ABCD}.aux", true, false},
        {u"parameters.qvdat", false, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(CUnicodeString(c.name).ToUtf8());
        EXPECT_EQ(Image::IsAuxiliaryFileName(c.name), c.auxiliary);
        EXPECT_EQ(Image::IsGuidAuxiliaryFileName(c.name), c.guid);
    }
}

TEST_F(FolderOperations, CopyingTakesTheDocumentsFilesOnly)
{
    const CUnicodeString source = ColorFolder(u"source");
    Record(source, u"page", u"page.aux");
    WriteText(FS::Merge(source, u"page.aux"), "aux");
    WriteText(FS::Merge(source, u"notes.txt"), "the user's");
    WriteText(FS::Merge(source, u"other.aux"), "the user's");
    // A link in the source is not followed.
    FS::Remove(FS::Merge(source, u"preview.qvdat"));
    // If the link were followed, these bytes would turn up in the copy under the name
    // preview.qvdat.
    WriteText(Path(u"secret"), "secret");
    ASSERT_EQ(::symlink(Path(u"secret").ToUtf8().c_str(), FS::Merge(source, u"preview.qvdat").ToUtf8().c_str()), 0);
    ::chmod(FS::Merge(source, u"converters.qvdat").ToUtf8().c_str(), 0444);

    struct CCase {
        bool skipPage, skipGray, skipChroma;
        std::set<std::string> absent;
    };
    // Leaves out preview.qvdat, which is a link here, and the two files of the user. other.aux has
    // the right ending, but no record names it.
    const std::set<std::string> all = {"parameters.qvdat",  "converters.qvdat",  "properties.qvdat",
                                       "metadata.qvdat",    "bwPage.qvdat",      "grayComponent.qvdat",
                                       "cbComponent.qvdat", "crComponent.qvdat", "page.aux"};
    // The flags leave out the black-and-white page, the gray plane and the two chroma planes, each
    // on its own account; the parameters and the auxiliary file are copied in each case.
    const CCase cases[] = {
        {false, false, false, {}},
        {false, false, true, {"cbComponent.qvdat", "crComponent.qvdat"}},
        {false, true, true, {"grayComponent.qvdat", "cbComponent.qvdat", "crComponent.qvdat"}},
        {true, true, true, {"bwPage.qvdat", "grayComponent.qvdat", "cbComponent.qvdat", "crComponent.qvdat"}},
    };
    int index = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(index);
        // Neither "targets" nor the numbered folder in it exists yet, so copying has to make both.
        const CUnicodeString target = FS::Merge(Path(u"targets"), CUnicodeString::FromUtf8(std::to_string(index++)));
        Image::CopyDocumentFolderFiles(target, source, c.skipPage, c.skipGray, c.skipChroma);
        std::set<std::string> expected;
        for (const std::string& name : all) {
            if (c.absent.count(name) == 0) {
                expected.insert(name);
            }
        }
        EXPECT_EQ(Names(target), expected);
        for (const std::string& name : expected) {
            const CUnicodeString file = CUnicodeString::FromUtf8(name);
            EXPECT_EQ(FileBytes(FS::Merge(target, file)), FileBytes(FS::Merge(source, file))) << name;
        }
        // The source file was made read-only above; the copy must not take that over, or a later
        // rewrite of the target could fail.
        EXPECT_EQ(::access(FS::Merge(target, u"converters.qvdat").ToUtf8().c_str(), W_OK), 0);
    }
}

TEST_F(FolderOperations, StoredAuxiliaryFileNames)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    // Present on disk but not recorded, so it belongs to the user, and the object "foreign" must
    // not take its name.
    WriteText(FS::Merge(folder, u"foreign.aux"), "the user's");
    const CPtr<CImageDocumentImpl> document = Opened(folder);
    // With its ending the name is longer than the 255 bytes a Linux file name may have.
    const std::u16string tooLong(300, u'n');
    struct CCase {
        std::u16string name;
        std::u16string file; // empty: a GUID name
    };
    // The order counts: "page" has to be stored before "Page", or there is nothing to collide
    // with. ".." is harmless once the ending is added, as "...aux" is an ordinary file name.
    const CCase cases[] = {
        {u"page", u"page.aux"}, {u"a:b", u""},  {u"Page", u""}, // "Page.aux" is "page.aux" without regard to case
        {u"foreign", u""},      {tooLong, u""}, {u"..", u"...aux"},
    };
    for (const CCase& c : cases) {
        const CUnicodeString name(c.name.c_str());
        // Stores at once: the record and the file are both checked right after the call, without a
        // flush.
        document->SetAuxiliaryObject(name, Mask());
        const CUnicodeString* file = document->Params->AuxiliaryFiles.Lookup(name);
        // Fatal, because the lines below use the pointer.
        ASSERT_NE(file, nullptr);
        if (c.file.empty()) {
            EXPECT_TRUE(Image::IsGuidAuxiliaryFileName(*file)) << file->ToUtf8();
        } else {
            EXPECT_EQ(*file, CUnicodeString(c.file.c_str()));
        }
        EXPECT_TRUE(Image::IsPlainRegularFile(FS::Merge(folder, *file)));
    }
    EXPECT_EQ(ReadText(FS::Merge(folder, u"foreign.aux")), "the user's");
    // The parameters on disk record them all: a new object reads them back.
    const CPtr<CImageDocumentImpl> reader = Opened(folder);
    EXPECT_EQ(reader->Params->AuxiliaryFiles.GetCount(), static_cast<int32_t>(std::size(cases)));
    const CPtr<Vtrl::IObject> back = reader->GetAuxiliaryObject(u"page");
    ASSERT_FALSE(back.IsNull());
    const auto* image = dynamic_cast<Image::IAuxiliaryImage*>(back.Get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Pixels(image->GetImage()), Pixels(RandomGray(40, 30, 1)));

    // Removing drops the record and the file; a volatile object reaches no file.
    const CUnicodeString file = *reader->Params->AuxiliaryFiles.Lookup(u"a:b");
    reader->SetAuxiliaryObject(u"a:b", nullptr);
    EXPECT_FALSE(Exists(FS::Merge(folder, file)));
    EXPECT_EQ(Opened(folder)->Params->AuxiliaryFiles.Lookup(u"a:b"), nullptr);
    const std::set<std::string> before = Names(folder);
    reader->SetAuxiliaryObject(u"volatile", CPtr<Vtrl::IObject>(new CVolatileData()));
    EXPECT_EQ(Names(folder), before);
    // The volatile object is still set but does not count, since it never gets a file.
    EXPECT_TRUE(Image::AreAuxiliaryObjectsStored(*reader));
    // "page" already has a record, and storing it directly a second time is a fault of the caller.
    EXPECT_TRUE(RaisesInternalError([&] { Image::StoreAuxiliaryObject(*reader, u"page", Mask()); }));
}

// A record is data from a file and may hold any name. Reading through one of the wrong form is
// refused as a bad archive, while removing the object drops the record and leaves the named file
// alone.
TEST_F(FolderOperations, RecordedNamesOfAnotherFormReachNoFile)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    WriteText(Path(u"victim.aux"), "outside");
    const CUnicodeString parameters = FS::Merge(folder, u"parameters.qvdat");
    Record(folder, u"a", u"../victim.aux");
    // This record and the next name real component files: a removal that trusted them would delete
    // parts of the document itself.
    Record(folder, u"b", u"parameters.qvdat");
    Record(folder, u"c", u"converters.qvdat");
    const CPtr<CImageDocumentImpl> document = Opened(folder);
    for (const char16_t* name : {u"a", u"b", u"c"}) {
        SCOPED_TRACE(CUnicodeString(name).ToUtf8());
        EXPECT_TRUE(RaisesCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { document->GetAuxiliaryObject(name); }));
        document->SetAuxiliaryObject(name, nullptr);
        EXPECT_EQ(document->Params->AuxiliaryFiles.Lookup(name), nullptr);
    }
    EXPECT_EQ(ReadText(Path(u"victim.aux")), "outside");
    EXPECT_TRUE(Image::IsPlainRegularFile(parameters));
    EXPECT_TRUE(Image::IsPlainRegularFile(FS::Merge(folder, u"converters.qvdat")));
    // Opened anew, so the count shows that the removals reached the parameters on disk.
    EXPECT_EQ(Opened(folder)->Params->AuxiliaryFiles.GetCount(), 0);
}

TEST_F(FolderOperations, AStoredObjectMustFitThePage)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    {
        const CPtr<CImageDocumentImpl> document = Opened(folder);
        document->SetAuxiliaryObject(u"mask", Mask());
    }
    // The page file is rewritten for another size: the stored mask no longer fits.
    {
        const CPtr<CImageDocumentImpl> document = Opened(folder);
        // Stands in for a page of another size: the mask is 40 x 30, and one column more is enough
        // for a refusal.
        document->Params->StoredSize = {41, 30};
        EXPECT_TRUE(RaisesCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { document->GetAuxiliaryObject(u"mask"); }));
        // The refused object must not stay in the cache, where a second request would find it
        // without the size check.
        EXPECT_EQ(document->AuxiliaryCache.Lookup(u"mask"), nullptr);
        // Put back before the document goes, because its destructor writes changed parameters and
        // the folder would then record 41 x 30.
        document->Params->StoredSize = {40, 30};
    }
    // A file that holds something else than auxiliary data.
    WriteText(FS::Merge(folder, u"mask.aux"), std::string("\x01\x02", 2));
    // Two bytes may be refused for what they say or because the data ends too soon; both are
    // right. Each attempt opens the folder anew, so nothing cached can answer.
    EXPECT_TRUE(RaisesCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Opened(folder)->GetAuxiliaryObject(u"mask"); }) ||
                RaisesCheck(Vtrl::ERR_END_OF_ARCHIVE, [&] { Opened(folder)->GetAuxiliaryObject(u"mask"); }));
    // A link in its place is not followed.
    FS::Remove(FS::Merge(folder, u"mask.aux"));
    WriteText(Path(u"elsewhere"), "x");
    ASSERT_EQ(::symlink(Path(u"elsewhere").ToUtf8().c_str(), FS::Merge(folder, u"mask.aux").ToUtf8().c_str()), 0);
    EXPECT_TRUE(RaisesCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Opened(folder)->GetAuxiliaryObject(u"mask"); }));
}

TEST_F(FolderOperations, NewObjectsAreStoredAndAllAreLoaded)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    const CPtr<CImageDocumentImpl> document = Opened(folder);
    // Set in the cache directly, past SetAuxiliaryObject, so the objects exist in memory without a
    // record or a file, as during a build.
    document->AuxiliaryCache.Set(u"one", Mask(40, 30, 1));
    document->AuxiliaryCache.Set(u"two", Mask(40, 30, 2));
    document->AuxiliaryCache.Set(u"volatile", CPtr<Vtrl::IObject>(new CVolatileData()));
    EXPECT_FALSE(Image::AreAuxiliaryObjectsStored(*document));
    // A flush does not store new objects itself. It insists that they were stored before, so that
    // the parameters it writes cannot leave one out.
    EXPECT_TRUE(RaisesInternalError([&] { Image::Flush(*document); }));
    Image::StoreNewAuxiliaryObjects(*document);
    EXPECT_TRUE(Image::AreAuxiliaryObjectsStored(*document));
    // Two and not three: the volatile object gets no record.
    EXPECT_EQ(document->Params->AuxiliaryFiles.GetCount(), 2);

    const CPtr<CImageDocumentImpl> reader = Opened(folder);
    Image::LoadAllAuxiliaryObjects(*reader);
    EXPECT_EQ(reader->AuxiliaryCache.GetCount(), 2);
    for (const auto& [name, seed] : {std::pair{u"one", 1u}, std::pair{u"two", 2u}}) {
        // The loop's seeds are those the objects were made with, so each name must bring back its
        // own pixels and not the other's.
        const auto* image = dynamic_cast<Image::IAuxiliaryImage*>(reader->AuxiliaryCache.Get(name).Get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Pixels(image->GetImage()), Pixels(RandomGray(40, 30, seed)));
    }
    // Loading all again passes over what is cached, whereas the direct load of a cached name below
    // is a fault of the caller.
    Image::LoadAllAuxiliaryObjects(*reader);
    EXPECT_TRUE(RaisesInternalError([&] { Image::LoadAuxiliaryObject(*reader, u"one"); }));
}

TEST_F(FolderOperations, ABuildStoresItsObjectsInItsOwnCommit)
{
    // The old document records page.aux; a rebuild stores a new "page" in the same commit.
    const CUnicodeString folder = ColorFolder(u"doc");
    Opened(folder)->SetAuxiliaryObject(u"page", Mask(40, 30, 1));
    const std::vector<uint8_t> oldParameters = FileBytes(FS::Merge(folder, u"parameters.qvdat"));
    const std::vector<uint8_t> oldAux = FileBytes(FS::Merge(folder, u"page.aux"));

    const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
    // Bound and not opened: the object starts with empty parameters, as a new build does, and
    // knows nothing of the old document's record.
    document->BindFolder(folder);
    // The mask has to fit the page, so the size is set before the object is stored and loaded.
    document->Params->StoredSize = {40, 30};
    document->Params->Resolution = 300;
    document->AuxiliaryCache.Set(u"page", Mask(40, 30, 2));
    {
        Image::CDocumentFileStage stage(folder);
        // Clearing comes first in the stage, so the removal of the old page.aux is noted before a
        // new file of that name is staged; in the other order the new one could be removed with
        // the old.
        Image::ClearDocumentFolder(folder, &stage);
        // Staged while "page" has no file yet, although the committed parameters have to record
        // page.aux, as the reader below checks.
        Image::WriteParameters(*document, false, &stage);
        Image::StoreNewAuxiliaryObjects(*document, &stage);
        // Nothing is in place before the commit.
        EXPECT_EQ(FileBytes(FS::Merge(folder, u"parameters.qvdat")), oldParameters);
        EXPECT_EQ(FileBytes(FS::Merge(folder, u"page.aux")), oldAux);
        stage.Commit(false);
    }
    // The old page.aux is still on disk when the name is chosen. It does not count as a foreign
    // file, because the same stage removes it, so no GUID name is needed.
    EXPECT_EQ(*document->Params->AuxiliaryFiles.Lookup(u"page"), CUnicodeString(u"page.aux"));
    const CPtr<CImageDocumentImpl> reader(new CImageDocumentImpl());
    reader->BindFolder(folder);
    // The folder now holds parameters and an auxiliary file but no page, so the reader takes the
    // parts one by one and does not open the document.
    ASSERT_TRUE(Image::ReadParameters(*reader));
    ASSERT_NE(reader->Params->AuxiliaryFiles.Lookup(u"page"), nullptr);
    const CPtr<Vtrl::IObject> back = Image::LoadAuxiliaryObject(*reader, u"page");
    const auto* image = dynamic_cast<Image::IAuxiliaryImage*>(back.Get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Pixels(image->GetImage()), Pixels(RandomGray(40, 30, 2)));
}

TEST_F(FolderOperations, FlushWritesOnlyTheObjectsOwnChanges)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    const CUnicodeString parameters = FS::Merge(folder, u"parameters.qvdat");
    const CPtr<CImageDocumentImpl> stale = Opened(folder);
    EXPECT_FALSE(Image::AreParametersChanged(*stale));

    // Another writer rebuilds the folder as a gray document of another size.
    WriteFolder(folder, Content(RandomGray(50, 20, 9), nullptr));
    const std::vector<uint8_t> rebuilt = FileBytes(parameters);
    // The object has no change of its own, so it writes nothing. Writing its old parameters would
    // describe a 40 x 30 colour page over planes of 50 x 20.
    Image::Flush(*stale);
    EXPECT_EQ(FileBytes(parameters), rebuilt);
    // Unloading would read the new document's page as its own: refused, nothing written.
    EXPECT_TRUE(RaisesReplacedError([&] { stale->Unload(); }));
    EXPECT_EQ(FileBytes(parameters), rebuilt);
    // The rebuilt document has no black-and-white page, so a file of that name could only come
    // from the stale object.
    EXPECT_FALSE(Image::IsPlainRegularFile(FS::Merge(folder, u"bwPage.qvdat")));

    // An object's own change is written, and then is no change any more.
    const CPtr<CImageDocumentImpl> document = Opened(folder);
    document->Params->SetAttributes(Image::DPB_TextualSource, Image::DPB_TextualSource);
    EXPECT_TRUE(Image::AreParametersChanged(*document));
    Image::Flush(*document);
    // Flushing makes the written state the new point of comparison, so a second flush would have
    // nothing to do.
    EXPECT_FALSE(Image::AreParametersChanged(*document));
    EXPECT_TRUE(Opened(folder)->Params->HasAttribute(Image::DPB_TextualSource));
}

// --- Copies, Unload and the destructor ---------------------------------------------------------

struct CCopyCase {
    const char* kind; // "color", "gray", "bw", "color without bw"
    // 0 keeps the pages as they are, 1 asks for gray at most, and 2 asks for black and white only.
    uint32_t flags;
};

class DocumentCopies : public FolderOperations, public ::testing::WithParamInterface<CCopyCase> {};

// Builds the pages for a CCopyCase kind. A kind that matches none of the three names, such as
// "color without bw", gets the colour page alone. "bw" has no page image but a gray preview.
CFolderContent ContentOf(const std::string& kind)
{
    const CPtr<Image::IImage> preview = RandomColor(8, 6, 6);
    if (kind == "color") {
        return Content(RandomColor(40, 30, 5), StripedBW(40, 30), preview);
    }
    if (kind == "gray") {
        return Content(RandomGray(40, 30, 5), StripedBW(40, 30), preview);
    }
    if (kind == "bw") {
        return Content(nullptr, StripedBW(40, 30), RandomGray(8, 6, 6));
    }
    return Content(RandomColor(40, 30, 5), nullptr, preview);
}

// Works out from the source what the copy should show, copies over a folder that already holds
// another document, then checks pages, files, preview and mask against it.
TEST_P(DocumentCopies, CopyToKeepsThePagesAskedFor)
{
    const CCopyCase c = GetParam();
    const CUnicodeString sourceFolder = Path(u"source");
    WriteFolder(sourceFolder, ContentOf(c.kind));
    const CPtr<CImageDocumentImpl> source = Opened(sourceFolder);
    source->SetAuxiliaryObject(u"mask", Mask());
    // As used here, 0 is black and white, 1 gray and 2 colour.
    const int32_t sourceType = source->GetColorType();
    const std::vector<uint8_t> sourcePreview = Pixels(source->GetPreview());
    // The page the copy should show, taken before the copy.
    std::vector<uint8_t> expected;
    int32_t expectedType = sourceType;
    if ((c.flags & 2) != 0) {
        expected = Pixels(source->GetBWImage());
        expectedType = 0;
    } else if ((c.flags & 1) != 0) {
        expected = Pixels(source->GetGrayImage());
        // A copy never gains a type: gray asked of a black-and-white source stays 0, of a colour
        // source it gives 1.
        expectedType = std::min(sourceType, 1);
    } else {
        expected = Pixels(source->GetColorImage());
    }
    // The preview is made anew only when the page loses something. Colour with flag 1 or 2 and
    // gray with flag 2 need a new one; gray with flag 1 or "bw" with any flag keep the source's
    // preview.
    const bool remade = ((c.flags & 2) != 0 && sourceType != 0) || ((c.flags & 1) != 0 && sourceType == 2);

    const CUnicodeString targetFolder = Path(u"target");
    // The target holds a smaller gray document, so planes left over from it would show in the
    // names or the pixels.
    WriteFolder(targetFolder, Content(RandomGray(12, 12, 8), StripedBW(12, 12)));
    WriteText(FS::Merge(targetFolder, u"notes.txt"), "the user's");
    const CPtr<Image::IImageDocument> copied = source->CopyTo(targetFolder, c.flags);
    auto* copy = dynamic_cast<CImageDocumentImpl*>(copied.Get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetColorType(), expectedType);
    EXPECT_EQ(Pixels(copy->GetColorImage()), expected);
    EXPECT_EQ(Pixels(copy->GetBWImage()), Pixels(source->GetBWImage()));
    const std::set<std::string> names = Names(targetFolder);
    // The files must match the type: chroma planes for colour only, the gray plane for gray and
    // colour. A plane too many would be a leftover of the source or of the old target.
    EXPECT_EQ(names.count("cbComponent.qvdat"), expectedType == 2 ? 1u : 0u);
    EXPECT_EQ(names.count("grayComponent.qvdat"), expectedType >= 1 ? 1u : 0u);
    EXPECT_EQ(names.count("notes.txt"), 1u);
    if (remade) {
        const auto info = source->GetPreview()->GetImageInfo();
        // The new preview is made from the copy's own page, in the size of the source's preview,
        // here 8 x 6.
        EXPECT_EQ(Pixels(copy->GetPreview()),
                  Pixels(Image::CreateThumbnail(copy->GetColorImage(), {info->GetWidth(), info->GetHeight()})));
    } else {
        EXPECT_EQ(Pixels(copy->GetPreview()), sourcePreview);
    }
    const auto* mask = dynamic_cast<Image::IAuxiliaryImage*>(copy->GetAuxiliaryObject(u"mask").Get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(Pixels(mask->GetImage()), Pixels(RandomGray(40, 30, 1)));
    // The copy is a document of its own: it opens again from its folder.
    EXPECT_EQ(Pixels(Opened(targetFolder)->GetColorImage()), expected);
}

// The last case has no stored black-and-white page, so the one the copy is reduced to has to be
// made from the colour page.
INSTANTIATE_TEST_SUITE_P(, DocumentCopies,
                         ::testing::Values(CCopyCase{"color", 0}, CCopyCase{"color", 1}, CCopyCase{"color", 2},
                                           CCopyCase{"gray", 0}, CCopyCase{"gray", 1}, CCopyCase{"gray", 2},
                                           CCopyCase{"bw", 0}, CCopyCase{"bw", 1}, CCopyCase{"bw", 2},
                                           CCopyCase{"color without bw", 2}));

TEST_F(FolderOperations, ACopyIntoAnOpenDocumentSurvivesItsFlush)
{
    const CUnicodeString first = ColorFolder(u"first");
    const CUnicodeString second = Path(u"second");
    WriteFolder(second, Content(RandomGray(50, 20, 9), StripedBW(50, 20)));
    // Stays open while its folder is overwritten below.
    const CPtr<CImageDocumentImpl> old = Opened(first);
    {
        // The inner scope ends this object before the files are read, so whatever it writes on its
        // way out is already in them.
        const CPtr<CImageDocumentImpl> other = Opened(second);
        other->CopyTo(first, 0);
    }
    const std::vector<uint8_t> parameters = FileBytes(FS::Merge(first, u"parameters.qvdat"));
    const std::vector<uint8_t> page = FileBytes(FS::Merge(first, u"bwPage.qvdat"));
    // The old object's page is not in the folder any more: it neither reads nor rebuilds one there.
    EXPECT_TRUE(RaisesReplacedError([&] { old->Unload(); }));
    EXPECT_EQ(FileBytes(FS::Merge(first, u"parameters.qvdat")), parameters);
    EXPECT_EQ(FileBytes(FS::Merge(first, u"bwPage.qvdat")), page);
    const CPtr<CImageDocumentImpl> reader = Opened(first);
    EXPECT_EQ(reader->GetImageSize(2), Vtrl::CSize(50, 20));
    EXPECT_EQ(Pixels(reader->GetColorImage()), Pixels(RandomGray(50, 20, 9)));
}

TEST_F(FolderOperations, CopyWithImagesReplacesThePage)
{
    const CUnicodeString sourceFolder = ColorFolder(u"source");
    const CPtr<CImageDocumentImpl> source = Opened(sourceFolder);
    const std::vector<uint8_t> sourcePage = Pixels(source->GetColorImage());
    const CPtr<Image::IImage> gray = RandomGray(40, 30, 77);
    // Colour goes through the planes: the page a folder written with it shows.
    const CPtr<Image::IImage> color = RandomColor(40, 30, 78);
    WriteFolder(Path(u"reference"), Content(color, nullptr));
    // Splitting colour into planes and joining them again need not give the same pixels, so the
    // copy is compared with a page that went the same way and not with `color` itself.
    const std::vector<uint8_t> colorPage = Pixels(Opened(Path(u"reference"))->GetColorImage());
    const CPtr<Image::IImage> bw = StripedBW(40, 30);
    struct CCase {
        CPtr<Image::IImage> image, bw;
        int32_t type;
    };
    // The type follows from the image given: gray gives 1, colour 2, and no image leaves the
    // black-and-white page alone with 0.
    const CCase cases[] = {{gray, bw, 1}, {nullptr, bw, 0}, {color, nullptr, 2}};
    int index = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(index);
        const CUnicodeString target = FS::Merge(Path(u"copies"), CUnicodeString::FromUtf8(std::to_string(index++)));
        const CPtr<Image::IImageDocument> copied = source->CopyWithImages(target, c.image, c.bw);
        auto* copy = dynamic_cast<CImageDocumentImpl*>(copied.Get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetColorType(), c.type);
        // Three sources for the expected page: the reference for colour, the image itself for
        // gray, and the black-and-white page when there is no image.
        EXPECT_EQ(Pixels(copy->GetColorImage()), c.type == 2 ? colorPage : Pixels(c.image.IsNull() ? c.bw : c.image));
        if (!c.bw.IsNull()) {
            EXPECT_EQ(Pixels(copy->GetBWImage()), Pixels(c.bw));
        }
        const auto info = source->GetPreview()->GetImageInfo();
        // The page is replaced in each case, so the source's preview would be wrong; the copy gets
        // a thumbnail of its own page in the same size.
        EXPECT_EQ(Pixels(copy->GetPreview()),
                  Pixels(Image::CreateThumbnail(copy->GetColorImage(), {info->GetWidth(), info->GetHeight()})));
        EXPECT_EQ(Pixels(Opened(target)->GetColorImage()), Pixels(copy->GetColorImage()));
    }
    // The source is untouched.
    EXPECT_EQ(Pixels(Opened(sourceFolder)->GetColorImage()), sourcePage);
}

TEST_F(FolderOperations, UnloadAndTheDestructorWriteWhatIsPending)
{
    const CUnicodeString folder = ColorFolder(u"doc");
    {
        const CPtr<CImageDocumentImpl> document = Opened(folder);
        const CPtr<Image::CMetadataEntry> answer(new Image::CMetadataEntry());
        answer->SetInteger(1, Image::MT_SLong);
        document->SetProperty(u"answer", answer.Get());
        auto* held = dynamic_cast<Image::IMetadataEntry*>(document->GetPropertyForChange(u"answer"));
        ASSERT_NE(held, nullptr);
        // Changed through the pointer after it was handed out, so the document gets no call that
        // tells it the value is now 42. Unload has to write the value as it stands then, not the 1
        // that was set first.
        held->SetInteger(42, Image::MT_SLong);
        document->Unload();
        EXPECT_FALSE(document->PropertiesChanged);
    }
    {
        // A new object, so the value can only come from the folder.
        const CPtr<CImageDocumentImpl> document = Opened(folder);
        auto* read = dynamic_cast<Image::IMetadataEntry*>(document->GetProperty(u"answer"));
        ASSERT_NE(read, nullptr);
        int64_t value = 0;
        EXPECT_TRUE(read->GetInteger(value));
        EXPECT_EQ(value, 42);
        // Released with a change of its own: the destructor writes it.
        document->Params->SetAttributes(Image::DPB_TextualSource, Image::DPB_TextualSource);
    }
    EXPECT_TRUE(Opened(folder)->Params->HasAttribute(Image::DPB_TextualSource));

    // A flush that fails in the destructor is traced, never thrown.
    std::vector<std::string> traced;
    // The sink holds `traced` by reference, so the previous one is put back below while the vector
    // is still alive.
    const Vtrl::TraceSink previous =
        Vtrl::SetTraceSink([&](const CUnicodeString& text) { traced.push_back(text.ToUtf8()); });
    {
        const CPtr<CImageDocumentImpl> document = Opened(folder);
        // The folder records this attribute as set, so clearing it leaves a pending change;
        // without one the destructor would have nothing to write and could not fail.
        document->Params->SetAttributes(Image::DPB_TextualSource, 0);
        // Removed while the document is open, so the write at the end of the scope has no folder
        // to go to.
        FS::DelTree(folder);
    }
    Vtrl::SetTraceSink(previous);
    ASSERT_FALSE(traced.empty());
    // rfind from position 0 matches only at the start, so the text of the error may follow freely.
    EXPECT_EQ(traced.front().rfind("WARNING: exception in ~CImageDocumentImpl: ", 0), 0u) << traced.front();
}

} // namespace
