#include <QTimer>

#include <cstdio>

#include "app/App.h"
#include "app/CommandLine.h"
#include "audio/PlayerEngine.h"
#include "browser/AppUrlScheme.h"
#include "browser/RedactedUrl.h"
#include "platform/NativeWindowWatch.h"
#include "platform/TerminationSignals.h"
#include "ui/MainWindow.h"

using namespace qln;

int main(int argc, char** argv) {
    // The web engine wants its schemes before any application object exists.
    registerAppUrlScheme();

    // The video player's back-end: Qt's FFmpeg one decodes with Debian's
    // libraries and reads the ffmpeg pipe device; the GStreamer one would need
    // plug-in packages the program does not install.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    App app(argc, argv);
    PlayerEngine* engine = app.engine();

    MainWindow window(engine, nullptr);
    window.show();

    // A session ending, `kill` or Ctrl+C: the window's close path writes the
    // state and stops the engine, then the event loop ends.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &window, [&window](int number) {
        fprintf(stderr, "[Quillon] Signal %d: closing\n", number);
        window.close();
        QCoreApplication::quit();
    });
    // The display server destroying the window ends the program the same
    // way, rather than leaving it playing with nothing on screen. A window
    // Qt replaces by a new native one (or destroys itself) is not that.
    NativeWindowWatch windowWatch;
    windowWatch.watch(quintptr(window.winId()));
    QObject::connect(&windowWatch, &NativeWindowWatch::windowDestroyed, &window, [&window](quintptr id) {
        if (!window.isVisible() || quintptr(window.internalWinId()) != id) return;
        fprintf(stderr, "[Quillon] Window destroyed by the display server: closing\n");
        window.close();
        QCoreApplication::quit();
    });

    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromUtf8(argv[i]);
    const CommandLine cl = CommandLine::parse(args);
    const QString text = cl.actionText();
    const QByteArray text8 = text.toUtf8();
    switch (cl.action()) {
    case CommandLine::Action::Video: {
        fprintf(stderr, "[Quillon] Video: %s\n", RedactedUrl::of(text).toUtf8().constData());
        MainWindow* w = &window;
        QTimer::singleShot(cl.actionDelayMs(), [w, text] { w->openVideoStream(text); });
        break;
    }
    case CommandLine::Action::Stream:
        fprintf(stderr, "[Quillon] Stream: %s\n",
                RedactedUrl::of(text, RedactedUrl::LastSegment::Shown).toUtf8().constData());
        QTimer::singleShot(cl.actionDelayMs(), [engine, text] { engine->loadStream(text); });
        break;
    case CommandLine::Action::File:
        fprintf(stderr, "[Quillon] File: %s\n", text8.constData());
        QTimer::singleShot(cl.actionDelayMs(), [engine, text] { engine->playFile(text); });
        break;
    case CommandLine::Action::None:
        break;
    }
    return app.exec();
}
