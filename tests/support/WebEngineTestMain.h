#pragma once

#include <QApplication>
#include <QtTest>

#include "support/TestEnvironment.h"
#include "support/WebEngineTestSetup.h"

// QLN_TEST_MAIN for tests that show web pages: the program's scheme is
// registered before the application object, the engine runs without its
// sandbox under root, every request off the machine is refused, and the run
// fails when one was tried that no test expected. Such tests are added with
// qln_add_webengine_test, which runs them one at a time.
#define QLN_WEBENGINE_TEST_MAIN(TestObject)                   \
    int main(int argc, char** argv) {                         \
        qln::test::TestEnvironment::setUp();                  \
        qln::test::WebEngineTestSetup::beforeApplication();   \
        QApplication app(argc, argv);                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);              \
        qln::test::WebEngineTestSetup::afterApplication();    \
        int result = 0;                                       \
        {                                                     \
            TestObject tc;                                    \
            QTEST_SET_MAIN_SOURCE_PATH                        \
            result = QTest::qExec(&tc, argc, argv);           \
        }                                                     \
        return qln::test::WebEngineTestSetup::finish(result); \
    }
