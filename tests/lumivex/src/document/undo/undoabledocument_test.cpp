// The undoable image document: the listener order, the skew angles of a transform, the state
// between a held image and a document, the undo and redo events through a host's receiver, the
// checks that come before anything is announced, building documents only on demand, and a model
// check of random edit, undo and redo sequences against a dense model of every state.
#include "document/undo/undoabledocument.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Image/imagemodification.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "document/folder/documentfiles.h"
#include "document/folder/folderoperations.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/undo/undoevents.h"
#include "documentfolderfiles.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "internalerror.h"
#include "skew/skewangles.h"
#include "textlinepages.h"
#include "transforms/converters/identicalconverter.h"

namespace {

using namespace DocumentFiles;
using Image::CUndoableImageDocumentImpl;
using TestSupport::RaisesInternalError;
namespace FS = Vtrl::FileSystem;

// --- The host's side -----------------------------------------------------------------------------

// An undo stack and a redo stack. A new change's event goes on the undo stack and clears the redo
// stack; the event made while an undo event is applied goes on the redo stack, and the one made
// while a redo event is applied back on the undo stack.
class CReceiver final : public IUndoEventReceiver {
public:
    // Counted rather than flagged, so a test can see that a second detach does not call it again.
    void OnDetach() override { ++Detached; }
    // Called by the document while a change or an event is being applied; m_target, set by Apply,
    // tells which stack the event belongs to. Received keeps the events in the order they came,
    // whatever their stack.
    void AddUndoEvent(const CPtr<IUndoEvent>& event) override
    {
        Received.push_back(event);
        if (m_target == Target::Redo) {
            Redo.push_back(event);
        } else {
            Undo.push_back(event);
            // Only a new change drops the redo events. While a redo is applied the target is
            // UndoKeepRedo, so the redo events still waiting stay usable.
            if (m_target == Target::New) {
                Redo.clear();
            }
        }
    }
    void DoUndo() { Apply(Undo, Target::Redo); }
    void DoRedo() { Apply(Redo, Target::UndoKeepRedo); }

    std::vector<CPtr<IUndoEvent>> Undo, Redo, Received;
    int Detached = 0;

private:
    enum class Target { New, Redo, UndoKeepRedo };
    // Takes the last event off its stack and applies it. The document answers with an event for
    // the state being left, which lands on the opposite stack.
    void Apply(std::vector<CPtr<IUndoEvent>>& stack, Target target)
    {
        ASSERT_FALSE(stack.empty());
        // A reference of its own, because pop_back drops the one in the stack before the event is
        // applied.
        const CPtr<IUndoEvent> event = stack.back();
        stack.pop_back();
        // Set before Apply, since AddUndoEvent is called from inside it. With the target still at
        // New, the undo's own event would go back on the undo stack and clear the redo stack.
        m_target = target;
        event->Apply();
        // Back to New, so the next direct edit counts as a new change.
        m_target = Target::New;
    }
    Target m_target = Target::New;
};

// Writes each notification as a line of text, so a test can compare the order of calls and their
// arguments with a plain list. The vector is borrowed and must outlive the log.
class CLog final : public Image::IUndoableImageDocumentNotification {
public:
    explicit CLog(std::vector<std::string>* calls, std::string name = "") : m_calls(calls), m_name(std::move(name)) {}
    void OnBeforeChange(Image::IUndoableImageDocument*) override { Add("before-change"); }
    void OnAfterChange(Image::IUndoableImageDocument*) override { Add("after-change"); }
    void OnBeforeModification(Image::IUndoableImageDocument*, Image::IImageModification*) override
    {
        Add("before-modification");
    }
    void OnAfterModification(Image::IUndoableImageDocument*, Image::IImageModification*) override
    {
        Add("after-modification");
    }
    void OnBeforeTransform(Image::IUndoableImageDocument*, int32_t code) override
    {
        Add("before-transform " + std::to_string(code));
    }
    void OnAfterTransform(Image::IUndoableImageDocument*, int32_t code) override
    {
        Add("after-transform " + std::to_string(code));
    }
    void OnBeforeResolutionChange(Image::IUndoableImageDocument*, int32_t resolution) override
    {
        Add("before-resolution " + std::to_string(resolution));
    }
    void OnAfterResolutionChange(Image::IUndoableImageDocument*, int32_t resolution) override
    {
        Add("after-resolution " + std::to_string(resolution));
    }

private:
    // With a name the entry reads "nine:before-change", without one just "before-change", so
    // several logs can share one vector and still be told apart.
    void Add(const std::string& call) { m_calls->push_back(m_name.empty() ? call : m_name + ":" + call); }
    std::vector<std::string>* m_calls;
    std::string m_name;
};

// --- Pages and their dense form ------------------------------------------------------------------

// One value per pixel: the packed colour, the gray byte, or 1 for black.
struct CDense {
    // Part of the comparison, so a gray page and a colour page do not compare equal even if their
    // numbers agree.
    int32_t Type = 0;
    int32_t Width = 0, Height = 0;
    std::vector<uint32_t> Values;
    // Rows lie one after another, so x counts within a row of Width values. There is no range
    // check; the callers stay inside the page.
    uint32_t At(int32_t x, int32_t y) const { return Values[static_cast<size_t>(y) * Width + x]; }
    // Compares the type, both sizes and the values. The sizes matter: an 8 x 12 page and a 12 x 8
    // page hold the same number of values.
    bool operator==(const CDense&) const = default;
};

// Reads the page line by line through the reader for its colour type and returns a copy of its
// own. Later edits to the document therefore do not alter a value a test has kept.
CDense Dense(const CPtr<Image::IImage>& image)
{
    CDense dense;
    const auto info = image->GetImageInfo();
    dense.Type = image->GetColorType();
    dense.Width = info->GetWidth();
    dense.Height = info->GetHeight();
    // Zero is white for a black-and-white page, and the stroke branch relies on it: it writes only
    // the black pixels.
    dense.Values.assign(static_cast<size_t>(dense.Width) * dense.Height, 0);
    for (int32_t y = 0; y < dense.Height; ++y) {
        uint32_t* row = &dense.Values[static_cast<size_t>(y) * dense.Width];
        if (dense.Type == Image::ICT_RGB) {
            const CPtr<Image::IRGBImageReader> r = Image::CreateRGBImageReader(image);
            const Image::CRGBColor* line = r->LockLine(y);
            for (int32_t x = 0; x < dense.Width; ++x) {
                const auto* b = reinterpret_cast<const uint8_t*>(&line[x]);
                // Packs the three bytes of a pixel with the first one lowest, so a pixel of three
                // bytes 250 becomes 0xFAFAFA.
                row[x] = b[0] | (b[1] << 8) | (b[2] << 16);
            }
            r->UnlockLine(y);
        } else if (dense.Type == Image::ICT_Gray) {
            const CPtr<Image::IGrayImageReader> r = Image::CreateGrayImageReader(image);
            const uint8_t* line = r->LockLine(y);
            // Widens the bytes to 32-bit values as it copies, since the dense form has one type
            // for every kind of page.
            std::copy(line, line + dense.Width, row);
            r->UnlockLine(y);
        } else {
            const CPtr<Image::IRLEImageReader> r = Image::CreateRLEImageReader(image);
            // A line is a list of strokes closed by a terminator. End is exclusive: a stroke from
            // 2 to 5 blackens pixels 2, 3 and 4.
            for (const Image::CRleStroke* s = r->LockLine(y); !IsRleTerminator(*s); ++s) {
                for (int32_t x = s->Start; x < s->End; ++x) {
                    row[x] = 1;
                }
            }
            r->UnlockLine(y);
        }
    }
    return dense;
}

// The page after TransformImage(code): clockwise quarter turns on screen, mirrors left-right (3)
// and top-bottom (4).
CDense Transformed(const CDense& in, int32_t code)
{
    // The copy brings the type and a value buffer of the right length, for a quarter turn changes
    // the shape but not the number of pixels.
    CDense out = in;
    const bool turn = code == Image::UTC_Rotate90 || code == Image::UTC_RotateMinus90;
    if (turn) {
        std::swap(out.Width, out.Height);
    }
    for (int32_t y = 0; y < out.Height; ++y) {
        for (int32_t x = 0; x < out.Width; ++x) {
            uint32_t v = 0;
            switch (code) {
            case Image::UTC_Rotate90:
                // For each target pixel this looks up where it came from. On a 12 x 8 page target
                // (7, 0) reads source (0, 8 - 1 - 7) = (0, 0), so the top left corner moves to the
                // top right.
                v = in.At(y, in.Height - 1 - x);
                break;
            case Image::UTC_RotateMinus90:
                // The opposite turn: on a 12 x 8 page target (0, 11) reads source (12 - 1 - 11, 0)
                // = (0, 0), so the top left corner moves to the bottom left.
                v = in.At(in.Width - 1 - y, x);
                break;
            case Image::UTC_Rotate180:
                v = in.At(in.Width - 1 - x, in.Height - 1 - y);
                break;
            case Image::UTC_Mirror0:
                v = in.At(in.Width - 1 - x, y);
                break;
            // Stands for the top-bottom mirror. Other codes would end here as well, so callers
            // must pass one of the five transform codes.
            default:
                v = in.At(x, in.Height - 1 - y);
            }
            out.Values[static_cast<size_t>(y) * out.Width + x] = v;
        }
    }
    return out;
}

// Builds a skew object from plain values for use as input or as the expected result. The request
// bits are put in before the angles, which need such a bit to be valid.
CPtr<Image::CSkewAngles> Skew(int32_t attributes, std::vector<Vtrl::rational> list, Vtrl::rational main)
{
    const CPtr<Image::CSkewAngles> angles(new Image::CSkewAngles());
    angles->SetAttributes(-1, attributes);
    Vtrl::CArray<Vtrl::rational> array;
    for (const auto& a : list) {
        array.Add(a);
    }
    angles->SetAngles(array, main);
    return angles;
}

// A skew angles object as plain numbers, null as "none".
std::vector<int64_t> SkewNumbers(const CPtr<Image::ISkewAngles>& angles)
{
    // One number for null, against at least three for an object. ExpectedTransform tells the two
    // apart by this length.
    if (angles.IsNull()) {
        return {-1};
    }
    // The order is the attribute word, the main angle, then the listed angles, each as numerator
    // and denominator. Numerators therefore stand at the odd indices, which ExpectedTransform uses
    // to negate them.
    std::vector<int64_t> out{angles->GetAttributes(), angles->GetSkewAngle().Numerator(),
                             angles->GetSkewAngle().Denominator()};
    Vtrl::CArray<Vtrl::rational> list;
    angles->GetSkewAngles(list);
    for (int32_t i = 0; i < list.GetSize(); ++i) {
        out.push_back(list[i].Numerator());
        out.push_back(list[i].Denominator());
    }
    return out;
}

// --- The fixture ---------------------------------------------------------------------------------

class UndoableDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    // Each test gets its own fixture object, so its counters begin at 0, and its own pair of
    // folders, one in the virtual root and one in the temporary directory.
    void SetUp() override
    {
        // The hook's lambda captures nothing, so it reaches the counters of the running test
        // through these static pointers.
        t_builds = &Builds;
        t_copies = &Copies;
        // The document reports its costly work here: true for a document built from a held image,
        // false for a document copied.
        Image::SetUndoableDocumentWorkHook([](bool built) { ++*(built ? t_builds : t_copies); });
        CUnicodeString name(u"undoable-");
        // A fresh GUID keeps the folders of tests that run at the same time apart.
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        m_userRoot = FS::Merge(Vtrl::TempFile::GetTemporaryDir(), name);
        FS::MakeDir(m_root, true);
        FS::MakeDir(m_userRoot, true);
    }
    void TearDown() override
    {
        // Removed first, because the hook writes through pointers into this fixture, which is
        // destroyed right after TearDown.
        Image::SetUndoableDocumentWorkHook(nullptr);
        FS::DelTree(m_root);
        FS::DelTree(m_userRoot);
    }

    // What a build writes, through the component-file writers: the page, its black-and-white form
    // thresholded at 128, the given chain as the converter from the host's image.
    static void BuildWithWriters(Image::CImageDocumentImpl& document, const Image::CDocumentBuildArguments& a)
    {
        const CPtr<Image::IImage>& page = a.Image;
        const bool bw = page->GetColorType() == Image::ICT_RLE;
        const auto info = page->GetImageInfo();
        const Vtrl::CSize size(info->GetWidth(), info->GetHeight());
        Image::CDocumentParams& params = *document.Params;
        // The record is filled in before WriteParameters stores it below; a value set later would
        // not reach the folder.
        params.StoredSize = size;
        params.Resolution = Image::GetImageResolution(info);
        params.SourceResolution = params.Resolution;
        // With no skew angles in the mode the record keeps the skew object it was created with,
        // since a record without one cannot be stored.
        if (!a.Mode->GetSkewAngles().IsNull()) {
            // A duplicate, so that changing the document's angles does not change those of the
            // mode.
            params.SkewAngles = Vtrl::DuplicateObject(a.Mode->GetSkewAngles());
        }
        // Without a converter from the host's image the page itself is that image, and an identity
        // of the page's size takes its place.
        document.Converters->First =
            a.SourceConverter.IsNull()
                ? CPtr<Image::ICoordinatesConverter>(new Image::CIdenticalCoordinatesConverter(size))
                : a.SourceConverter;
        document.Converters->Second = new Image::CIdenticalCoordinatesConverter(size);
        document.RootMetadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        const CUnicodeString folder = document.GetBoundFolder();
        FS::MakeDir(folder, true);
        // The writers below all write through this one stage, and a single Commit ends them.
        Image::CDocumentFileStage stage(folder);
        Image::WriteParameters(document, false, &stage);
        Image::WriteProperties(document, false, &stage);
        Image::WriteMetadata(document, false, &stage);
        // A black-and-white page has no gray or colour components; it is stored by WriteBWPage
        // alone.
        if (!bw) {
            Image::WriteComponents(document, page, false, &stage);
        }
        // Three sources in order: the page itself if it is black-and-white, a black-and-white
        // image given by the caller, or the page thresholded at 128.
        const CPtr<Image::IImage> bwPage =
            bw ? page : (a.BWImage.IsNull() ? Image::ConvertToRleImage(page, 128) : a.BWImage);
        Image::WriteBWPage(document, bwPage, false, &stage);
        Image::WriteConverters(document, false, &stage);
        stage.Commit(false);
        // Then read back as an opened folder is.
        for (CPtr<Image::IImage>* image : {&document.BWImage, &document.GrayImage, &document.ColorImage,
                                           &document.GrayPlane, &document.CbPlane, &document.CrPlane}) {
            // The images are let go and the loaded flags below cleared, so that LoadDocument takes
            // the parts from the files and not from memory.
            image->Release();
        }
        document.PropertiesLoaded = document.MetadataLoaded = document.ConvertersLoaded = false;
        Vtrl::CheckInternal(Image::LoadDocument(document));
    }

    // A document folder holding `page` with the skew angles, opened.
    CPtr<Image::IImageDocument> Document(const CUnicodeString& folder, const CPtr<Image::IImage>& page,
                                         const CPtr<Image::ISkewAngles>& skew = nullptr)
    {
        // One object writes the folder and another opens it, so a test works with what the files
        // hold. Nothing here raises Builds or Copies, and tests that expect 0 after this call rely
        // on that.
        const CPtr<Image::CImageDocumentImpl> writer(new Image::CImageDocumentImpl());
        writer->BindFolder(folder);
        const CPtr<Image::ICreateDocumentMode> mode =
            Vtrl::CreateObject<Image::ICreateDocumentMode>(u"Image.CreateDocumentMode");
        // May be null, in which case BuildWithWriters leaves the record's default angles.
        mode->SetSkewAngles(skew);
        BuildWithWriters(*writer, {page, nullptr, mode, nullptr, false, false, false});
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        EXPECT_TRUE(document->Open(folder, false));
        return CPtr<Image::IImageDocument>(document);
    }
    // A folder in the virtual root. Documents here can be handed to an undo event as they are.
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }
    // A folder in the temporary directory, standing for one the host can see. A document here is
    // copied before an undo event holds it, and Save can write to it.
    CUnicodeString UserPath(const char16_t* name) const { return FS::Merge(m_userRoot, name); }

    // Opens without temporary subfolders, so the last argument, their parent folder, is empty.
    CPtr<CUndoableImageDocumentImpl> Opened(const CPtr<Image::IImageDocument>& document)
    {
        const CPtr<CUndoableImageDocumentImpl> undoable(new CUndoableImageDocumentImpl());
        undoable->Open(document, {16, 16}, false, u"");
        return undoable;
    }

    // Work done since the test began. Tests compare them with exact numbers, so a build or copy
    // too many shows as well as one too few.
    int Builds = 0, Copies = 0;
    static inline int* t_builds = nullptr;
    static inline int* t_copies = nullptr;
    CUnicodeString m_root, m_userRoot;
};

// Detaches the receiver and drops its events at the end of a test: events hold their owner.
struct CDetachAtEnd {
    CPtr<CUndoableImageDocumentImpl> Owner;
    CPtr<CReceiver> Receiver;
    // Runs at the end of the scope, also after a failed ASSERT has left the test early. It must be
    // declared after the owner and receiver it is given.
    ~CDetachAtEnd()
    {
        // An exception leaving a destructor would end the whole test program, so it is reported as
        // a failure of this test.
        try {
            // The test may have detached already, and then there is nothing to do.
            if (Owner->GetAttachedObject() != nullptr) {
                Owner->SetAttachedObject(nullptr);
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "detaching: " << error.what();
        }
        // Both the stacks and Received refer to the events, so all three have to be emptied before
        // the owner's last reference can go.
        Receiver->Undo.clear();
        Receiver->Redo.clear();
        Receiver->Received.clear();
    }
};

// Attaches a new receiver and returns it. From here on a change makes an event, and detaching may
// build a document, which tests that count builds must allow for.
CPtr<CReceiver> Attach(const CPtr<CUndoableImageDocumentImpl>& owner)
{
    const CPtr<CReceiver> receiver(new CReceiver());
    owner->SetAttachedObject(CPtr<IUndoEventReceiver>(receiver));
    return receiver;
}

// --- Listeners and skew angles -------------------------------------------------------------------

TEST(NotifySource, ListenersAreCalledByPriorityThenInTheOrderAdvised)
{
    Image::CNotifySourceImpl<Image::IUndoableImageDocumentNotification> source;
    std::vector<std::string> calls;
    CLog first(&calls, "first5"), nine(&calls, "nine"), second(&calls, "second5");
    // Advise returns the position taken. The higher priority goes first, so "nine" also gets 0 and
    // pushes "first5" to 1; "second5" has an equal priority and goes behind it, to 2.
    EXPECT_EQ(source.Advise(&first, 5), 0);
    EXPECT_EQ(source.Advise(&nine, 9), 0);
    EXPECT_EQ(source.Advise(&second, 5), 2);
    // A listener already in the list is refused even with another priority, and so is null.
    EXPECT_TRUE(RaisesInternalError([&] { source.Advise(&nine, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { source.Advise(nullptr, 1); }));

    const CPtr<CUndoableImageDocumentImpl> undoable(new CUndoableImageDocumentImpl());
    // Through the undoable document's own list: one change announces in order.
    CLog a(&calls, "first5"), b(&calls, "nine"), c(&calls, "second5");
    undoable->Advise(&a, 5);
    undoable->Advise(&b, 9);
    undoable->Advise(&c, 5);
    // Unadvise returns the position the listener had, or -1 if it is not in the list. Once
    // removed, the listener may be advised again and is back at position 0.
    EXPECT_EQ(undoable->Unadvise(&b), 0);
    EXPECT_EQ(undoable->Unadvise(&b), -1);
    EXPECT_EQ(undoable->Advise(&b, 9), 0);
    EXPECT_EQ(source.Unadvise(&second), 2);
    EXPECT_EQ(source.Unadvise(&second), -1);
}

// Removing a listener while the list is being walked must not make the walk skip the next one.
TEST(NotifySource, AListenerMayUnadviseItselfDuringItsCall)
{
    struct CLeaver final : Image::IUndoableImageDocumentNotification {
        // A plain pointer is enough, since the test holds the document for as long as the listener
        // is used.
        CUndoableImageDocumentImpl* Source = nullptr;
        int Calls = 0;
        void OnBeforeChange(Image::IUndoableImageDocument*) override {}
        void OnAfterChange(Image::IUndoableImageDocument*) override {}
        void OnBeforeModification(Image::IUndoableImageDocument*, Image::IImageModification*) override {}
        void OnAfterModification(Image::IUndoableImageDocument*, Image::IImageModification*) override {}
        void OnBeforeTransform(Image::IUndoableImageDocument*, int32_t) override
        {
            ++Calls;
            // Drops itself from the list in the middle of the announcement.
            Source->Unadvise(this);
        }
        void OnAfterTransform(Image::IUndoableImageDocument*, int32_t) override { ++Calls; }
        void OnBeforeResolutionChange(Image::IUndoableImageDocument*, int32_t) override {}
        void OnAfterResolutionChange(Image::IUndoableImageDocument*, int32_t) override {}
    };
    LoadModules();
    const CPtr<Image::IImageDocument> document = [] {
        // In the virtual root, which goes with the process.
        CUnicodeString name(u"leaver-");
        name += Vtrl::CreateGuidText();
        const CUnicodeString folder = FS::Merge(FS::GetVirtualRootDir(), name);
        WriteFolder(folder, Content(RandomColor(6, 4, 1), nullptr));
        const CPtr<Image::CImageDocumentImpl> opened(new Image::CImageDocumentImpl());
        EXPECT_TRUE(opened->Open(folder, false));
        return CPtr<Image::IImageDocument>(opened);
    }();
    const CPtr<CUndoableImageDocumentImpl> undoable(new CUndoableImageDocumentImpl());
    undoable->Open(document, {4, 4}, false, u"");
    std::vector<std::string> calls;
    CLeaver leaver;
    leaver.Source = undoable.Get();
    CLog after(&calls);
    // The higher priority puts the leaver in front, so its removal shifts the listener that is due
    // next. With the order reversed the test would not reach this case.
    undoable->Advise(&leaver, 2);
    undoable->Advise(&after, 1);
    undoable->TransformImage(Image::UTC_Mirror0);
    // One call, the one before the transform. By the time of the after call the leaver is out of
    // the list, while the other listener has heard both.
    EXPECT_EQ(leaver.Calls, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"before-transform 3", "after-transform 3"}));
    // The log is destroyed before the document that points to it, so it has to leave the list
    // here.
    undoable->Unadvise(&after);
}

// Quarter turns exchange the request bits 0 and 1, 2 and 3, 4 and 5, and leave the angles alone.
// Mirrors negate the angles and leave the bits alone, and a half turn changes neither.
TEST(UndoableSkewAngles, TransformsMoveTheAnglesAndTheRequestBits)
{
    const auto third = Vtrl::rational(1, 3);
    const auto half = Vtrl::rational(1, 2);
    // Bits from 6 up stay where they are. 0x15 is 010101 and becomes 101010, which is 0x2A. 0x09
    // has bits 0 and 3, which move to 1 and 2 and give 0x06. 0x03 has both bits of a pair and so
    // stays the same.
    struct Case {
        int32_t code, attributes;
        int32_t expectedAttributes;
        bool negated;
    } cases[] = {
        {Image::UTC_Rotate90, 0x15, 0x2A, false},
        {Image::UTC_RotateMinus90, 0x15, 0x2A, false},
        {Image::UTC_Rotate90, 0x2A, 0x15, false},
        {Image::UTC_Rotate90, 0x140 | 0x03, 0x140 | 0x03, false},
        {Image::UTC_Rotate90, 0x100 | 0x09, 0x100 | 0x06, false},
        {Image::UTC_Rotate180, 0x15, 0x15, false},
        {Image::UTC_Mirror0, 0x15, 0x15, true},
        {Image::UTC_Mirror1, 0x2A, 0x2A, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CPtr<Image::CSkewAngles> angles = Skew(c.attributes, {third, half}, half);
        const CPtr<Image::ISkewAngles> out = Image::TransformSkewAngles(*angles, c.code);
        EXPECT_EQ(out->GetAttributes(), c.expectedAttributes);
        // Applied to the main angle and to the listed ones, since a mirror has to turn the sign of
        // both.
        const Vtrl::rational sign = c.negated ? -1 : 1;
        EXPECT_EQ(SkewNumbers(out), SkewNumbers(Skew(c.expectedAttributes, {third * sign, half * sign}, half * sign)));
    }
    const CPtr<Image::CSkewAngles> one = Skew(0x10, {third}, third);
    EXPECT_EQ(SkewNumbers(Image::TransformSkewAngles(*one, Image::UTC_Mirror0)),
              SkewNumbers(Skew(0x10, {-third}, -third)));
    // The transform codes run from 0 to 4; the numbers next to that range on both sides are
    // refused.
    EXPECT_TRUE(RaisesInternalError([&] { Image::TransformSkewAngles(*one, 5); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::TransformSkewAngles(*one, -1); }));
}

// Gray is the answer unless a colour with unequal channels is found. One such colour in a paint
// item, in either replace list or as the default paint decides for RGB.
TEST(UndoableModificationColor, GrayOnlyWhenEveryPaintedColourIsGray)
{
    // Takes the channels in the order blue, green, red.
    const auto color = [](uint8_t b, uint8_t g, uint8_t r) {
        Image::CColorDescription c;
        c.Blue = b;
        c.Green = g;
        c.Red = r;
        return c;
    };
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({0, 0, 2, 2});
    struct Case {
        const char* name;
        std::function<void(Image::IImageModification&)> fill;
        Image::TImageColorType expected;
    } cases[] = {
        {"nothing", [](Image::IImageModification&) {}, Image::ICT_Gray},
        {"gray paint", [&](Image::IImageModification& m) { m.GetPaintRegions()->Add(region.Get(), color(7, 7, 7)); },
         Image::ICT_Gray},
        {"coloured paint",
         [&](Image::IImageModification& m) {
             // The gray item comes first, so the search must go on past it. The next colour
             // differs in green alone, and that is enough.
             m.GetPaintRegions()->Add(region.Get(), color(7, 7, 7));
             m.GetPaintRegions()->Add(region.Get(), color(7, 8, 7));
         },
         Image::ICT_RGB},
        {"coloured default", [&](Image::IImageModification& m) { m.SetDefaultPaintColor(color(0, 0, 9)); },
         Image::ICT_RGB},
        {"coloured replace 0",
         [&](Image::IImageModification& m) { m.GetReplaceRegions0()->Add(region.Get(), color(1, 2, 3), 0); },
         Image::ICT_RGB},
        {"coloured replace 1",
         [&](Image::IImageModification& m) { m.GetReplaceRegions1()->Add(region.Get(), color(3, 2, 1), 0); },
         Image::ICT_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPtr<Image::IImageModification> m =
            Vtrl::CreateObject<Image::IImageModification>(u"Image.ImageModification");
        c.fill(*m);
        // An edit without a single colour gives gray as well, the smaller of the two kinds.
        EXPECT_EQ(Image::GetModificationColorType(*m), c.expected);
    }
}

// Hosts create the document by name and then ask the object for its listener interface, so the
// class has to offer both.
TEST(UndoableRegistration, TheClassIsCreatedByName)
{
    // CreateObject finds the class by its registered name, so the modules must be initialised
    // first.
    Vtrl::InitializeModules();
    const CPtr<Image::IUndoableImageDocument> undoable =
        Vtrl::CreateObject<Image::IUndoableImageDocument>(Image::UndoableImageDocumentName);
    ASSERT_FALSE(undoable.IsNull());
    EXPECT_NE(dynamic_cast<INotifySource<Image::IUndoableImageDocumentNotification>*>(undoable.Get()), nullptr);
    // Closed: only the attachment and the folder calls work.
    EXPECT_TRUE(undoable->GetFolderName().IsEmpty());
    undoable->SetUseTemporarySubfolders(true);
    EXPECT_EQ(undoable->GetAttachedObject(), nullptr);
    EXPECT_TRUE(RaisesInternalError([&] { undoable->IsModified(); }));
    EXPECT_TRUE(RaisesInternalError([&] { undoable->TransformImage(0); }));
    EXPECT_TRUE(RaisesInternalError([&] { undoable->GetDocument(); }));
    // A null document is refused on a closed object too, and so cannot open it.
    EXPECT_TRUE(RaisesInternalError([&] { undoable->Open(nullptr, {1, 1}, false, u""); }));
}

// An edit saved by a process that opened an existing document: the build of the edited page asks
// for no skew search (its mode's skew flags are 0), so pages turned by 2 degrees are stored as
// they are, in their own sizes.
TEST(UndoableDocumentSave, AnEditIsSavedInAFreshProcessWithoutTheSkewSearch)
{
    LoadModules();
    CUnicodeString name(u"undoable-save-");
    name += Vtrl::CreateGuidText();
    // The temporary directory and not the virtual root: the virtual root goes with its process,
    // and the parent has to read here what the child saved.
    const CUnicodeString root = FS::Merge(Vtrl::TempFile::GetTemporaryDir(), name);
    // Makes a page of text lines turned by 2 degrees, a page on which a skew search would find
    // something to straighten.
    const auto turned = [](int32_t width, int32_t height) {
        TestSupport::CTextLinePageSpec spec;
        spec.Width = width;
        spec.Height = height;
        spec.ResolutionDpi = 100;
        spec.AngleDegrees = 2;
        return TestSupport::TextLinePage(*Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices"), spec);
    };
    const CPtr<Image::IImage> page = turned(500, 400);
    const CPtr<Image::IImage> replacement = turned(450, 380);
    // The size is what the saved page must have. The turn of the 500 x 400 page gives 400 x 500,
    // and the replacement keeps its own 450 x 380.
    struct CCase {
        const char* name;
        std::function<void(Image::IUndoableImageDocument&)> edit;
        Vtrl::CSize size;
    } cases[] = {
        {"transform", [](Image::IUndoableImageDocument& u) { u.TransformImage(Image::UTC_Rotate90); }, {400, 500}},
        {"replace", [&](Image::IUndoableImageDocument& u) { u.ReplaceImage(replacement, nullptr); }, {450, 380}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CUnicodeString folder = FS::Merge(root, CUnicodeString::FromUtf8(c.name));
        WriteFolder(folder, Content(page, nullptr));
        // The edit and the save run in the child, and the parent judges by the exit status and the
        // files alone.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit, so it does not go on to run the remaining tests or the
        // parent's exit handlers a second time.
        if (child == 0) {
            int code = 0;
            // An exception must not climb out into the test framework's copy in the child, so it
            // is printed and becomes exit code 1.
            try {
                const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
                // If the folder does not open, the child ends with code 0 and an unchanged page,
                // and the size check in the parent then fails.
                if (document->Open(folder, false)) {
                    const CPtr<Image::IUndoableImageDocument> undoable =
                        Vtrl::CreateObject<Image::IUndoableImageDocument>(Image::UndoableImageDocumentName);
                    undoable->Open(CPtr<Image::IImageDocument>(document), {16, 16}, false, u"");
                    c.edit(*undoable);
                    undoable->Save();
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                code = 1;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so both parts of the condition are needed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // A new object reads the folder from disk; the parent's memory knows nothing of the
        // child's edit.
        const CPtr<Image::CImageDocumentImpl> saved(new Image::CImageDocumentImpl());
        ASSERT_TRUE(saved->Open(folder, false));
        EXPECT_EQ(saved->GetImageSize(Image::DCS_Page), c.size);
    }
    FS::DelTree(root);
}

// --- State and materialisation -------------------------------------------------------------------

TEST_F(UndoableDocument, OpenHoldsTheDocumentAndReplacingTheImageModifiesIt)
{
    const CPtr<Image::IImageDocument> document = Document(Path(u"doc"), RandomColor(12, 8, 1));
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(document);
    // An object that is open cannot be opened again.
    EXPECT_TRUE(RaisesInternalError([&] { undoable->Open(document, {16, 16}, false, u""); }));
    EXPECT_EQ(undoable->GetFolderName(), Path(u"doc"));
    EXPECT_FALSE(undoable->IsModified());
    // GetCurrentDocument returns what is held and may be null. GetDocument builds a document if an
    // image is held, so here, with a document held, both give the same object.
    EXPECT_EQ(undoable->GetCurrentDocument(), document);
    EXPECT_EQ(undoable->GetDocument(), document);

    const CPtr<Image::IImage> gray = RandomGray(10, 6, 2);
    undoable->ReplaceImage(gray, nullptr);
    EXPECT_TRUE(undoable->IsModified());
    // After a replacement the image is held alone, and no document exists until one is asked for.
    EXPECT_TRUE(undoable->GetCurrentDocument().IsNull());
    // The held image is itself gray, so it is returned as it is and no document is built for it.
    EXPECT_EQ(undoable->GetGrayImage(), gray);
    // Without a converter a replaced image begins a new chain of its own size; the 12 x 8 page is
    // no longer part of it.
    EXPECT_EQ(undoable->GetChain()->GetTargetSize(), Vtrl::CSize(10, 6));
    EXPECT_EQ(Builds, 0);

    // A converter that does not continue the chain is refused before anything changes.
    std::vector<std::string> calls;
    CLog log(&calls);
    undoable->Advise(&log, 0);
    // The chain ends at 10 x 6, but this converter starts from 4 x 4.
    EXPECT_TRUE(RaisesInternalError([&] {
        undoable->ReplaceImage(RandomGray(4, 4, 3), new Image::CIdenticalCoordinatesConverter({4, 4}));
    }));
    // This one starts from the right size, 10 x 6, but also ends there, while the new image is 4 x
    // 4. Both ends have to fit.
    EXPECT_TRUE(RaisesInternalError([&] {
        undoable->ReplaceImage(RandomGray(4, 4, 3), new Image::CIdenticalCoordinatesConverter({10, 6}));
    }));
    // A page has one resolution, so an image with 300 one way and 200 the other is refused.
    EXPECT_TRUE(RaisesInternalError([&] {
        const CPtr<Image::CImageWithModifiedInfo> odd(new Image::CImageWithModifiedInfo(RandomGray(4, 4, 3)));
        odd->SetResolutions(300, 200);
        undoable->ReplaceImage(CPtr<Image::IImage>(odd), nullptr);
    }));
    // No listener was called and the gray image is still held, so the checks come before the first
    // announcement.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(undoable->GetHeldImage(), gray);
    undoable->Unadvise(&log);

    // The same folder under another spelling is no modification.
    undoable->ReplaceDocument(Document(Path(u"doc2"), RandomColor(12, 8, 1)));
    EXPECT_TRUE(undoable->IsModified());
    // Adds "/./" to the same path, so comparing the folder names as text would call it another
    // folder.
    CUnicodeString spelled = Path(u"doc");
    spelled += u"/./";
    undoable->ReplaceDocument(Document(spelled, RandomColor(12, 8, 4)));
    EXPECT_FALSE(undoable->IsModified());
    // And so is the folder through a link.
    std::filesystem::create_directory_symlink(Path(u"doc").ToUtf8(), Path(u"link").ToUtf8());
    const CPtr<Image::CImageDocumentImpl> linked(new Image::CImageDocumentImpl());
    // Opened through the link, so the document carries the link's path and only resolving it shows
    // that the folder is the same.
    ASSERT_TRUE(linked->Open(Path(u"link"), false));
    undoable->ReplaceDocument(CPtr<Image::IImageDocument>(linked));
    EXPECT_FALSE(undoable->IsModified());
}

// Edits work on the held image and its chain. A document is built when something is asked for that
// the held image cannot give.
TEST_F(UndoableDocument, DocumentsAreBuiltOnlyWhereAskedFor)
{
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(12, 8, 1)));
    const CPtr<Image::IImage> bw = StripedBW(12, 8);
    undoable->ReplaceImage(bw, nullptr);
    undoable->TransformImage(Image::UTC_Rotate90);
    undoable->TransformImage(Image::UTC_Mirror0);
    undoable->SetResolution(150);
    EXPECT_EQ(Builds, 0);
    // Kept so the content can be compared after the build, when the object no longer holds this
    // image.
    const CPtr<Image::IImage> held = undoable->GetHeldImage();
    EXPECT_EQ(held->GetImageInfo()->GetHorizontalResolution(), 150);
    // The black-and-white page asked of a black-and-white image is that image.
    EXPECT_EQ(undoable->GetBWImage(), held);
    EXPECT_EQ(Builds, 0);
    // The gray page is not: a document is built, from the held image with the chain.
    const CPtr<Image::IImage> gray = undoable->GetGrayImage();
    EXPECT_EQ(Builds, 1);
    ASSERT_FALSE(undoable->GetCurrentDocument().IsNull());
    // The built document takes the place of the image; one of the two is held, not both.
    EXPECT_TRUE(undoable->GetHeldImage().IsNull());
    EXPECT_EQ(Dense(undoable->GetBWImage()), Dense(held));
    EXPECT_EQ(undoable->GetDocument()->GetResolution(), 150);
    // The chain survives the build: system 0 is still the 12 x 8 page.
    EXPECT_EQ(undoable->GetChain()->GetSourceSize(), Vtrl::CSize(12, 8));
    // The quarter turn exchanged 12 x 8 for 8 x 12, and the mirror after it keeps the size.
    EXPECT_EQ(undoable->GetChain()->GetTargetSize(), Vtrl::CSize(8, 12));
    // The document built for the gray page is used again, so the count stays at 1.
    undoable->GetDocument();
    EXPECT_EQ(Builds, 1);

    // With use-temporary-subfolders the document goes into "<GUID>.tmp" of the given folder.
    const CPtr<CUndoableImageDocumentImpl> second(new CUndoableImageDocumentImpl());
    second->Open(Document(Path(u"doc3"), RandomColor(12, 8, 1)), {16, 16}, true, Path(u"temp"));
    // The parent folder is made after Open and before the first request for a document, which is
    // when the subfolder is needed.
    FS::MakeDir(Path(u"temp"), true);
    second->ReplaceImage(RandomColor(6, 6, 9), nullptr);
    const CUnicodeString folder = second->GetDocument()->GetFolder();
    EXPECT_TRUE(folder.StartsWith(Path(u"temp")));
    EXPECT_TRUE(folder.EndsWith(u".tmp"));
    // One build by the first object and one by this one; the counter belongs to the whole test.
    EXPECT_EQ(Builds, 2);
}

// A black-and-white page cannot hold a painted shade, so the edit raises it to gray, or to RGB if
// a paint colour has unequal channels. This needs no document.
TEST_F(UndoableDocument, PaintOnABlackAndWhitePageTakesTheKindItsColoursNeed)
{
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({2, 2, 6, 5});
    for (const bool coloured : {false, true}) {
        SCOPED_TRACE(coloured);
        const CPtr<CUndoableImageDocumentImpl> undoable =
            Opened(Document(Path(coloured ? u"c" : u"g"), StripedBW(12, 8)));
        const CPtr<Image::IImageModification> edit =
            Vtrl::CreateObject<Image::IImageModification>(u"Image.ImageModification");
        Image::CColorDescription paint;
        paint.Blue = 40;
        // Green alone makes the difference: 40, 40, 40 is gray, while 40, 90, 40 needs colour.
        paint.Green = coloured ? 90 : 40;
        paint.Red = 40;
        edit->GetPaintRegions()->Add(region.Get(), paint);
        undoable->ApplyModification(edit);
        ASSERT_FALSE(undoable->GetHeldImage().IsNull());
        EXPECT_EQ(undoable->GetHeldImage()->GetColorType(), coloured ? Image::ICT_RGB : Image::ICT_Gray);
        // Still 0 in the second round, as the counter runs on through both.
        EXPECT_EQ(Builds, 0);
    }
}

// A white colour page with dark specks of one pixel at the given points.
CPtr<Image::IImage> SpeckledColor(int32_t width, int32_t height, const std::vector<Vtrl::CPoint>& specks)
{
    const CPtr<Image::IImage> image(new Image::CMappedRGBImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = {250, 250, 250};
        }
        for (const Vtrl::CPoint& p : specks) {
            // Specks are painted after the row is filled, or the white would cover them again.
            if (p.y == y) {
                line[p.x] = {10, 10, 10};
            }
        }
        writer->UnlockLine(y);
    }
    return image;
}

// The specks are found on the black-and-white page, so an image held alone first needs a document.
// The edit then changes both the black-and-white page and the colour page.
TEST_F(UndoableDocument, GarbageIsCleanedFromTheBlackAndWhitePageAndFilledInThePage)
{
    const std::vector<Vtrl::CPoint> specks = {{4, 3}, {15, 9}};
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(20, 14, 1)));
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    undoable->ReplaceImage(SpeckledColor(20, 14, specks), nullptr);
    const CPtr<Image::IImage> held = undoable->GetHeldImage();
    const CPtr<Image::IImageModification> edit =
        Vtrl::CreateObject<Image::IImageModification>(u"Image.ImageModification");
    const CPtr<Image::IRegion> everything = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // Covers the whole page, so both specks lie inside the region.
    everything->SetRect({0, 0, 20, 14});
    edit->GetRegionsWithGarbage()->Add(everything.Get(), 3, 0);
    undoable->ApplyModification(edit);

    // One build (of the held image, for its black-and-white page), then a copy with the new pages.
    EXPECT_EQ(Builds, 1);
    EXPECT_EQ(Copies, 1);
    ASSERT_FALSE(undoable->GetCurrentDocument().IsNull());
    const CDense bw = Dense(undoable->GetBWImage());
    // Dense gives 1 for black, so no black pixel may be left.
    EXPECT_EQ(std::count(bw.Values.begin(), bw.Values.end(), 1u), 0);
    const CDense page = Dense(undoable->GetColorImage());
    for (const Vtrl::CPoint& p : specks) {
        // Checks the lowest of the three packed bytes. A speck had 10 there and its surroundings
        // 250, so a value above 128 means that it was filled in.
        EXPECT_GT(page.At(p.x, p.y) & 0xFF, 128u) << p.x << "," << p.y;
    }
    // A pixel away from the specks keeps its exact colour, 250 in each channel.
    EXPECT_EQ(page.At(0, 0), 0xFAFAFAu);
    // The event holds the speckled image: undo brings it back.
    receiver->DoUndo();
    // The same object and not an equal image: the event took the held image from before the build
    // that the edit needed.
    EXPECT_EQ(undoable->GetHeldImage(), held);
}

// Replace items need the black-and-white page, so the build happens although the page is already
// in colour. The result is an image held alone again, not a document.
TEST_F(UndoableDocument, ReplacePaintItemsAskForTheBlackAndWhitePage)
{
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(12, 8, 1)));
    undoable->ReplaceImage(RandomColor(12, 8, 5), nullptr);
    const CPtr<Image::IImageModification> edit =
        Vtrl::CreateObject<Image::IImageModification>(u"Image.ImageModification");
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({1, 1, 5, 5});
    Image::CColorDescription red;
    red.Blue = red.Green = 0;
    edit->GetReplaceRegions0()->Add(region.Get(), red, 0);
    undoable->ApplyModification(edit);
    EXPECT_EQ(Builds, 1);
    ASSERT_FALSE(undoable->GetHeldImage().IsNull());
    EXPECT_EQ(undoable->GetHeldImage()->GetColorType(), Image::ICT_RGB);
}

// With a converter that fits both ends, the new image joins the chain and does not begin a new
// one, so points of the first page can still be followed.
TEST_F(UndoableDocument, AGivenConverterContinuesTheChain)
{
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(12, 8, 1)));
    undoable->TransformImage(Image::UTC_Rotate90);
    undoable->ReplaceImage(RandomColor(8, 12, 2), new Image::CIdenticalCoordinatesConverter({8, 12}));
    Vtrl::CPoint p(3, 2);
    undoable->GetChain()->ConvertPoint(p, false);
    // On the 12 x 8 page the quarter turn takes (3, 2) to (8 - 1 - 2, 3) = (5, 3), and the
    // identity after it changes nothing.
    EXPECT_EQ(p, Vtrl::CPoint(5, 3));
    // The source is still the first page, unlike after a replacement without a converter.
    EXPECT_EQ(undoable->GetChain()->GetSourceSize(), Vtrl::CSize(12, 8));
}

// Detaching builds a document if an image is held. A closed object holds none, so the receiver is
// told and no work is done.
TEST_F(UndoableDocument, DetachingBeforeOpenOnlyDetaches)
{
    const CPtr<CUndoableImageDocumentImpl> undoable(new CUndoableImageDocumentImpl());
    const CPtr<CReceiver> receiver = Attach(undoable);
    undoable->SetAttachedObject(nullptr);
    EXPECT_EQ(receiver->Detached, 1);
    // With nothing attached the call does nothing, and the old receiver is not told a second time.
    undoable->SetAttachedObject(nullptr);
    EXPECT_EQ(receiver->Detached, 1);
    EXPECT_EQ(Builds, 0);
}

// Follows one object through a row of edits and requests and fixes the moment of the single build.
TEST_F(UndoableDocument, TheDocumentBuildRunsOnlyWhenADocumentIsAskedFor)
{
    const int& builds = Builds;
    // The build searches no skew (the mode's skew flags are 0).
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(24, 16, 1)));
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    undoable->ReplaceImage(RandomColor(24, 16, 2), nullptr);
    undoable->TransformImage(Image::UTC_Rotate90);
    undoable->SetResolution(200);
    undoable->TransformImage(Image::UTC_Mirror1);
    EXPECT_EQ(builds, 0);
    // The held image is in colour, so it answers this request itself.
    EXPECT_EQ(undoable->GetColorImage(), undoable->GetHeldImage());
    EXPECT_EQ(builds, 0);

    // A point taken through the chain before the build, to be compared with the built document's
    // own converter after it.
    Vtrl::CPoint before(5, 3);
    undoable->GetChain()->ConvertPoint(before, false);
    const CPtr<Image::IImageDocument> document = undoable->GetDocument();
    EXPECT_EQ(builds, 1);
    // The quarter turn of the 24 x 16 page gives 16 x 24, and the top-bottom mirror keeps that.
    EXPECT_EQ(document->GetImageSize(Image::DCS_Page), Vtrl::CSize(16, 24));
    EXPECT_EQ(document->GetResolution(), 200);
    // The document's own converter from the host's image is the chain the edits made.
    Vtrl::CPoint after(5, 3);
    document->GetCoordinatesConverter(Image::DCS_Host, Image::DCS_Page)->ConvertPoint(after, false);
    EXPECT_EQ(after, before);
    // The document just built supplies the other kinds of page, and detaching with a document held
    // has nothing to build.
    undoable->GetBWImage();
    undoable->GetGrayImage();
    undoable->SetAttachedObject(nullptr);
    EXPECT_EQ(builds, 1);

    // Held skew angles go into the built document as they are, without a search.
    const CPtr<CUndoableImageDocumentImpl> skewed = Opened(
        Document(Path(u"skewed"), RandomColor(24, 16, 3), Skew(0x15, {Vtrl::rational(1, 2)}, Vtrl::rational(1, 2))));
    // The turn changes the bits from 0x15 to 0x2A and leaves the angle at 1/2. The built document
    // has to carry exactly that.
    skewed->TransformImage(Image::UTC_Rotate90);
    EXPECT_EQ(SkewNumbers(skewed->GetDocument()->GetSkewAngles()),
              SkewNumbers(Skew(0x2A, {Vtrl::rational(1, 2)}, Vtrl::rational(1, 2))));
    // One build for the first object and one for this one.
    EXPECT_EQ(builds, 2);
}

// --- Events --------------------------------------------------------------------------------------

TEST_F(UndoableDocument, EveryChangeHandsTheOldStateToTheReceiverAfterTheBeforeCall)
{
    const CPtr<Image::IImageDocument> document =
        Document(Path(u"doc"), RandomColor(12, 8, 1), Skew(0x15, {Vtrl::rational(1, 4)}, Vtrl::rational(1, 4)));
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(document);
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    std::vector<std::string> calls;
    CLog log(&calls);
    undoable->Advise(&log, 0);

    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({1, 1, 3, 3});
    const CPtr<Image::IImageModification> edit =
        Vtrl::CreateObject<Image::IImageModification>(u"Image.ImageModification");
    edit->GetPaintRegions()->Add(region.Get(), Image::CColorDescription{});
    // A change, the calls it must announce and the kind of its event: 0 for a replaced image or
    // document, 1 for a modification, 2 for a transform, 3 for a resolution.
    struct Step {
        std::function<void()> change;
        std::vector<std::string> calls;
        int32_t kind;
    } steps[] = {
        {[&] { undoable->TransformImage(Image::UTC_Rotate90); }, {"before-transform 0", "after-transform 0"}, 2},
        {[&] { undoable->SetResolution(200); }, {"before-resolution 200", "after-resolution 200"}, 3},
        {[&] { undoable->ApplyModification(edit); }, {"before-modification", "after-modification"}, 1},
        {[&] { undoable->ReplaceImage(RandomGray(5, 5, 3), nullptr); }, {"before-change", "after-change"}, 0},
        {[&] { undoable->ReplaceDocument(document); }, {"before-change", "after-change"}, 0},
    };
    // The steps run on from one another, so the first starts from a document and the later ones
    // from the image the step before left.
    for (const Step& step : steps) {
        calls.clear();
        const size_t before = receiver->Received.size();
        // The state before the change. The event must hold these same objects, not copies of them.
        const CPtr<Image::IImage> image = undoable->GetHeldImage();
        const CPtr<Image::IImageDocument> held = undoable->GetCurrentDocument();
        step.change();
        EXPECT_EQ(calls, step.calls);
        // Exactly one event for a change; the index used next depends on it.
        ASSERT_EQ(receiver->Received.size(), before + 1);
        const auto* event = dynamic_cast<Image::CImageDocumentUndoRedoEvent*>(receiver->Received.back().Get());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetKind(), step.kind);
        EXPECT_EQ(event->GetImage(), image);
        EXPECT_EQ(event->GetDocument(), held);
        // The event has a chain object of its own. If it shared the owner's, the next edit would
        // alter the state to be restored.
        EXPECT_NE(event->GetChain(), undoable->GetChain());
        EXPECT_FALSE(event->IsEmpty());
    }
    // The rotation turned the document's skew request bits.
    undoable->ReplaceDocument(document);
    // Replacing the document brings back its bits, 0x15. The turn the other way exchanges the
    // pairs just the same and gives 0x2A.
    undoable->TransformImage(Image::UTC_RotateMinus90);
    EXPECT_EQ(undoable->GetHeldSkewAngles()->GetAttributes(), 0x2A);
    // The document lies in the virtual root, so the events could hold it without a copy.
    EXPECT_EQ(Copies, 0);
    EXPECT_EQ(Builds, 0);
    // The log is declared after the object that detaches at the end and is destroyed before it, so
    // it must leave the list first.
    undoable->Unadvise(&log);
}

// A refused call must leave no trace: no announcement, no event and the same document held.
TEST_F(UndoableDocument, RefusedChangesAreRefusedBeforeAnyoneHearsOfThem)
{
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(12, 8, 1)));
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    std::vector<std::string> calls;
    CLog log(&calls);
    undoable->Advise(&log, 0);
    const CPtr<Image::IImageDocument> document = undoable->GetCurrentDocument();
    // The resolution 300 is refused because the page already has it. A second receiver is refused
    // while one is attached, and Save because the opened folder lies in the virtual root.
    const std::function<void()> refused[] = {
        [&] { undoable->TransformImage(5); },
        [&] { undoable->TransformImage(-1); },
        [&] { undoable->SetResolution(0); },
        [&] { undoable->SetResolution(300); },
        [&] { undoable->ApplyModification(nullptr); },
        [&] { undoable->ReplaceImage(nullptr, nullptr); },
        [&] { undoable->ReplaceDocument(nullptr); },
        [&] { undoable->SetAttachedObject(CPtr<IUndoEventReceiver>(new CReceiver())); },
        [&] { undoable->Save(); },
    };
    for (const auto& call : refused) {
        EXPECT_TRUE(RaisesInternalError(call));
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(receiver->Received.empty());
    EXPECT_EQ(undoable->GetCurrentDocument(), document);
    undoable->Unadvise(&log);
}

// Copying a document exists for the sake of events. With nobody to receive them, transforms, a new
// resolution and a replaced document all go without it.
TEST_F(UndoableDocument, WithoutAReceiverNoEventIsMadeAndNoDocumentCopied)
{
    // A document in a folder the host sees would be copied for an event; without a receiver it
    // is not.
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(UserPath(u"doc"), RandomColor(12, 8, 1)));
    undoable->TransformImage(Image::UTC_Rotate180);
    undoable->SetResolution(100);
    undoable->ReplaceDocument(Document(UserPath(u"other"), RandomColor(12, 8, 2)));
    undoable->TransformImage(Image::UTC_Mirror1);
    EXPECT_EQ(Copies, 0);
    EXPECT_EQ(Builds, 0);
}

// Applying an event must not use it up or tie it to the owner's state. Here it is applied
// directly, not through the receiver's stacks, so the same one can be used again.
TEST_F(UndoableDocument, AnEventAppliedTwiceRestoresTheSameStateAndLaterEditsDoNotReachIt)
{
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(12, 8, 1)));
    // The event will hold this image and not the opened document.
    undoable->ReplaceImage(RandomColor(12, 8, 2), nullptr);
    const CDense original = Dense(undoable->GetCurrentImage());
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    undoable->TransformImage(Image::UTC_Rotate90);
    ASSERT_EQ(receiver->Received.size(), 1u);
    const CPtr<IUndoEvent> event = receiver->Received[0];
    // Follows one point through the current chain, which shows whether the chain was restored
    // along with the pixels.
    const auto points = [&] {
        Vtrl::CPoint p(3, 2);
        undoable->GetChain()->ConvertPoint(p, false);
        return std::pair(p.x, p.y);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        event->Apply();
        EXPECT_EQ(Dense(undoable->GetCurrentImage()), original);
        // The chain is back to the identity, as it was before the turn.
        EXPECT_EQ(points(), std::pair(3, 2));
        EXPECT_EQ(undoable->GetChain()->GetTargetSize(), Vtrl::CSize(12, 8));
        // An edit after the restore appends to the owner's chain, not to the event's.
        undoable->TransformImage(Image::UTC_Mirror0);
        // On a page 12 wide the mirror takes x = 3 to 12 - 1 - 3 = 8. If the event shared its
        // chain with the owner, the second round would begin with this mirror already in it.
        EXPECT_EQ(points(), std::pair(8, 2));
    }
    // Applying with no receiver restores and makes no event.
    undoable->SetAttachedObject(nullptr);
    // Taken after detaching, so a change in the count could come only from the Apply below.
    const size_t made = receiver->Received.size();
    event->Apply();
    EXPECT_EQ(Dense(undoable->GetCurrentImage()), original);
    EXPECT_EQ(receiver->Received.size(), made);
}

// Goes back, forward and back again, and compares the objects themselves as well as their content:
// undo and redo hand over the old image or document and do not compute it again.
TEST_F(UndoableDocument, UndoRedoUndoGivesTheStatesInTurn)
{
    const CPtr<CUndoableImageDocumentImpl> undoable =
        Opened(Document(Path(u"doc"), RandomColor(12, 8, 1), Skew(0x05, {Vtrl::rational(1, 3)}, Vtrl::rational(1, 3))));
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    const CPtr<Image::IImageDocument> document = undoable->GetCurrentDocument();
    const CDense before = Dense(undoable->GetCurrentImage());
    undoable->TransformImage(Image::UTC_Mirror0);
    const CDense after = Dense(undoable->GetCurrentImage());
    // The mirror keeps the bits 0x05 and turns the angle 1/3 into -1/3.
    const std::vector<int64_t> mirroredSkew = SkewNumbers(undoable->GetHeldSkewAngles());
    EXPECT_EQ(mirroredSkew, SkewNumbers(Skew(0x05, {Vtrl::rational(-1, 3)}, Vtrl::rational(-1, 3))));
    const CPtr<Image::IImage> mirrored = undoable->GetHeldImage();

    receiver->DoUndo();
    EXPECT_EQ(undoable->GetCurrentDocument(), document);
    EXPECT_EQ(Dense(undoable->GetCurrentImage()), before);
    // ASSERT, because the element is read on the next lines.
    ASSERT_EQ(receiver->Redo.size(), 1u);
    // The redo event holds exactly what the undo replaced.
    const auto* redo = dynamic_cast<Image::CImageDocumentUndoRedoEvent*>(receiver->Redo[0].Get());
    EXPECT_EQ(redo->GetImage(), mirrored);
    EXPECT_EQ(SkewNumbers(redo->GetSkewAngles()), mirroredSkew);

    receiver->DoRedo();
    EXPECT_EQ(undoable->GetHeldImage(), mirrored);
    EXPECT_EQ(Dense(undoable->GetCurrentImage()), after);
    EXPECT_EQ(SkewNumbers(undoable->GetHeldSkewAngles()), mirroredSkew);

    receiver->DoUndo();
    EXPECT_EQ(undoable->GetCurrentDocument(), document);
    EXPECT_EQ(Dense(undoable->GetCurrentImage()), before);
    // The first undo event was used up, and the redo's event was consumed by the second undo, so
    // one event is left, on the redo stack.
    EXPECT_EQ(receiver->Undo.size(), 0u);
    EXPECT_EQ(receiver->Redo.size(), 1u);
}

// An event refers to its owner, so the owner lives on while a receiver keeps events. A host has to
// drop them to let the document go.
TEST_F(UndoableDocument, EventsKeepTheirOwnerAliveAndDetachingBuildsTheDocument)
{
    CPtr<CUndoableImageDocumentImpl> undoable = Opened(Document(Path(u"doc"), RandomColor(12, 8, 1)));
    const CPtr<CReceiver> receiver = Attach(undoable);
    undoable->ReplaceImage(RandomGray(6, 4, 2), nullptr);
    undoable->TransformImage(Image::UTC_Rotate180);
    const int32_t references = undoable->GetRefCount();
    // One reference held by the test and one by each of the two events.
    EXPECT_EQ(references, 3);
    EXPECT_EQ(Builds, 0);
    undoable->SetAttachedObject(nullptr);
    EXPECT_EQ(receiver->Detached, 1);
    // An image was held, so detaching builds a document from it, and the owner is left with a
    // complete document.
    EXPECT_EQ(Builds, 1);
    EXPECT_FALSE(undoable->GetCurrentDocument().IsNull());
    EXPECT_EQ(undoable->GetAttachedObject(), nullptr);
    // Each event is in both lists, so both have to be cleared before the owner is back to the
    // test's single reference.
    receiver->Undo.clear();
    receiver->Received.clear();
    EXPECT_EQ(undoable->GetRefCount(), 1);
}

// The host may change or overwrite a document in its own folder, so an event must not depend on
// it. The document is copied into a virtual folder first, and the event holds the copy.
TEST_F(UndoableDocument, ADocumentInAUserFolderIsCopiedOutOnceBeforeItsFirstEvent)
{
    const CPtr<Image::IImageDocument> document = Document(UserPath(u"doc"), RandomColor(12, 8, 1));
    const CPtr<CUndoableImageDocumentImpl> undoable = Opened(document);
    const CPtr<CReceiver> receiver = Attach(undoable);
    const CDetachAtEnd end{undoable, receiver};
    undoable->SetResolution(200);
    EXPECT_EQ(Copies, 1);
    ASSERT_EQ(receiver->Received.size(), 1u);
    const auto* event = dynamic_cast<Image::CImageDocumentUndoRedoEvent*>(receiver->Received[0].Get());
    ASSERT_FALSE(event->GetDocument().IsNull());
    // Another object in another folder, but with the same pixels, as the check on the colour page
    // shows.
    EXPECT_NE(event->GetDocument(), document);
    EXPECT_TRUE(FS::IsVirtualObject(event->GetDocument()->GetFolder()));
    EXPECT_EQ(Dense(event->GetDocument()->GetColorImage()), Dense(document->GetColorImage()));
    // The copy lives in the event: undoing brings back a document that is not the user folder's.
    receiver->DoUndo();
    EXPECT_EQ(undoable->GetCurrentDocument(), event->GetDocument());
    // The content is that of the opened document, but its folder is the copy's, and the state
    // counts as modified.
    EXPECT_TRUE(undoable->IsModified());
    undoable->TransformImage(Image::UTC_Rotate180);
    // The restored document already lies in a virtual folder, so the next event can hold it
    // without a second copy.
    EXPECT_EQ(Copies, 1);
}

// Saving writes the edited state into the folder it was opened from, while the host still holds
// its own document object for that folder.
TEST_F(UndoableDocument, SaveWritesIntoTheOpenedFolderWhileTheHostsDocumentLives)
{
    const CUnicodeString folder = UserPath(u"saved");
    const CPtr<Image::IImage> page = RandomColor(12, 8, 3);
    CPtr<Image::IImageDocument> host = Document(folder, page);
    CPtr<CUndoableImageDocumentImpl> undoable = Opened(host);
    // A document opened from the virtual root has no folder of the host's to save to, so Save is
    // refused even with a change to store.
    EXPECT_TRUE(RaisesInternalError([&] {
        const CPtr<CUndoableImageDocumentImpl> virtualFolder = Opened(Document(Path(u"virtual"), page));
        virtualFolder->ReplaceImage(page, nullptr);
        virtualFolder->Save();
    }));
    // Nothing has changed yet, and saving is allowed and copies nothing.
    undoable->Save();
    EXPECT_EQ(Copies, 0);
    const CPtr<CReceiver> receiver = Attach(undoable);
    undoable->TransformImage(Image::UTC_Rotate90);
    undoable->SetResolution(150);
    // Taken before saving, for the comparison with the reopened page at the end.
    const CDense rotated = Dense(undoable->GetCurrentImage());
    EXPECT_TRUE(undoable->IsModified());
    undoable->Save();
    // After the save the current document is the one in the opened folder, so the state no longer
    // counts as modified.
    EXPECT_FALSE(undoable->IsModified());
    EXPECT_EQ(Builds, 1);
    EXPECT_TRUE(Image::IsSameDocumentFolder(undoable->GetCurrentDocument()->GetFolder(), folder));
    // The host lets its document go last: it must not write its old parameters over the saved page.
    undoable->SetAttachedObject(nullptr);
    // The events hold the undoable document, so they must go first, or Release below would not
    // destroy it.
    receiver->Undo.clear();
    receiver->Received.clear();
    undoable.Release();
    // Released last on purpose, and the folder is read afterwards: a late write by the host's old
    // object would show as the old size or resolution.
    host.Release();
    const CPtr<Image::CImageDocumentImpl> reopened(new Image::CImageDocumentImpl());
    ASSERT_TRUE(reopened->Open(folder, false));
    // The quarter turn of the 12 x 8 page.
    EXPECT_EQ(reopened->GetImageSize(Image::DCS_Page), Vtrl::CSize(8, 12));
    EXPECT_EQ(reopened->GetResolution(), 150);
    EXPECT_EQ(Dense(reopened->GetColorImage()), rotated);
}

// --- The model check -----------------------------------------------------------------------------

struct CState {
    // What can be seen of a state: the pixels, the resolution, the skew angles as numbers and the
    // places the test points are taken to. Two states are equal if all four are.
    CDense Pixels;
    int32_t Resolution = 0;
    std::vector<int64_t> Skew;
    std::vector<std::pair<int32_t, int32_t>> Points;
    bool operator==(const CState&) const = default;
};

// Points on the 12 x 8 page, among them its first pixel (0, 0) and its last (11, 7). None lies at
// a place where x and y are equal except the first, so exchanged coordinates show.
const Vtrl::CPoint TestPoints[] = {{0, 0}, {3, 2}, {11, 7}, {5, 6}, {10, 1}};

// Reads the current state without asking for a document, so it can run after each step of the
// model check without raising Builds.
CState Snapshot(CUndoableImageDocumentImpl& undoable)
{
    CState state;
    const CPtr<Image::IImage> image = undoable.GetCurrentImage();
    state.Pixels = Dense(image);
    state.Resolution = image->GetImageInfo()->GetHorizontalResolution();
    state.Skew = SkewNumbers(undoable.GetCurrentSkewAngles());
    const Vtrl::CSize source = undoable.GetChain()->GetSourceSize();
    for (Vtrl::CPoint p : TestPoints) {
        // Points outside the first page of the chain have no place to go and are left out, so the
        // number of points depends on the source size.
        if (p.x < source.cx && p.y < source.cy) {
            undoable.GetChain()->ConvertPoint(p, false);
            state.Points.emplace_back(p.x, p.y);
        }
    }
    return state;
}

// The state after TransformImage on the model's own terms: the dense turn or mirror, the angles
// negated by mirrors, the request bit pairs exchanged by quarter turns, and every test point on
// the pixel it was on.
CState ExpectedTransform(const CState& before, int32_t code)
{
    CState after = before;
    after.Pixels = Transformed(before.Pixels, code);
    // A null skew object is the single number -1 and stays null through a transform.
    if (before.Skew.size() > 1) {
        if (code == Image::UTC_Rotate90 || code == Image::UTC_RotateMinus90) {
            int64_t a = before.Skew[0];
            // Keeps the bits from 6 up. The loop then puts each of the three pairs back exchanged,
            // for example 0x15 as 0x2A.
            int64_t swapped = a & ~int64_t{0x3F};
            for (int bit = 0; bit < 6; bit += 2) {
                swapped |= ((a >> bit) & 1) << (bit + 1);
                swapped |= ((a >> (bit + 1)) & 1) << bit;
            }
            after.Skew[0] = swapped;
        }
        if (code == Image::UTC_Mirror0 || code == Image::UTC_Mirror1) {
            // The numerators stand at indices 1, 3 and so on. Negating them turns the sign of the
            // angle and leaves the denominators positive.
            for (size_t i = 1; i < after.Skew.size(); i += 2) {
                after.Skew[i] = -after.Skew[i];
            }
        }
    }
    const int32_t w = before.Pixels.Width, h = before.Pixels.Height;
    // The names are references into the state, so the points change in place. The old values are
    // copied first, because x is overwritten before y is worked out.
    for (auto& [x, y] : after.Points) {
        const int32_t ox = x, oy = y;
        switch (code) {
        case Image::UTC_Rotate90:
            // The forward form of what Transformed looks up backwards: (3, 2) on a 12 x 8 page
            // goes to (5, 3), and there Transformed reads (3, 8 - 1 - 5) = (3, 2).
            x = h - 1 - oy;
            y = ox;
            break;
        case Image::UTC_RotateMinus90:
            x = oy;
            y = w - 1 - ox;
            break;
        case Image::UTC_Rotate180:
            x = w - 1 - ox;
            y = h - 1 - oy;
            break;
        case Image::UTC_Mirror0:
            x = w - 1 - ox;
            break;
        default:
            y = h - 1 - oy;
        }
    }
    return after;
}

// Runs 40 random steps for six seeds on a colour page and six on a black-and-white one. Two plain
// stacks of states stand beside the receiver's stacks of events, and after a step the document
// must match the model.
TEST_F(UndoableDocument, RandomEditsUndosAndRedosFollowADenseModel)
{
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    for (const bool colour : {true, false}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << (colour ? "colour " : "bw ") << seed);
            // A fixed seed gives the same steps in each run, and the traces name the kind, the
            // seed and the step of a failure.
            std::mt19937 random(seed);
            const CPtr<Image::IImage> page = colour ? RandomColor(12, 8, seed) : StripedBW(12, 8);
            CUnicodeString name(colour ? u"c" : u"b");
            name += CUnicodeString::FromUtf8(std::to_string(seed));
            const CPtr<CUndoableImageDocumentImpl> undoable =
                Opened(Document(Path(name.c_str()), page, Skew(0x15, {Vtrl::rational(1, 5)}, Vtrl::rational(1, 5))));
            const CPtr<CReceiver> receiver = Attach(undoable);
            const CDetachAtEnd end{undoable, receiver};
            // Detaching at the end of a round builds that round's document.
            const int builds = Builds;
            std::vector<CState> undo, redo;
            CState current = Snapshot(*undoable);
            for (int step = 0; step < 40; ++step) {
                // 0 to 4 are the transform codes themselves, 5 changes the resolution, 6 replaces
                // the page, 7 paints, 8 undoes and 9 redoes.
                const int choice = static_cast<int>(random() % 10);
                SCOPED_TRACE(testing::Message() << "step " << step << " choice " << choice);
                if (choice == 8 || choice == 9) {
                    std::vector<CState>& from = choice == 8 ? undo : redo;
                    std::vector<CState>& to = choice == 8 ? redo : undo;
                    // The receiver asserts that its stack is not empty, so a step with nothing to
                    // undo or redo is passed over.
                    if (from.empty()) {
                        continue;
                    }
                    choice == 8 ? receiver->DoUndo() : receiver->DoRedo();
                    // The state being left goes to the other stack, as the receiver does with the
                    // event it gets during Apply.
                    to.push_back(current);
                    current = from.back();
                    from.pop_back();
                } else {
                    undo.push_back(current);
                    // A new change ends the redo history in the model as it does in the receiver.
                    redo.clear();
                    if (choice <= 4) {
                        undoable->TransformImage(choice);
                        current = ExpectedTransform(current, choice);
                    } else if (choice == 5) {
                        // Switches between two values, since setting the resolution the page
                        // already has is refused.
                        const int32_t resolution = current.Resolution == 300 ? 150 : 300;
                        undoable->SetResolution(resolution);
                        current.Resolution = resolution;
                    } else if (choice == 6) {
                        // The new page is 9 x 5, so later steps also work on sizes other than 12 x
                        // 8 and 8 x 12.
                        undoable->ReplaceImage(colour ? RandomColor(9, 5, random()) : StripedBW(9, 5), nullptr);
                        // The model does not predict a new page; it takes the state from the
                        // document and checks the parts known beforehand. Later undos and redos
                        // are held against this state.
                        current = Snapshot(*undoable);
                        // A replaced image has no skew angles, which SkewNumbers gives as -1.
                        EXPECT_EQ(current.Skew, std::vector<int64_t>{-1});
                        // The chain begins again at 9 x 5. Of the test points only (0, 0) and (3,
                        // 2) lie on that page.
                        EXPECT_EQ(current.Points.size(), 2u);
                    } else {
                        // Paint a gray rectangle: the size and every point stay.
                        const CPtr<Image::IImageModification> edit =
                            Vtrl::CreateObject<Image::IImageModification>(u"Image.ImageModification");
                        region->SetRect({1, 1, 4, 3});
                        Image::CColorDescription gray;
                        // Equal channels, so a black-and-white page becomes gray and a colour page
                        // stays in colour.
                        gray.Blue = gray.Green = gray.Red = 77;
                        edit->GetPaintRegions()->Add(region.Get(), gray);
                        undoable->ApplyModification(edit);
                        const CState painted = Snapshot(*undoable);
                        EXPECT_EQ(painted.Points, current.Points);
                        // Painting drops the skew angles, though the size and the chain stay.
                        EXPECT_EQ(painted.Skew, std::vector<int64_t>{-1});
                        // The painted pixels are taken from the document and not worked out here;
                        // what is checked is that later undo and redo steps bring them back.
                        current = painted;
                    }
                }
                // Compared after undo and redo steps as well as after edits, so a wrong state
                // shows at the step that made it.
                EXPECT_EQ(Snapshot(*undoable), current);
                EXPECT_EQ(receiver->Undo.size(), undo.size());
                EXPECT_EQ(receiver->Redo.size(), redo.size());
            }
            // None of the 40 steps, nor the snapshots between them, may build a document.
            EXPECT_EQ(Builds, builds);
        }
    }
}

} // namespace
