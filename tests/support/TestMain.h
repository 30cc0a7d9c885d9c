#pragma once

#include <QtTest>

#include "support/TestEnvironment.h"

// Replaces QTEST_MAIN: sets up the per-process test environment before the
// application object is created, then runs the Qt Test class. A test that
// links Qt Widgets gets a QApplication, any other a QGuiApplication, so the
// tests of the engines run without widgets as the engines do.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#define QLN_TEST_APPLICATION QApplication
#else
#include <QGuiApplication>
#define QLN_TEST_APPLICATION QGuiApplication
#endif

#define QLN_TEST_MAIN(TestObject)                \
    int main(int argc, char** argv) {            \
        qln::test::TestEnvironment::setUp();     \
        QLN_TEST_APPLICATION app(argc, argv);    \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc;                           \
        QTEST_SET_MAIN_SOURCE_PATH               \
        return QTest::qExec(&tc, argc, argv);    \
    }
