// The blend on its own thread while parameters and the widget change on the
// GUI thread: run under ThreadSanitizer, and no NaN ever reaches the output.

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "plugins/PluginInterface.h"
#include "plugins/crossfader/CrossfaderState.h"
#include "plugins/crossfader/CrossfaderWidget.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

// Runs the blend in a loop on a second thread while the main thread changes parameters, moves the
// widget and processes events. The two sides meet only in the plug-in's shared state and in three
// atomics of the test.
class CrossfaderThreadTest : public QObject {
    Q_OBJECT

private slots:
    void blendWhileParametersChange();
};

void CrossfaderThreadTest::blendWhileParametersChange() {
    qn7xf::state().configDir = qln::test::TestEnvironment::makeDir("threads").toStdString();
    auto* widget = qobject_cast<qn7xf::CrossfaderWidget*>(qln_plugin_create_ui(nullptr));
    QVERIFY(widget);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> a(512, 0.5f), b(512, -0.5f), out(512);
        while (!stop.load()) {
            // The negative position means "keep the stored one"; otherwise this thread would
            // overwrite the values set by the other.
            qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 256, 2, -1.0f);
            for (float v : out)
                if (!std::isfinite(v)) finite = false;
            blocks.fetch_add(1);
        }
    });

    // At least 2000 rounds, and more until 100 blocks are done, so a slow start of the thread
    // cannot leave the two without overlap.
    for (int i = 0; i < 2000 || blocks.load() < 100; ++i) {
        qln_plugin_set_param("position", (i % 101) / 100.0);
        qln_plugin_set_param("curve", i % 9);
        qln_plugin_set_param("reversed", i % 2);
        qln_plugin_set_param("smoothing", (i % 7) / 7.0);
        // Must be ignored; a stored NaN would spread through the smoothing into the output.
        qln_plugin_set_param("smoothing", std::nan(""));
        widget->setPosition(float(i % 13) / 12.0f);
        widget->setCurve(i % 9);
        // Delivers the calls that the setters queue for the widget.
        QCoreApplication::processEvents();
        (void)qln_plugin_get_param("position");
    }
    stop = true;
    // Joined before any check: a failing QVERIFY returns, and destroying a std::thread that is
    // still joinable ends the program.
    audio.join();
    QVERIFY(finite.load());
    qln_plugin_destroy_ui(widget);
}

QLN_TEST_MAIN(CrossfaderThreadTest)
#include "CrossfaderThreadTest.moc"
