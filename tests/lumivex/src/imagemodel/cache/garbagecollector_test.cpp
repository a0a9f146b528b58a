// The image memory budget, the consumer registry and the collector.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Image/garbagecollector.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"

namespace {

namespace GC = GarbageCollector;

// Exercises the process-wide accounting of image memory: a count of bytes in use, a limit, a
// collection threshold and an ordered registry of consumers. The tests move the count by hand,
// start a collection directly or through the budget check, and read the effect from the consumers'
// visit logs and the threshold left behind. A collection visits the registered consumers in order
// and then sets the threshold to four thirds of what is still in use. The limit reported is the
// larger of the one set and that threshold. This state outlives a test, so the fixture checks that
// its tests return the count to zero and the registry to its earlier size.
constexpr int64_t MiB = int64_t{1} << 20;

// A consumer that records its visits in a shared log and runs an optional action inside FreeMemory.
class CTestConsumer : public GC::IMemoryConsumer {
public:
    // With registerNow, the object can be visited before the caller has set m_action. Passing
    // false lets a test finish the setup first and register afterwards.
    explicit CTestConsumer(int id, std::vector<int>* log = nullptr, bool registerNow = true) : m_id(id), m_log(log)
    {
        if (registerNow) {
            GC::RegisterMemoryConsumer(this);
        }
    }
    ~CTestConsumer() override
    {
        // A test may have unregistered this consumer already, and a second unregistration throws,
        // which must not happen in a destructor. The call stands in the destructor body, so it
        // runs before m_action and the other members are destroyed.
        if (GC::IsRegisteredMemoryConsumer(this)) {
            GC::UnregisterMemoryConsumer(this);
        }
    }
    void FreeMemory(bool all) override
    {
        // The visit is recorded before the action runs, so it counts even when the action throws
        // or changes the registry.
        ++m_calls;
        m_lastAll = all;
        if (m_log != nullptr) {
            m_log->push_back(m_id);
        }
        if (m_action) {
            m_action();
        }
    }
    // Runs last in FreeMemory. It may destroy other consumers, but not its own, because this
    // function object is still executing.
    std::function<void()> m_action;
    int m_calls = 0;
    bool m_lastAll = false;

private:
    int m_id;
    // Not owned; null turns logging off. The vector must outlive every collection that can visit
    // this consumer.
    std::vector<int>* m_log;
};

// Every test starts and ends with nothing counted and the limit of the module's load.
class GarbageCollectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so a leftover count is not mistaken for this
        // test's own result.
        ASSERT_EQ(GC::GetUsedMemory(), 0);
        m_consumersBefore = GC::RegisteredMemoryConsumerCount();
        // Setting the limit also resets the threshold to 0, so a collection in an earlier test
        // cannot hold back one in this test.
        GC::SetMemoryLimit(LoadLimit());
    }
    void TearDown() override
    {
        EXPECT_EQ(GC::GetUsedMemory(), 0);
        EXPECT_EQ(GC::RegisteredMemoryConsumerCount(), m_consumersBefore);
        GC::SetMemoryLimit(LoadLimit());
    }
    static int64_t LoadLimit() { return GC::MemoryBudgetForPhysicalMemory(Vtrl::TotalPhysicalMemory()); }
    int32_t m_consumersBefore = 0;
};

TEST(GarbageCollectorBudget, OneEighthOfPhysicalMemoryClamped)
{
    struct CCase {
        uint64_t physical;
        int64_t budget;
    };
    // The rows sit on both sides of each clamp. 800 MiB + 7 divided by 8 drops the remainder and
    // gives 100 MiB, while 2048 MiB - 8 gives one byte less than the upper bound. UINT64_MAX would
    // turn negative if it were made signed before the division.
    const CCase cases[] = {
        {0, 64 * MiB},
        {128 * MiB, 64 * MiB},
        {256 * MiB, 64 * MiB},
        {512 * MiB + 7, 64 * MiB},
        {800 * MiB + 7, 100 * MiB},
        {1024 * MiB, 128 * MiB},
        {2048 * MiB - 8, 256 * MiB - 1},
        {2048 * MiB, 256 * MiB},
        {uint64_t{64} << 30, 256 * MiB},
        {UINT64_MAX, 256 * MiB},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(GC::MemoryBudgetForPhysicalMemory(c.physical), c.budget) << c.physical;
    }
}

TEST(GarbageCollectorBudget, ThresholdIsFourThirdsTruncated)
{
    struct CCase {
        int64_t used;
        int64_t threshold;
    };
    // 1000 x 4 / 3 = 1333.3 becomes 1333, and 2 x 4 / 3 = 2.67 becomes 2. Four thirds of INT64_MAX
    // do not fit in 64 bits, so the result stays at INT64_MAX.
    const CCase cases[] = {{0, 0}, {1, 1}, {2, 2}, {1000, 1333}, {90 * MiB, 120 * MiB}, {INT64_MAX, INT64_MAX}};
    for (const CCase& c : cases) {
        EXPECT_EQ(GC::CollectionThresholdFor(c.used), c.threshold) << c.used;
    }
    EXPECT_THROW(GC::CollectionThresholdFor(-1), Vtrl::CInternalError);
}

TEST_F(GarbageCollectorTest, LimitAtLoadComesFromPhysicalMemory)
{
    const int64_t limit = GC::GetMemoryLimit();
    EXPECT_GE(limit, GC::MinImageMemoryBudget);
    EXPECT_LE(limit, GC::MaxImageMemoryBudget);
    EXPECT_EQ(GC::GetCollectionThreshold(), 0);
}

TEST_F(GarbageCollectorTest, AccountingErrors)
{
    GC::AddUsedMemory(0);
    GC::AddUsedMemory(100);
    EXPECT_EQ(GC::GetUsedMemory(), 100);
    EXPECT_THROW(GC::AddUsedMemory(-1), Vtrl::CInternalError);
    // 100 + INT64_MAX would overflow the count, so the call is refused. As the check below shows,
    // a refused call leaves the count at 100.
    EXPECT_THROW(GC::AddUsedMemory(INT64_MAX), Vtrl::CInternalError);
    EXPECT_THROW(GC::SubtractUsedMemory(-1), Vtrl::CInternalError);
    EXPECT_THROW(GC::SubtractUsedMemory(101), Vtrl::CInternalError);
    EXPECT_EQ(GC::GetUsedMemory(), 100);
    GC::SubtractUsedMemory(100);
    EXPECT_EQ(GC::GetUsedMemory(), 0);
}

TEST_F(GarbageCollectorTest, RegistryErrors)
{
    CTestConsumer consumer(1);
    EXPECT_TRUE(GC::IsRegisteredMemoryConsumer(&consumer));
    EXPECT_THROW(GC::RegisterMemoryConsumer(&consumer), Vtrl::CInternalError);
    EXPECT_THROW(GC::RegisterMemoryConsumer(nullptr), Vtrl::CInternalError);
    CTestConsumer unregistered(2, nullptr, false);
    EXPECT_THROW(GC::UnregisterMemoryConsumer(&unregistered), Vtrl::CInternalError);
    GC::UnregisterMemoryConsumer(&consumer);
    EXPECT_FALSE(GC::IsRegisteredMemoryConsumer(&consumer));
    EXPECT_THROW(GC::UnregisterMemoryConsumer(&consumer), Vtrl::CInternalError);
}

TEST_F(GarbageCollectorTest, ConsumersFreedInRegistrationOrder)
{
    std::vector<int> log;
    std::vector<std::unique_ptr<CTestConsumer>> consumers;
    for (int id = 0; id < 5; ++id) {
        consumers.push_back(std::make_unique<CTestConsumer>(id, &log));
    }
    consumers[2].reset(); // the others keep their order
    // A late registration goes to the end and does not take the place freed by consumer 2, so 5
    // comes last in the log.
    consumers.push_back(std::make_unique<CTestConsumer>(5, &log));
    GC::CollectGarbage(true);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 3, 4, 5}));
    EXPECT_TRUE(consumers[0]->m_lastAll);
    log.clear();
    GC::CollectGarbage(false);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 3, 4, 5}));
    EXPECT_FALSE(consumers[5]->m_lastAll);
}

TEST_F(GarbageCollectorTest, ConsumerUnregisteringAnotherDuringCollection)
{
    std::vector<int> log;
    auto first = std::make_unique<CTestConsumer>(0, &log);
    auto second = std::make_unique<CTestConsumer>(1, &log);
    auto third = std::make_unique<CTestConsumer>(2, &log);
    auto fourth = std::make_unique<CTestConsumer>(3, &log);
    std::unique_ptr<CTestConsumer> late;
    // The second destroys the consumer before it (already visited) and the one after it (not yet
    // visited: skipped), and registers a new one (left for the next collection).
    second->m_action = [&] {
        first.reset();
        third.reset();
        late = std::make_unique<CTestConsumer>(4, &log);
    };
    GC::CollectGarbage(false);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 3}));
    // Left in place, the action would run again in the next collection and replace late with yet
    // another consumer.
    second->m_action = nullptr;
    log.clear();
    GC::CollectGarbage(false);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 4}));
}

TEST_F(GarbageCollectorTest, ConsumerUnregisteringItselfAndEveryOther)
{
    std::vector<int> log;
    auto a = std::make_unique<CTestConsumer>(0, &log);
    auto b = std::make_unique<CTestConsumer>(1, &log);
    auto c = std::make_unique<CTestConsumer>(2, &log);
    // Unregisters its own consumer without destroying it, since the lambda lives inside that
    // object. With b and c gone too, the walk has to end after its first visit.
    a->m_action = [&] {
        GC::UnregisterMemoryConsumer(a.get());
        b.reset();
        c.reset();
    };
    GC::CollectGarbage(true);
    EXPECT_EQ(log, (std::vector<int>{0}));
    EXPECT_FALSE(GC::IsRegisteredMemoryConsumer(a.get()));
}

TEST_F(GarbageCollectorTest, CollectionFromInsideFreeMemoryDoesNothing)
{
    std::vector<int> log;
    CTestConsumer a(0, &log);
    // If nested collections were not ignored, each visit would start another one and the recursion
    // would not end.
    a.m_action = [] {
        GC::CollectGarbage(true);
        GC::CollectGarbageIfOverBudget();
    };
    // Usage above the limit makes the nested budget check eligible to collect, so only the running
    // collection can be what stops it.
    GC::AddUsedMemory(GC::GetMemoryLimit() + 1);
    GC::CollectGarbage(false);
    EXPECT_EQ(log, (std::vector<int>{0}));
    GC::SubtractUsedMemory(GC::GetUsedMemory());
}

TEST_F(GarbageCollectorTest, NoConsumersOnlySetsThreshold)
{
    GC::SetMemoryLimit(64 * MiB);
    GC::AddUsedMemory(90 * MiB);
    GC::CollectGarbage(false);
    EXPECT_EQ(GC::GetCollectionThreshold(), 120 * MiB);
    EXPECT_EQ(GC::GetMemoryLimit(), 120 * MiB); // the threshold, being above the limit
    GC::SubtractUsedMemory(90 * MiB);
    GC::AddUsedMemory(1000);
    // The threshold is computed afresh and can fall: 1000 bytes give 1333, which is below the
    // limit set, so GetMemoryLimit reports 64 MiB again.
    GC::CollectGarbage(true);
    EXPECT_EQ(GC::GetCollectionThreshold(), 1333);
    EXPECT_EQ(GC::GetMemoryLimit(), 64 * MiB);
    GC::SubtractUsedMemory(1000);
}

TEST_F(GarbageCollectorTest, CollectsOnlyAboveLimitAndThreshold)
{
    CTestConsumer consumer(0);
    GC::SetMemoryLimit(64 * MiB);
    GC::AddUsedMemory(64 * MiB);
    GC::CollectGarbageIfOverBudget();
    EXPECT_EQ(consumer.m_calls, 0); // equal to the limit
    GC::AddUsedMemory(1);
    GC::CollectGarbageIfOverBudget();
    EXPECT_EQ(consumer.m_calls, 1);
    EXPECT_FALSE(consumer.m_lastAll);
    // The consumer frees nothing, so the threshold follows from the whole 64 MiB + 1.
    EXPECT_EQ(GC::GetCollectionThreshold(), GC::CollectionThresholdFor(64 * MiB + 1));
    GC::SubtractUsedMemory(GC::GetUsedMemory());

    // After a collection that leaves 90 MiB, the next waits for more than 120 MiB.
    GC::AddUsedMemory(90 * MiB);
    GC::CollectGarbage(false);
    EXPECT_EQ(consumer.m_calls, 2);
    // 90 + 30 = 120 MiB equals the threshold. Usage has to exceed it, so one more byte is needed
    // to collect.
    GC::AddUsedMemory(30 * MiB);
    GC::CollectGarbageIfOverBudget();
    EXPECT_EQ(consumer.m_calls, 2);
    GC::AddUsedMemory(1);
    GC::CollectGarbageIfOverBudget();
    EXPECT_EQ(consumer.m_calls, 3);
    GC::SubtractUsedMemory(GC::GetUsedMemory());
}

TEST_F(GarbageCollectorTest, CollectionThresholdFollowsWhatConsumersFree)
{
    CTestConsumer consumer(0);
    // Leaves exactly 3000 bytes counted. The threshold of 4000 checked below shows that it is
    // computed after the visits, not from the 10000 counted before them.
    consumer.m_action = [] { GC::SubtractUsedMemory(GC::GetUsedMemory() - 3000); };
    GC::SetMemoryLimit(1000);
    GC::AddUsedMemory(10000);
    GC::CollectGarbageIfOverBudget();
    EXPECT_EQ(consumer.m_calls, 1);
    EXPECT_EQ(GC::GetUsedMemory(), 3000);
    EXPECT_EQ(GC::GetCollectionThreshold(), 4000);
    GC::SubtractUsedMemory(3000);
}

TEST_F(GarbageCollectorTest, SetMemoryLimitCollectsBelowUsage)
{
    CTestConsumer consumer(0);
    GC::SetMemoryLimit(1000);
    GC::AddUsedMemory(900);
    GC::CollectGarbage(true);
    EXPECT_EQ(GC::GetCollectionThreshold(), 1200);
    EXPECT_EQ(consumer.m_calls, 1);

    GC::SetMemoryLimit(2000); // above the usage: nothing, and the threshold is reset
    EXPECT_EQ(consumer.m_calls, 1);
    EXPECT_EQ(GC::GetCollectionThreshold(), 0);
    EXPECT_EQ(GC::GetMemoryLimit(), 2000);

    GC::CollectGarbage(true);
    EXPECT_EQ(GC::GetCollectionThreshold(), 1200);
    GC::SetMemoryLimit(899); // the threshold (1200) is reset first, so the collection runs
    // Three calls: the two explicit collections and the one started by the lower limit. The last
    // is a partial one, with all false.
    EXPECT_EQ(consumer.m_calls, 3);
    EXPECT_FALSE(consumer.m_lastAll);
    EXPECT_EQ(GC::GetCollectionThreshold(), 1200);

    // The 900 bytes in use exceed both -5 and the reset threshold of 0, so a collection runs. It
    // leaves a threshold of 1200, which GetMemoryLimit then reports instead of -5.
    GC::SetMemoryLimit(-5); // stored as given
    EXPECT_EQ(consumer.m_calls, 4);
    EXPECT_EQ(GC::GetMemoryLimit(), 1200);
    GC::SubtractUsedMemory(900);
    // A usage of 0 is above -5 but not above the threshold of 0, and both have to be exceeded.
    GC::SetMemoryLimit(-5); // nothing used: no collection
    EXPECT_EQ(consumer.m_calls, 4);
    EXPECT_EQ(GC::GetMemoryLimit(), 0); // the larger of the limit and the threshold
}

TEST_F(GarbageCollectorTest, ExceptionFromConsumerEndsCollection)
{
    std::vector<int> log;
    CTestConsumer a(0, &log);
    CTestConsumer b(1, &log);
    a.m_action = [] { Vtrl::InternalError(); };
    EXPECT_THROW(GC::CollectGarbage(false), Vtrl::CInternalError);
    EXPECT_EQ(log, (std::vector<int>{0}));
    a.m_action = nullptr;
    log.clear();
    // Collections started during a running one do nothing. Had the exception left that state
    // behind, this call would visit nobody and the log would stay empty.
    GC::CollectGarbage(false); // the registry is usable again
    EXPECT_EQ(log, (std::vector<int>{0, 1}));
}

// Threads register, use and destroy consumers, count memory and collect at once: nothing is
// lost, no consumer is visited after its destruction (the sanitizer build checks that), and the
// counts come back to where they started.
TEST_F(GarbageCollectorTest, ConcurrentRegistrationAccountingAndCollection)
{
    // With a limit of one byte, it is in practice the threshold alone that holds back the budget
    // collections.
    GC::SetMemoryLimit(1);
    constexpr int ThreadCount = 8;
    constexpr int Rounds = 400;
    std::atomic<int64_t> visits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([t, &visits] {
            // Fixed seeds repeat each thread's sequence of actions, though not the way the threads
            // interleave.
            std::mt19937 random(1234 + t);
            std::vector<std::unique_ptr<CTestConsumer>> mine;
            // This thread's share of the global count. Each thread gives back only what it added,
            // so a subtraction cannot exceed the total.
            int64_t counted = 0;
            for (int round = 0; round < Rounds; ++round) {
                switch (random() % 4) {
                case 0:
                    // Ready before it is registered: other threads' collections may visit it at once.
                    mine.push_back(std::make_unique<CTestConsumer>(t, nullptr, false));
                    mine.back()->m_action = [&visits] { visits.fetch_add(1, std::memory_order_relaxed); };
                    GC::RegisterMemoryConsumer(mine.back().get());
                    break;
                case 1:
                    if (!mine.empty()) {
                        mine.erase(mine.begin() + static_cast<long>(random() % mine.size()));
                    }
                    break;
                case 2: {
                    const int64_t bytes = random() % 5000;
                    GC::AddUsedMemory(bytes);
                    counted += bytes;
                    GC::CollectGarbageIfOverBudget();
                    break;
                }
                default:
                    GC::SubtractUsedMemory(counted);
                    counted = 0;
                    if (random() % 8 == 0) {
                        GC::CollectGarbage(random() % 2 == 0);
                    }
                    break;
                }
            }
            GC::SubtractUsedMemory(counted);
        });
    }
    // The joins come before the checks because each thread destroys its remaining consumers, and
    // so unregisters them, when its lambda ends.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The exact number depends on the interleaving; a positive one shows that collections did
    // reach consumers.
    EXPECT_GT(visits.load(), 0);
    EXPECT_EQ(GC::GetUsedMemory(), 0);
    EXPECT_EQ(GC::RegisteredMemoryConsumerCount(), m_consumersBefore);
}

} // namespace
