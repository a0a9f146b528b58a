// Image::CImageDocumentUndoRedoEvent: one complete state of an undoable image document, handed
// to the host's receiver before each change; applying it puts the state back.
//
// The event holds either a document or a held image, with its own copy of the converter chain and
// the skew angles of that moment. Applying hands the state it replaces to the receiver first, so
// applying an undo event yields the matching redo event. The event's references never change: it
// may be applied any number of times, and each time restores the same state.
//
// The event holds its owner counted (the owner holds the receiver): a receiver that keeps events
// keeps the owner alive.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/imagedocument.h"
#include "Image/skewangles.h"
#include "Image/undoableimagedocument.h"

namespace Image {

class CUndoableImageDocumentImpl;

class CImageDocumentUndoRedoEvent final : public IUndoEvent {
public:
    // `owner` required (the internal error otherwise); the state starts empty.
    CImageDocumentUndoRedoEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>& owner, int32_t kind);
    CImageDocumentUndoRedoEvent(const CImageDocumentUndoRedoEvent&) = delete;
    CImageDocumentUndoRedoEvent& operator=(const CImageDocumentUndoRedoEvent&) = delete;
    ~CImageDocumentUndoRedoEvent() override = default;

    // The owner's RestoreState with the event's state.
    void Apply() override;
    bool IsEmpty() const override { return false; }

    const Vtrl::CPtr<CUndoableImageDocumentImpl>& GetOwner() const { return m_owner; }
    const Vtrl::CPtr<IImage>& GetImage() const { return m_image; }
    const Vtrl::CPtr<IImageDocument>& GetDocument() const { return m_document; }
    const Vtrl::CPtr<ICompoundCoordinatesConverter>& GetChain() const { return m_chain; }
    const Vtrl::CPtr<ISkewAngles>& GetSkewAngles() const { return m_skewAngles; }
    int32_t GetKind() const { return m_kind; }

private:
    friend Vtrl::CPtr<CImageDocumentUndoRedoEvent>
    CreateImageStateEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>&, const Vtrl::CPtr<IImage>&,
                          const Vtrl::CPtr<ICompoundCoordinatesConverter>&, const Vtrl::CPtr<ISkewAngles>&, int32_t);
    friend Vtrl::CPtr<CImageDocumentUndoRedoEvent>
    CreateDocumentStateEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>&, const Vtrl::CPtr<IImageDocument>&,
                             const Vtrl::CPtr<ICompoundCoordinatesConverter>&, const Vtrl::CPtr<ISkewAngles>&, int32_t);

    Vtrl::CPtr<CUndoableImageDocumentImpl> m_owner;
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImageDocument> m_document;
    Vtrl::CPtr<ICompoundCoordinatesConverter> m_chain;
    Vtrl::CPtr<ISkewAngles> m_skewAngles;
    int32_t m_kind;
};

// An event of an image state: `image` and `chain` required; `skewAngles` may be null. The chain is
// the event's own from here on (the caller passes a copy).
Vtrl::CPtr<CImageDocumentUndoRedoEvent> CreateImageStateEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>& owner,
                                                              const Vtrl::CPtr<IImage>& image,
                                                              const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain,
                                                              const Vtrl::CPtr<ISkewAngles>& skewAngles, int32_t kind);
// An event of a document state: `document` and `chain` required.
Vtrl::CPtr<CImageDocumentUndoRedoEvent> CreateDocumentStateEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>& owner,
                                                                 const Vtrl::CPtr<IImageDocument>& document,
                                                                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain,
                                                                 const Vtrl::CPtr<ISkewAngles>& skewAngles,
                                                                 int32_t kind);

} // namespace Image
