// Owner pointers, fast-object pointers, copy-on-write pointers and the section guard.
#include "Vtrl/ptrowner.h"
#include "Vtrl/sync.h"
#include "Vtrl/trace.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks ownership by counting: the helper types add to g_destroyed in their destructors, so a
// test can tell a single deletion from a leaked or repeated one. The pointer tests zero the
// counter first, because they share it, and compare it after a scope ends or a pointer lets go.
// Copy-on-write is followed through a second counter of constructed bodies. The section guard is
// probed from another thread, and the trace sink by collecting the text it receives.
int g_destroyed = 0;

struct COwned {
    virtual ~COwned() { ++g_destroyed; }
    int value = 7;
};

class CBody : public Vtrl::CFastObject {
public:
    explicit CBody(int v) : value(v) { ++created; }
    ~CBody() override { ++g_destroyed; }
    CBody* Copy() const { return new CBody(value); }
    int value;
    static inline int created = 0;
};

TEST(PtrOwner, DeletesOnceAndRaisesWhenEmpty)
{
    g_destroyed = 0;
    {
        Vtrl::CPtrOwner<COwned> empty;
        EXPECT_THROW((void)empty->value, Vtrl::CInternalError);
    }
    EXPECT_EQ(g_destroyed, 0);
    {
        Vtrl::CPtrOwner<COwned> owner(new COwned);
        EXPECT_EQ(owner->value, 7);
        owner.DeleteOwned();
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(g_destroyed, 1);
    {
        Vtrl::CPtrOwner<COwned> first(new COwned);
        Vtrl::CPtrOwner<COwned> second(std::move(first));
        EXPECT_FALSE(first);
    }
    // One deletion came from the earlier owner and one from second; the moved-from first adds
    // none.
    EXPECT_EQ(g_destroyed, 2);
}

TEST(FastObjectPtr, ReleaseAndResetLeaveNull)
{
    g_destroyed = 0;
    Vtrl::CFastObjectPtr<CBody> a(new CBody(1));
    Vtrl::CFastObjectPtr<CBody> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    a.Release();
    EXPECT_FALSE(a);
    EXPECT_EQ(g_destroyed, 0);
    b.Reset();
    EXPECT_FALSE(b);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_THROW((void)b->value, Vtrl::CInternalError);
    // Self-assignment of an already null pointer has to leave it null.
    b = b;
    EXPECT_FALSE(b);
}

TEST(CopyOnWritePtr, WriterGetsPrivateBodyOnce)
{
    g_destroyed = 0;
    CBody::created = 0;
    Vtrl::CCopyOnWritePtr<CBody> first(new CBody(5));
    Vtrl::CCopyOnWritePtr<CBody> second = first;
    EXPECT_EQ(first.Get(), second.Get());

    // Both pointers share one body here, so asking to write copies it and created goes from 1 to
    // 2.
    CBody* mine = second.CopyOnWrite();
    mine->value = 9;
    EXPECT_EQ(CBody::created, 2);
    EXPECT_EQ(first->value, 5);
    EXPECT_EQ(second->value, 9);
    EXPECT_EQ(mine->GetRefCount(), 1);
    EXPECT_EQ(second.CopyOnWrite(), mine);
    EXPECT_EQ(CBody::created, 2);

    Vtrl::CCopyOnWritePtr<CBody> empty;
    EXPECT_THROW((void)empty->value, Vtrl::CInternalError);
    EXPECT_THROW(empty.CopyOnWrite(), Vtrl::CInternalError);
}

TEST(CriticalSectionLock, LeaveThenDestroyLeavesOnce)
{
    static Vtrl::CCriticalSection section;
    {
        Vtrl::CCriticalSectionLock lock(section);
        // Recursive, as the sections of singleton factories must be.
        Vtrl::CCriticalSectionLock inner(section);
        inner.Leave();
        EXPECT_FALSE(inner.IsHeld());
        lock.Leave();
        lock.Leave();
    }
    bool taken = false;
    // The section is recursive, so TryEnter on this thread would succeed even while it was still
    // held; only another thread can show that it is free.
    std::thread other([&] {
        taken = section.TryEnter();
        if (taken) {
            section.Leave();
        }
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(Trace, SinkReceivesText)
{
    Vtrl::CUnicodeString seen;
    Vtrl::TraceSink previous = Vtrl::SetTraceSink([&](const Vtrl::CUnicodeString& text) { seen += text; });
    Vtrl::Trace(u"one ");
    Vtrl::Trace(u"two");
    // The sink captures seen by reference, so it has to be replaced before seen goes out of scope.
    Vtrl::SetTraceSink(previous);
    Vtrl::Trace(u"dropped");
    EXPECT_EQ(seen, u"one two");
}

} // namespace
