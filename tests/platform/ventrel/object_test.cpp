// Counted objects, counted pointers, creation by name and the registry.
#include "Vtrl/object.h"

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts live CSquare objects. The tests compare it with absolute values, so each must leave it at
// 0. It is atomic because one test creates squares on several threads.
std::atomic<int> g_alive{0};

// The interfaces inherit IObject virtually, so a class with several of them has one IObject base
// and one reference count.
class IShape : public virtual Vtrl::IObject {
public:
    virtual int Corners() const = 0;
};
class INamed : public virtual Vtrl::IObject {
public:
    virtual const char16_t* Name() const = 0;
};
// Implemented by no class here, so casts and creation requests for it must fail.
class IUnrelated : public virtual Vtrl::IObject {};

class CSquare : public IShape, public INamed {
public:
    CSquare() { ++g_alive; }
    ~CSquare() override { --g_alive; }
    int Corners() const override { return 4; }
    const char16_t* Name() const override { return u"square"; }
};

class CFailing : public IShape {
public:
    // The constructor raises, so creation by name has to cope with an object that never came to
    // exist.
    CFailing() { Vtrl::InternalError(); }
    int Corners() const override { return 0; }
};

// A creation function may return null, and Test.Nothing uses this one to bring that case about.
Vtrl::CPtr<Vtrl::IObject> CreateNothing()
{
    return nullptr;
}

class CNothing : public Vtrl::IObject {};

// Registered for the whole test program, as a module registers its classes.
const Vtrl::CClassRegistration<CSquare, IShape, INamed> g_square(u"Test.Square");
const Vtrl::CClassRegistration<CFailing, IShape> g_failing(u"Test.Failing");
const Vtrl::CClassRegistration<CNothing> g_nothing(u"Test.Nothing", Vtrl::CF_None, &CreateNothing);

TEST(CountedPointer, ReleaseOfNullAndDoubleRelease)
{
    Vtrl::CPtr<IShape> empty;
    empty.Release();
    EXPECT_TRUE(empty.IsNull());

    Vtrl::CPtr<IShape> shape(new CSquare);
    EXPECT_EQ(g_alive, 1);
    shape.Release();
    EXPECT_EQ(g_alive, 0);
    // The first Release also cleared the pointer, so a second one finds null and does not lower
    // the count again.
    shape.Release();
    EXPECT_EQ(g_alive, 0);
}

TEST(CountedPointer, SelfAssignmentKeepsObject)
{
    Vtrl::CPtr<IShape> shape(new CSquare);
    // Self-assignment in three forms. Dropping the old reference before taking the new one would
    // destroy the object here, since this pointer holds the only reference.
    shape = shape;
    shape.AssignPointer(shape.Get());
    shape.Assign(shape);
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(shape->Corners(), 4);
    EXPECT_EQ(static_cast<Vtrl::IObject*>(shape.Get())->GetRefCount(), 1);
    shape.Release();
    EXPECT_EQ(g_alive, 0);
}

TEST(CountedPointer, LastOfSeveralInterfacePointersDestroys)
{
    auto* square = new CSquare;
    // Three pointers are built separately from one raw pointer. This works because the count is
    // stored in the object itself, so each adds one and the total is 3.
    Vtrl::CPtr<IShape> shape(square);
    Vtrl::CPtr<INamed> named(square);
    Vtrl::CPtr<Vtrl::IObject> object(static_cast<IShape*>(square));
    EXPECT_EQ(object->GetRefCount(), 3);
    shape.Release();
    object.Release();
    // One reference is left, held through INamed, and it must keep the whole object alive.
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(std::u16string(named->Name()), u"square");
    named.Release();
    EXPECT_EQ(g_alive, 0);
}

TEST(CountedPointer, MoveAndConversion)
{
    Vtrl::CPtr<CSquare> square(new CSquare);
    Vtrl::CPtr<IShape> shape(square);
    Vtrl::CPtr<IShape> moved(std::move(shape));
    EXPECT_TRUE(shape.IsNull());
    // The converting copy raised the count to 2. The move only transferred a reference, so square
    // and moved are the two holders.
    EXPECT_EQ(static_cast<Vtrl::IObject*>(square.Get())->GetRefCount(), 2);
    moved = nullptr;
    square = nullptr;
    EXPECT_EQ(g_alive, 0);
}

TEST(CountedPointer, NullMemberAccessRaises)
{
    Vtrl::CPtr<IShape> empty;
    EXPECT_THROW(empty->Corners(), Vtrl::CInternalError);
    EXPECT_THROW((void)*empty, Vtrl::CInternalError);
}

TEST(ObjectModel, SerializeWithoutArchiveFormRaises)
{
    Vtrl::CPtr<IShape> shape(new CSquare);
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    // CSquare does not define Serialize, so the call ends in the inherited version, which raises.
    EXPECT_THROW(shape->Serialize(archive), Vtrl::CInternalError);
}

TEST(CreateByName, CreatesWithRequestedInterface)
{
    Vtrl::CPtr<INamed> named = Vtrl::CreateObject<INamed>(u"Test.Square");
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(static_cast<Vtrl::IObject*>(named.Get())->GetRefCount(), 1);
    Vtrl::CPtr<IShape> other = Vtrl::CreateObject<IShape>(u"Test.Square");
    // The two pointers have different interface types. Casting both to their common base makes the
    // addresses comparable and shows that each call made a new object.
    EXPECT_NE(dynamic_cast<Vtrl::IObject*>(other.Get()), dynamic_cast<Vtrl::IObject*>(named.Get()));
    named = nullptr;
    other = nullptr;
    EXPECT_EQ(g_alive, 0);
}

TEST(CreateByName, FailuresRaiseAndLeaveNoObject)
{
    // Four ways to fail: a class without the requested interface, an unknown name, a creation
    // function that returns null, and an empty name.
    struct Case {
        const char16_t* name;
    } cases[] = {{u"Test.Square"}, {u"Test.NoSuchClass"}, {u"Test.Nothing"}, {u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Vtrl::CUnicodeString(c.name).ToUtf8());
        EXPECT_THROW(Vtrl::CreateObject<IUnrelated>(c.name), Vtrl::CInternalError);
        // For Test.Square an object may already exist when the interface check fails, so it has to
        // be destroyed on the way out.
        EXPECT_EQ(g_alive, 0);
    }
    EXPECT_THROW(Vtrl::CreateObject<IShape>(u"Test.Failing"), Vtrl::CInternalError);
}

TEST(CreateByName, CheckedCast)
{
    Vtrl::CPtr<IShape> shape(new CSquare);
    Vtrl::IObject* object = shape.Get();
    // The cast goes from the base to a sibling interface of the same object. It returns a plain
    // pointer and takes no reference, so the count stays 1.
    EXPECT_EQ(Vtrl::CheckedCast<INamed>(object)->Name(), std::u16string_view(u"square"));
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_THROW(Vtrl::CheckedCast<IUnrelated>(object), Vtrl::CInternalError);
    EXPECT_THROW(Vtrl::CheckedCast<IShape>(nullptr), Vtrl::CInternalError);
}

TEST(Registry, Queries)
{
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(u"Test.Square"));
    // Class names are compared with regard to case.
    EXPECT_FALSE(Vtrl::IsRegisteredClassName(u"test.square"));
    EXPECT_TRUE(Vtrl::HasRegisteredClassName(typeid(CSquare)));
    // Only the concrete class has a name of its own. An interface listed in its registration does
    // not count as registered.
    EXPECT_FALSE(Vtrl::HasRegisteredClassName(typeid(IShape)));

    Vtrl::CPtr<IShape> shape(new CSquare);
    EXPECT_EQ(Vtrl::GetObjectClassName(shape.Get()), u"Test.Square");
    EXPECT_THROW(Vtrl::GetObjectClassName(nullptr), Vtrl::CInternalError);

    // The initial values are placeholders that FindClassInfo overwrites on success.
    Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
    ASSERT_TRUE(Vtrl::FindClassInfo(u"Test.Square", info));
    EXPECT_TRUE(info.Implements(typeid(IShape)));
    EXPECT_TRUE(info.Implements(typeid(INamed)));
    // IObject was not listed when Test.Square was registered, yet it counts as implemented.
    EXPECT_TRUE(info.Implements(typeid(Vtrl::IObject)));
    EXPECT_FALSE(info.Implements(typeid(IUnrelated)));
    EXPECT_FALSE(Vtrl::FindClassInfo(u"Test.Unknown", info));
}

TEST(Registry, DuplicatesAreRefusedAndWithdrawalWorks)
{
    class CLocal : public Vtrl::IObject {};
    // The registry is one to one: the first call reuses a name that is taken, the second gives a
    // second name to a class that already has one.
    EXPECT_THROW(Vtrl::RegisterCreateObjectFunction(&Vtrl::CreateInstance<CLocal>, typeid(CLocal), u"Test.Square"),
                 Vtrl::CInternalError);
    EXPECT_THROW(Vtrl::RegisterCreateObjectFunction(&Vtrl::CreateInstance<CSquare>, typeid(CSquare), u"Test.Other"),
                 Vtrl::CInternalError);
    {
        // The registration lasts as long as this object, and its destructor withdraws the name at
        // the closing brace.
        Vtrl::CClassRegistration<CLocal> local(u"Test.Local");
        EXPECT_TRUE(Vtrl::IsRegisteredClassName(u"Test.Local"));
        EXPECT_TRUE(Vtrl::DoCreateObject(u"Test.Local"));
    }
    EXPECT_FALSE(Vtrl::IsRegisteredClassName(u"Test.Local"));
    // For an unknown name DoCreateObject returns an empty result, while CreateObject raises.
    EXPECT_FALSE(Vtrl::DoCreateObject(u"Test.Local"));
}

TEST(Registry, StaticPartRecordsRegistrationErrors)
{
    class CLocal : public Vtrl::IObject {};
    // Between Begin and End, registration errors are stored instead of raised. The test must close
    // the section again, or later tests would run inside it.
    Vtrl::BeginStaticPart();
    EXPECT_FALSE(Vtrl::HasStaticPartError());
    {
        // A duplicate name inside the static part is recorded, not thrown.
        Vtrl::CClassRegistration<CLocal> duplicate(u"Test.Square");
        EXPECT_TRUE(Vtrl::HasStaticPartError());
    }
    Vtrl::EndStaticPart();
    // The refused duplicate is destroyed by now, and its destructor must not have withdrawn the
    // original owner of the name.
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(u"Test.Square"));
    EXPECT_FALSE(Vtrl::HasRegisteredClassName(typeid(CLocal)));
    Vtrl::BeginStaticPart();
    // Beginning a new static part discards the error recorded in the previous one.
    EXPECT_FALSE(Vtrl::HasStaticPartError());
    Vtrl::EndStaticPart();
}

TEST(Registry, ConcurrentCreationByName)
{
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    std::atomic<int> created{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                Vtrl::CPtr<IShape> shape = Vtrl::CreateObject<IShape>(u"Test.Square");
                // The second pointer makes every round raise and lower the count as well as create
                // by name. Both go out of scope at the end of the round, which destroys the
                // square.
                Vtrl::CPtr<IShape> copy = shape;
                if (copy->Corners() == 4) {
                    ++created;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Read after all joins, so the total is final: 8 threads with 2000 rounds each give 16000.
    EXPECT_EQ(created, threads * perThread);
    EXPECT_EQ(g_alive, 0);
}

} // namespace
