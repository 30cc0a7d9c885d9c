#pragma once

#include <cstdio>

#include "support/PulseDevice.h"
#include "support/TestMain.h"

// Replaces QLN_TEST_MAIN for a test that plays to the private PulseAudio
// device: the daemon starts before the application object, since PortAudio
// and ALSA read their configuration once. The test class is constructed with
// the device, or with null where pulseaudio is not installed (its cases then
// skip); a device that is installed but does not start fails the test.
#define QLN_REAL_TIME_TEST_MAIN(TestObject)                           \
    int main(int argc, char** argv) {                                 \
        qln::test::TestEnvironment::setUp();                          \
        qln::test::PulseDevice device;                                \
        const bool up = device.start();                               \
        if (!up && qln::test::PulseDevice::available()) {             \
            std::fprintf(stderr, "%s\n", qPrintable(device.error())); \
            return 1;                                                 \
        }                                                             \
        QLN_TEST_APPLICATION app(argc, argv);                         \
        TestObject tc(up ? &device : nullptr);                        \
        QTEST_SET_MAIN_SOURCE_PATH                                    \
        return QTest::qExec(&tc, argc, argv);                         \
    }
