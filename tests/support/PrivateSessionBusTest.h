#pragma once

#include "support/PrivateSessionBus.h"

#include <gtest/gtest.h>

// A suite of tests on a session bus of their own. One bus for the whole run:
// the process connects to it once, when something first touches the bus.
// Without dbus-daemon every test is skipped.
class PrivateSessionBusTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { bus = new PrivateSessionBus; }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override
    {
        if (!bus->isRunning())
            GTEST_SKIP() << "no dbus-daemon";
    }

    static inline PrivateSessionBus *bus = nullptr;
};
