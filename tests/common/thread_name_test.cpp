/*
 * Checks what a thread is called inside the program and by the system, how an exception that
 * leaves a thread ends the process, and how events reach the one process-wide sink. Threads are
 * joined before their results are read, so the captured locals need no lock.
 */
#include "common/events.h"
#include "common/fatal.h"
#include "common/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <vector>

namespace ov {
namespace {

std::string system_thread_name() {
    char buf[32] = {};
    // Linux keeps 15 bytes and a terminator; glibc refuses a buffer under 16 bytes.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

TEST(ThreadName, FullNameKeptWhileTheSystemGetsFifteenBytes) {
    EXPECT_EQ(thread_name(), "main");
    std::string full, sys, unnamed;
    spawn_named("speech-check-and-preload", [&] {
        full = thread_name();
        sys = system_thread_name();
    }).join();
    EXPECT_EQ(full, "speech-check-and-preload");
    // The first 15 bytes of the full name.
    EXPECT_EQ(sys, "speech-check-an");
    // A cut never splits a character: "é" is two bytes and would straddle byte 15.
    spawn_named("abcdefghijklmn\xC3\xA9z", [&] { sys = system_thread_name(); }).join();
    EXPECT_EQ(sys, "abcdefghijklmn");
    spawn_thread([&] { unnamed = thread_name(); }).join();
    EXPECT_EQ(unnamed, "?");
}

TEST(ThreadNameDeathTest, ExceptionLeavingAThreadBodyIsFatalAndNamesTheThread) {
    // Re-runs the test program for the dying child instead of only forking, which matters once
    // threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ spawn_named("dictation", [] { throw std::runtime_error("boom"); }).join(); },
                 "thread 'dictation' panicked at .*thread_name_test.cpp:[0-9]+:\nboom");
}

TEST(ThreadNameDeathTest, TerminateTakesTheFatalPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A plain std::thread bypasses spawn_named, so the terminate handler must report it, under the
    // name "?".
    EXPECT_DEATH(
        {
            install_terminate_handler();
            std::thread([] { throw std::logic_error("escaped"); }).join();
        },
        "thread '\\?' panicked at .*\nescaped");
}

TEST(Events, SinkGetsEveryEventAndNoneWithoutSink) {
    emit_event("dropped", "null");  // no sink: nothing happens
    std::vector<std::string> got;
    set_event_sink([&](std::optional<std::string> label, std::string event, std::string payload) {
        got.push_back(label.value_or("*") + " " + event + " " + payload);
    });
    emit_event("settings-changed", "null");
    emit_event_to("pill", "pill-state", R"({"kind":"idle"})");
    // The sink holds a reference to the local vector, so it must go before the test returns.
    set_event_sink(nullptr);
    emit_event("after", "null");
    EXPECT_EQ(got, (std::vector<std::string>{"* settings-changed null", R"(pill pill-state {"kind":"idle"})"}));
}

}  // namespace
}  // namespace ov
