/*
 * Checks how BackgroundTasks counts the work it starts. Tasks are held on a shared future, so a
 * test decides when they end and can look at the count before and after. Waiting comes in two
 * forms: with a time limit it tells whether all tasks ended, without one it blocks until they
 * have.
 */
#include "platform/background_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using tessary::platform::BackgroundTasks;
using namespace std::chrono_literals;

TEST(BackgroundTasks, CountsRunningTasksUntilTheyReturn) {
    BackgroundTasks tasks;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i) tasks.start([released] { released.wait(); });

    // Exact without any sleep, since none of the three can return before release is set.
    EXPECT_EQ(tasks.running(), 3u);
    EXPECT_FALSE(tasks.wait_until_idle(20ms));
    release.set_value();
    tasks.wait_until_idle();
    EXPECT_EQ(tasks.running(), 0u);
}

TEST(BackgroundTasks, ATaskThatThrowsEndsQuietlyAndIsCounted) {
    BackgroundTasks tasks;
    tasks.start([] { throw std::runtime_error("the page went away"); });
    // The limit turns a lost count into a failed test instead of a hang.
    EXPECT_TRUE(tasks.wait_until_idle(10s));
}

TEST(BackgroundTasks, TasksMayOutliveTheObjectThatStartedThem) {
    std::promise<void> release;
    std::atomic<bool> ran = false;
    BackgroundTasks observer;
    {
        BackgroundTasks tasks;
        observer = tasks;  // copies share one count
        tasks.start([&, released = release.get_future().share()] {
            released.wait();
            ran = true;
        });
    }
    release.set_value();
    // Must come before the test returns, because the task writes to `ran` by reference.
    observer.wait_until_idle();
    EXPECT_TRUE(ran);
}
