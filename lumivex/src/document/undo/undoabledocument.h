// Image::CUndoableImageDocumentImpl ("Image.ImageDocumentUndoable"): the undoable editing state of
// Image/undoableimagedocument.h, and the listener list it notifies.
//
// State: exactly one of a document and a held image is current after Open. Making a document
// current drops the held image and its skew angles and restarts the chain at the document's own
// converter from system 0 to the page; making an image current drops the document (the caller
// sets the chain and the skew angles).
//
// Events (undoevents.h) carry a copy of the chain; a restore gives the owner a copy of the event's
// chain in turn, so later edits never reach into an event and an event applied twice restores the
// same state twice.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Image/skewangles.h"
#include "Image/undoableimagedocument.h"
#include "Vtrl/errors.h"

namespace Image {

// The listener list of an INotifySource: listeners in descending priority, equal priorities in the
// order advised. Listeners are not counted.
template <class TListener> class CNotifySourceImpl : public INotifySource<TListener> {
public:
    int32_t Advise(TListener* listener, int32_t priority) override
    {
        Vtrl::CheckInternal(listener != nullptr);
        for (const CEntry& entry : m_listeners) {
            Vtrl::CheckInternal(entry.Listener != listener);
        }
        // Behind the last entry whose priority is at least the new one.
        size_t at = m_listeners.size();
        while (at > 0 && m_listeners[at - 1].Priority < priority) {
            --at;
        }
        m_listeners.insert(m_listeners.begin() + static_cast<std::ptrdiff_t>(at), CEntry{listener, priority});
        return static_cast<int32_t>(at);
    }
    int32_t Unadvise(TListener* listener) override
    {
        for (size_t at = m_listeners.size(); at > 0; --at) {
            if (m_listeners[at - 1].Listener == listener) {
                m_listeners.erase(m_listeners.begin() + static_cast<std::ptrdiff_t>(at - 1));
                return static_cast<int32_t>(at - 1);
            }
        }
        return -1;
    }

protected:
    // Calls `call` on every listener in order. The list is copied first: a listener may unadvise
    // itself (or advise another) from its call without disturbing this round.
    template <class F> void Notify(F&& call) const
    {
        const std::vector<CEntry> round = m_listeners;
        for (const CEntry& entry : round) {
            call(*entry.Listener);
        }
    }

private:
    struct CEntry {
        TListener* Listener;
        int32_t Priority;
    };
    std::vector<CEntry> m_listeners;
};

class CUndoableImageDocumentImpl final : public IUndoableImageDocument,
                                         public CNotifySourceImpl<IUndoableImageDocumentNotification> {
public:
    CUndoableImageDocumentImpl() = default;
    CUndoableImageDocumentImpl(const CUndoableImageDocumentImpl&) = delete;
    CUndoableImageDocumentImpl& operator=(const CUndoableImageDocumentImpl&) = delete;
    ~CUndoableImageDocumentImpl() override = default;

    // --- IUndoable ---
    // Detaching builds the document first when an image is current, so that what the receiver
    // dropped no longer matters to the state.
    void SetAttachedObject(const Vtrl::CPtr<IUndoEventReceiver>& receiver) override;
    IUndoEventReceiver* GetAttachedObject() const override { return m_receiver.Get(); }

    // --- Image::IUndoableImageDocument ---
    void Open(const Vtrl::CPtr<IImageDocument>& document, Vtrl::CSize previewSize, bool useTemporarySubfolders,
              const Vtrl::CUnicodeString& temporaryFolder) override;
    void SetUseTemporarySubfolders(bool use) override { m_useTemporarySubfolders = use; }
    Vtrl::CUnicodeString GetFolderName() const override { return m_folderName; }
    void ReplaceImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICoordinatesConverter>& converter) override;
    void ReplaceDocument(const Vtrl::CPtr<IImageDocument>& document) override;
    void ApplyModification(const Vtrl::CPtr<IImageModification>& modification) override;
    void TransformImage(int32_t code) override;
    void SetResolution(int32_t resolution) override;
    bool IsModified() override;
    void Save() override;
    Vtrl::CPtr<IImageDocument> GetDocument() override;
    Vtrl::CPtr<IImage> GetBWImage() override;
    Vtrl::CPtr<IImage> GetGrayImage() override;
    Vtrl::CPtr<IImage> GetColorImage() override;

    // The owner's side of an event's Apply: exactly one of `image` and `document`; `chain`
    // required. The current state goes to the receiver first; the owner then holds a copy of
    // `chain`, never the event's own object.
    void RestoreState(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain,
                      const Vtrl::CPtr<ISkewAngles>& skewAngles, const Vtrl::CPtr<IImageDocument>& document);

    // --- The current state, for tests and the events ---
    bool IsOpen() const { return m_open; }
    const Vtrl::CPtr<IImage>& GetHeldImage() const { return m_image; }
    const Vtrl::CPtr<IImageDocument>& GetCurrentDocument() const { return m_document; }
    const Vtrl::CPtr<ICompoundCoordinatesConverter>& GetChain() const { return m_chain; }
    const Vtrl::CPtr<ISkewAngles>& GetHeldSkewAngles() const { return m_skewAngles; }
    // The page of the current state: the document's best image or the held image.
    Vtrl::CPtr<IImage> GetCurrentImage();
    // The document's skew angles or the held ones.
    Vtrl::CPtr<ISkewAngles> GetCurrentSkewAngles();

private:
    void CheckOpen(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;
    void SetDocument(const Vtrl::CPtr<IImageDocument>& document);
    void SetImage(const Vtrl::CPtr<IImage>& image);
    void AppendConverter(ICoordinatesConverter* converter);
    void PushUndoEvent(int32_t kind);
    void MaterializeDocument();
    // The folder a new document goes into: "<GUID>.tmp" in the temporary folder, or empty.
    Vtrl::CUnicodeString NewDocumentFolder() const;

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<ICompoundCoordinatesConverter> m_chain;
    Vtrl::CPtr<ISkewAngles> m_skewAngles;
    Vtrl::CPtr<IImageDocument> m_document;
    bool m_open = false;
    Vtrl::CUnicodeString m_folderName;
    Vtrl::CPtr<ICreateDocumentMode> m_mode;
    bool m_useTemporarySubfolders = false;
    Vtrl::CUnicodeString m_temporaryFolder;
    Vtrl::CPtr<IUndoEventReceiver> m_receiver;
};

// Test hook: told of every document an undoable document builds (true) or copies (false); null
// (the default) calls nothing.
using CUndoableDocumentWorkHook = void (*)(bool built);
void SetUndoableDocumentWorkHook(CUndoableDocumentWorkHook hook);

// The skew angles after TransformImage(code): mirrors (3, 4) negate every angle, quarter turns
// (0, 1) exchange the horizontal and vertical request bits (0<->1, 2<->3, 4<->5). A code outside 0
// to 4 is the internal error.
Vtrl::CPtr<ISkewAngles> TransformSkewAngles(const ISkewAngles& angles, int32_t code);

// The create mode that builds documents like `document`: no skew search, a preview when it has
// one, the document owning its folder, its photo flag, and for the library's own documents its
// chroma, TIFF and fast-binarizer options.
Vtrl::CPtr<ICreateDocumentMode> CreateModeFromDocument(const Vtrl::CPtr<IImageDocument>& document);

// The colour type a modification needs: gray (ICT_Gray) when every colour it paints (the default,
// the paint list, both replace lists) has blue = green = red, colour (ICT_RGB) otherwise.
TImageColorType GetModificationColorType(const IImageModification& modification);

// The pixels that differ between two black-and-white images of one size, as a black-and-white
// image with the first one's resolution.
Vtrl::CPtr<IImage> CreateBWDifferenceImage(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second);

} // namespace Image
