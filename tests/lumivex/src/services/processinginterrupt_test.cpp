// The processing interrupt: one process-wide callback, set and asked under one re-entrant lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Image/processinginterrupt.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace {

// Only Raise throws this error, so a caught exception that answers to it must come from the
// callback and not from the interrupt itself.
inline constexpr Vtrl::CError ERR_TEST_CALLBACK{u"ERR_TEST_CALLBACK"};

Vtrl::CPtr<Image::IImageProcessingInterrupt> Interrupt()
{
    return Vtrl::CreateObject<Image::IImageProcessingInterrupt>(u"Image.ImageProcessingInterrupt");
}

bool Stop()
{
    return false;
}
bool GoOn()
{
    return true;
}
// Replaces itself by Stop and lets this one call go on.
bool ReplaceBySelf()
{
    Interrupt()->SetCallback(&Stop);
    return true;
}
// Leaves by the exception and never produces an answer, so Check has no result to hand on.
bool Raise()
{
    Vtrl::GenerateCheck(ERR_TEST_CALLBACK);
}

// A callback that reports it runs and waits until the test releases it.
std::promise<void>* g_entered = nullptr;
// A callback is a plain function without arguments, so it can reach the test's promise and future
// only through these two pointers. They point to locals of the running test: they must be set
// before WaitForRelease is installed and cleared before those locals die.
std::shared_future<void>* g_release = nullptr;
bool WaitForRelease()
{
    // A promise can be fulfilled only once, so WaitForRelease may run only once for each promise;
    // a second run would throw std::future_error.
    g_entered->set_value();
    g_release->wait();
    return false;
}

// The switch is process-wide: every test leaves it without a callback.
class ProcessingInterrupt : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a callback left behind cannot decide the answers in
    // the next test.
    ~ProcessingInterrupt() override { Interrupt()->SetCallback(nullptr); }
};

TEST_F(ProcessingInterrupt, AnswersThroughTheCallback)
{
    const Vtrl::CPtr<Image::IImageProcessingInterrupt> interrupt = Interrupt();
    // With no callback set the answer is true: processing goes on.
    EXPECT_TRUE(interrupt->Check());
    interrupt->SetCallback(&Stop);
    EXPECT_FALSE(interrupt->Check());
    interrupt->SetCallback(&GoOn);
    EXPECT_TRUE(interrupt->Check());
    interrupt->SetCallback(&Stop);
    // Stop is in place just before, so the true that follows shows that nullptr removes a
    // callback.
    interrupt->SetCallback(nullptr);
    EXPECT_TRUE(interrupt->Check());
}

TEST_F(ProcessingInterrupt, EveryCreationIsTheSameSwitch)
{
    const Vtrl::CPtr<Image::IImageProcessingInterrupt> first = Interrupt();
    const Vtrl::CPtr<Image::IImageProcessingInterrupt> second = Interrupt();
    EXPECT_EQ(first, second);
    first->SetCallback(&Stop);
    EXPECT_FALSE(second->Check());
}

TEST_F(ProcessingInterrupt, TheCallbackMaySetTheCallback)
{
    const Vtrl::CPtr<Image::IImageProcessingInterrupt> interrupt = Interrupt();
    // ReplaceBySelf calls SetCallback from inside Check, on the thread that already holds the
    // lock; a lock that is not re-entrant would hang here. The first Check still returns the old
    // callback's true, and the second one runs Stop.
    interrupt->SetCallback(&ReplaceBySelf);
    EXPECT_TRUE(interrupt->Check());
    EXPECT_FALSE(interrupt->Check());
}

TEST_F(ProcessingInterrupt, ARaisingCallbackLeavesTheLock)
{
    const Vtrl::CPtr<Image::IImageProcessingInterrupt> interrupt = Interrupt();
    interrupt->SetCallback(&Raise);
    try {
        interrupt->Check();
        ADD_FAILURE() << "the callback's error was lost";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_TEST_CALLBACK));
    }
    // Another thread can take the lock: a set there returns.
    std::future<void> set = std::async(std::launch::async, [&] { interrupt->SetCallback(&Stop); });
    // The 20 seconds are a ceiling and not a delay: wait_for returns as soon as the set is done.
    // The set runs on another thread because this one could re-enter a lock it had kept by
    // mistake.
    ASSERT_EQ(set.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(interrupt->Check());
}

TEST_F(ProcessingInterrupt, ASetFromAnotherThreadWaitsForTheRunningCallback)
{
    const Vtrl::CPtr<Image::IImageProcessingInterrupt> interrupt = Interrupt();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    g_entered = &entered;
    g_release = &released;
    interrupt->SetCallback(&WaitForRelease);
    std::future<bool> check = std::async(std::launch::async, [&] { return interrupt->Check(); });
    // The setter may start only once the callback is known to run, that is, while Check holds the
    // lock.
    entered.get_future().wait();
    std::atomic<bool> setDone{false};
    std::thread setter([&] {
        interrupt->SetCallback(&GoOn);
        setDone = true;
    });
    // While the callback runs the setter stays blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(setDone);
    release.set_value();
    // The answer is that of WaitForRelease, the callback in place when Check began, and not that
    // of the waiting GoOn.
    EXPECT_FALSE(check.get());
    // After the join the store to setDone is certain, and so is GoOn for the last Check.
    setter.join();
    EXPECT_TRUE(setDone);
    EXPECT_TRUE(interrupt->Check());
    g_entered = nullptr;
    g_release = nullptr;
}

} // namespace
