// The undo and redo events of the undoable image document.
#include "document/undo/undoevents.h"

#include "Vtrl/errors.h"
#include "document/undo/undoabledocument.h"

namespace Image {

// Packs a document state into an event and later hands it back to the owner. The constructor sets
// just the owner and kind; one of the two factories then fills in the state as a friend, so an
// event built directly has no state to restore. Each factory sets either the image or the document
// and leaves the other null, and Apply passes both to RestoreState together with the chain and
// angles.
CImageDocumentUndoRedoEvent::CImageDocumentUndoRedoEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>& owner,
                                                         int32_t kind)
    : m_owner(owner), m_kind(kind)
{
    Vtrl::CheckInternal(!m_owner.IsNull());
}

void CImageDocumentUndoRedoEvent::Apply()
{
    // The owner may drop the last other reference to this event while restoring (a receiver that
    // pops what it applies): the state is held here until the call returns.
    const Vtrl::CPtr<CImageDocumentUndoRedoEvent> self(this);
    m_owner->RestoreState(m_image, m_chain, m_skewAngles, m_document);
}

Vtrl::CPtr<CImageDocumentUndoRedoEvent> CreateImageStateEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>& owner,
                                                              const Vtrl::CPtr<IImage>& image,
                                                              const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain,
                                                              const Vtrl::CPtr<ISkewAngles>& skewAngles, int32_t kind)
{
    // The skew angles are left out of the check because null is a valid value for them, while a
    // state without its image or converter chain could not be restored.
    Vtrl::CheckInternal(!image.IsNull() && !chain.IsNull());
    const Vtrl::CPtr<CImageDocumentUndoRedoEvent> event(new CImageDocumentUndoRedoEvent(owner, kind));
    event->m_image = image;
    event->m_chain = chain;
    event->m_skewAngles = skewAngles;
    return event;
}

Vtrl::CPtr<CImageDocumentUndoRedoEvent> CreateDocumentStateEvent(const Vtrl::CPtr<CUndoableImageDocumentImpl>& owner,
                                                                 const Vtrl::CPtr<IImageDocument>& document,
                                                                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain,
                                                                 const Vtrl::CPtr<ISkewAngles>& skewAngles,
                                                                 int32_t kind)
{
    Vtrl::CheckInternal(!document.IsNull() && !chain.IsNull());
    const Vtrl::CPtr<CImageDocumentUndoRedoEvent> event(new CImageDocumentUndoRedoEvent(owner, kind));
    // m_image stays null here, which is what marks this as a document state; CreateImageStateEvent
    // leaves m_document null instead.
    event->m_document = document;
    event->m_chain = chain;
    event->m_skewAngles = skewAngles;
    return event;
}

} // namespace Image
