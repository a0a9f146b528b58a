// Image::IUndoableImageDocument ("Image.ImageDocumentUndoable"): an editing state over one image
// document with undo and redo through the host's receiver.
//
// The host opens it on a document, then replaces the page or the document, applies modifications,
// rotates or mirrors the page, changes its resolution and finally saves the result back into the
// folder of the document it opened:
//
//   auto editor = Vtrl::CreateObject<Image::IUndoableImageDocument>(Image::UndoableImageDocumentName);
//   editor->Open(document, {200, 200}, true, u"");
//   editor->SetAttachedObject(receiver);          // the host's undo stack
//   editor->TransformImage(Image::UTC_Rotate90);  // the receiver gets an event holding the old state
//   receiver->Undo();                             // the host applies the event: the old state is back
//   editor->Save();
//
// The current state is either a document or a bare page image with the converter chain from the
// opened document's host coordinates (system 0) to that image and the page's skew angles. Edits on
// a bare image only extend the chain: a document (binarization, component files, preview) is built
// only when someone asks for the document, for a page kind that the held image is not, when a
// modification cleans garbage, when a modified state is saved and when the receiver is detached.
//
// Undo: before every change the undoable document hands an IUndoEvent holding its current state
// to the attached receiver (IUndoEventReceiver::AddUndoEvent). Applying the event puts that state
// back, and hands the state it replaces to the receiver first: applying an undo event yields the
// matching redo event, applying that yields the undo event again. The undoable document keeps no
// history of its own and sets no limit; how many events the receiver keeps is the host's.
//
// The host's contract:
//   - Listeners (INotifySource::Advise) are not reference counted: a listener must stay alive until
//     it is unadvised or the undoable document is released.
//   - An event holds its undoable document, and the undoable document holds its receiver: a
//     receiver that keeps events keeps the undoable document alive, and itself with it, until it
//     drops the events or is detached (SetAttachedObject(nullptr)).
//   - An event that holds a document state keeps that document, and its temporary folder, alive.
//   - Everything runs on the caller's thread: listeners and the receiver are called synchronously,
//     and one thread at a time may use the undoable document.
//
// Misuse (an operation other than the attachment and folder getters before Open, Open twice, null
// arguments, a transform code outside 0 to 4, a resolution below 1 or equal to the current one, an
// image with unequal resolutions, attaching over an attached receiver, saving into the framework's
// virtual folder, advising a listener twice) raises the framework's internal error. A refused
// change is refused before listeners hear of it and before an event goes out.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/imagemodification.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

// An undo or redo step handed to the host's receiver.
class VTRL_API IUndoEvent : public virtual Vtrl::IObject {
public:
    // Puts the step's state back; the event stays as it is and may be applied again.
    virtual void Apply() = 0;
    // Whether the event changes nothing and may be dropped unapplied (the document's events: false).
    virtual bool IsEmpty() const = 0;
};

// The host's receiver of undo events (its undo stack).
class VTRL_API IUndoEventReceiver : public virtual Vtrl::IObject {
public:
    // Called when the receiver is detached from the object it was attached to.
    virtual void OnDetach() = 0;
    // Takes an event made before a change (or before a restore).
    virtual void AddUndoEvent(const Vtrl::CPtr<IUndoEvent>& event) = 0;
};

// An object whose changes go to an attached undo receiver.
class VTRL_API IUndoable : public virtual Vtrl::IObject {
public:
    // Attaches `receiver`, or with null detaches the attached one (its OnDetach is called).
    // Attaching while one is attached is the internal error.
    virtual void SetAttachedObject(const Vtrl::CPtr<IUndoEventReceiver>& receiver) = 0;
    // The attached receiver (not counted for the caller), or null.
    virtual IUndoEventReceiver* GetAttachedObject() const = 0;
};

// A source of notifications to listeners of type TListener. Listeners are not reference counted.
template <class TListener> class INotifySource : public virtual Vtrl::IObject {
public:
    // Inserts `listener` (not null, not yet advised) behind the last listener whose priority is at
    // least `priority`; listeners are called highest priority first, equal ones in the order
    // advised. Returns the index of insertion.
    virtual int32_t Advise(TListener* listener, int32_t priority) = 0;
    // Removes `listener`; returns its former index, or -1 when it was not advised.
    virtual int32_t Unadvise(TListener* listener) = 0;
};

namespace Image {

class IUndoableImageDocument;

inline constexpr const char16_t* UndoableImageDocumentName = u"Image.ImageDocumentUndoable";

// The codes of TransformImage.
enum TUndoableTransformCode : int32_t {
    UTC_Rotate90 = 0,
    UTC_RotateMinus90 = 1,
    UTC_Rotate180 = 2,
    // MirrorImage direction 0 and 1 (Image/transformfunctions.h).
    UTC_Mirror0 = 3,
    UTC_Mirror1 = 4,
};

// Why an undo event was made (kept in the event, read by nothing in the library).
enum TUndoEventKind : int32_t {
    UEK_StateReplaced = 0,
    UEK_Modification = 1,
    UEK_Transform = 2,
    UEK_ResolutionChange = 3,
};

// Implemented by the host's listeners. `document` is the undoable document itself. Every change
// is announced before and after: a restore of an undo event and ReplaceImage, ReplaceDocument by
// OnBeforeChange and OnAfterChange, the others by their own pair. A change that fails after its
// "before" call gets no "after" call.
class VTRL_API IUndoableImageDocumentNotification {
public:
    virtual void OnBeforeChange(IUndoableImageDocument* document) = 0;
    virtual void OnAfterChange(IUndoableImageDocument* document) = 0;
    virtual void OnBeforeModification(IUndoableImageDocument* document, IImageModification* modification) = 0;
    virtual void OnAfterModification(IUndoableImageDocument* document, IImageModification* modification) = 0;
    virtual void OnBeforeTransform(IUndoableImageDocument* document, int32_t code) = 0;
    virtual void OnAfterTransform(IUndoableImageDocument* document, int32_t code) = 0;
    virtual void OnBeforeResolutionChange(IUndoableImageDocument* document, int32_t resolution) = 0;
    virtual void OnAfterResolutionChange(IUndoableImageDocument* document, int32_t resolution) = 0;

protected:
    ~IUndoableImageDocumentNotification() = default;
};

class VTRL_API IUndoableImageDocument : public IUndoable {
public:
    // Opens on `document` (required, with a folder): that folder is where Save writes. New
    // documents are built with the opened document's options and a preview of `previewSize`
    // (both sides at least 1); with `useTemporarySubfolders` each goes into a new folder
    // "<GUID>.tmp" inside `temporaryFolder` (empty: the framework's temporary folder), otherwise
    // into a new temporary folder of the document code. No notification and no event.
    virtual void Open(const Vtrl::CPtr<IImageDocument>& document, Vtrl::CSize previewSize, bool useTemporarySubfolders,
                      const Vtrl::CUnicodeString& temporaryFolder) = 0;
    virtual void SetUseTemporarySubfolders(bool use) = 0;
    // The folder of the opened document (empty before Open).
    virtual Vtrl::CUnicodeString GetFolderName() const = 0;
    // The page becomes `image` (required, equal resolutions). `converter` maps the current state's
    // image to it and is appended to the chain; null starts the chain again at `image`.
    virtual void ReplaceImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICoordinatesConverter>& converter) = 0;
    // The state becomes `document` (required); the chain restarts at its converter from system 0.
    virtual void ReplaceDocument(const Vtrl::CPtr<IImageDocument>& document) = 0;
    // Applies `modification` (required). Paint colours that are all gray turn a black-and-white
    // page gray, any other colour turns a gray or black-and-white page colour; garbage items clean
    // the black-and-white page and fill the cleaned pixels in the page.
    virtual void ApplyModification(const Vtrl::CPtr<IImageModification>& modification) = 0;
    // Rotates or mirrors the page (a TUndoableTransformCode); the skew angles follow.
    virtual void TransformImage(int32_t code) = 0;
    // Shows the page under a new resolution (at least 1, not the current one); no pixel is copied.
    virtual void SetResolution(int32_t resolution) = 0;
    // Whether the state is not the document in the opened folder.
    virtual bool IsModified() = 0;
    // Writes a modified state into the opened folder; no notification and no event. The host's
    // document on that folder may stay alive: releasing it does not overwrite what was saved.
    virtual void Save() = 0;
    // The current document, built from the held image when there is none.
    virtual Vtrl::CPtr<IImageDocument> GetDocument() = 0;
    // The pages of the current state: the held image when it is of the kind asked, otherwise the
    // document's (built when needed).
    virtual Vtrl::CPtr<IImage> GetBWImage() = 0;
    virtual Vtrl::CPtr<IImage> GetGrayImage() = 0;
    virtual Vtrl::CPtr<IImage> GetColorImage() = 0;
};

} // namespace Image
