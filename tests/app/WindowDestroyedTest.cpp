// The real program on a virtual X server: when another client destroys its
// main window (as a display server or window manager may), the program ends
// through the window's close path, as after SIGTERM, instead of playing on
// with nothing on screen.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>

#include <memory>

#include "support/CapturedSound.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln::test;

namespace {

// Ends the connection on each way out of the test, including a skip or a failed check, since both
// return from the function early.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The request creates the atom if it does not exist yet, so XCB_ATOM_NONE comes back when the
// request itself failed. XCB replies are malloc'ed and belong to the caller, hence the free
// deleter.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The mapped top-level window whose _NET_WM_PID is pid, or 0.
xcb_window_t shownWindowOf(xcb_connection_t* c, qint64 pid) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    // The tree query lists the root's direct children and nothing nested deeper, on the first
    // screen.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &free);
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &free);
        // A child can vanish between the tree query and this one; its null reply skips it instead
        // of ending the search.
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> prop(
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            &free);
        // One 32-bit CARDINAL is 4 bytes long. A window without the property yields length 0, so
        // the value is not read.
        if (prop && xcb_get_property_value_length(prop.get()) == 4 &&
            *static_cast<const uint32_t*>(xcb_get_property_value(prop.get())) == uint32_t(pid))
            return children[i];
    }
    return 0;
}

}  // namespace

class WindowDestroyedTest : public QObject {
    Q_OBJECT
private slots:
    void destroyedWindowRunsTheClosePath();
};

void WindowDestroyedTest::destroyedWindowRunsTheClosePath() {
    Connection x(xcb_connect(nullptr, nullptr));
    // xcb_connect returns an object even when it cannot connect, so the error state has to be
    // asked for as well as the pointer.
    if (!x || xcb_connection_has_error(x.get())) QSKIP("no X server (run under xvfb-run)");
    AudioSpec spec;
    spec.fileName = "long.flac";
    spec.seconds = 20;
    const QString tone = Fixtures::generate(TestEnvironment::makeDir("window-destroyed"), spec);
    QVERIFY(!tone.isEmpty());
    const QString state = QDir(qEnvironmentVariable("QUILLON_HOME")).filePath("player_state.yaml");
    // With any earlier state file gone, one found at the end was written by this run.
    QFile::remove(state);

    QProcess quillon;
    quillon.setProgram(QUILLON_BINARY);
    quillon.setArguments({tone});
    quillon.start();
    QVERIFY(quillon.waitForStarted(10000));
    CapturedSound sound;
    QByteArray err;
    xcb_window_t window = 0;
    const bool up = waitUntil(
        [&] {
            err += quillon.readAllStandardError();
            if (!window) window = shownWindowOf(x.get(), quillon.processId());
            // The window is looked up until found and then kept; sound is not polled before that.
            return window && sound.poll() > 4410;
        },
        scaledMs(30000));
    // A failed QVERIFY2 returns at once, so the player is stopped first.
    if (!up) quillon.kill();
    QVERIFY2(up, err.constData());
    QVERIFY(!QFile::exists(state));

    QElapsedTimer clock;
    clock.start();
    xcb_destroy_window(x.get(), window);
    // XCB buffers requests; without the flush the destroy request could stay in this process while
    // the wait below runs out.
    xcb_flush(x.get());
    // The wait is longer than the limit checked below, so an end after 4 s (unscaled) still fails,
    // but without a kill.
    const bool ended = quillon.waitForFinished(scaledMs(5000));
    if (!ended) quillon.kill();
    err += quillon.readAllStandardError();
    QVERIFY2(ended && clock.elapsed() < scaledMs(3000), err.constData());
    QVERIFY2(quillon.exitStatus() == QProcess::NormalExit && quillon.exitCode() == 0, err.constData());
    QVERIFY2(err.contains("[Quillon] Window destroyed by the display server: closing"), err.constData());
    QVERIFY(QFile::exists(state));
}

QLN_TEST_MAIN(WindowDestroyedTest)
#include "WindowDestroyedTest.moc"
