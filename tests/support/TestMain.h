#pragma once

#include <QApplication>
#include <QtTest>

#include "support/TestEnvironment.h"

// Replaces QTEST_MAIN: sets up the per-process test environment before the
// application object is created, then runs the Qt Test class.
#define QLN_TEST_MAIN(TestObject)                                  \
    int main(int argc, char** argv) {                              \
        qln::test::TestEnvironment::setUp();                       \
        QApplication app(argc, argv);                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                   \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }
