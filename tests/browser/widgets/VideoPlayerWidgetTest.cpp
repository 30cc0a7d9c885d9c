/*
 * Exercises a video player widget from outside and checks what a user would notice: overlay texts,
 * labels, button states, menus, keys, drops and the docked, floating and full-screen modes.
 * Helpers find parts of the player by object name and run its slots through the meta-object
 * system, so a renamed child or slot ends the run instead of failing to compile. Outside programs,
 * modal boxes and menus are stood in for by support objects, which have to be in place before the
 * action that meets them. A test that needs a player builds its own, so no player state passes
 * from one test to the next.
 */
#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "browser/widgets/TvColorDialog.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "support/FakePrograms.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using qln::ResolvedVideoSource;
using qln::VideoPlayerWidget;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::ModalDriver;
using qln::test::ScriptedPrompts;

namespace {

// Tail of the floating window's title. The leading space belongs to it, so a bare title can be
// joined on directly.
const QString kDash = QString::fromUtf8(" \u2014 Quillon");

// The result is never null, so callers use it at once. The search goes through the whole widget
// tree and needs both the object name and the type to match; a miss stops the whole test program,
// since qFatal aborts.
template <typename W>
W* child(VideoPlayerWidget& p, const char* name) {
    W* w = p.findChild<W*>(QLatin1String(name));
    if (!w) qFatal("no child %s", name);
    return w;
}

QLabel* overlay(VideoPlayerWidget& p) {
    return child<QLabel>(p, "overlayLabel");
}

// Player and test share a thread, so the default connection type makes this a direct call and the
// slot's effects can be checked on the next line. The lookup goes by name at run time, which also
// reaches slots that are not public.
void call(VideoPlayerWidget& p, const char* slot) {
    if (!QMetaObject::invokeMethod(&p, slot)) qFatal("no slot %s", slot);
}

// `type` has to spell the slot's parameter type as moc recorded it, and T has to be that very
// type. The value travels as a bare pointer with no check, which is why callers write 0.42f for
// "float" and qint64(0) for "qint64": a plain 0.42 would be a double read as a float.
template <typename T>
void call(VideoPlayerWidget& p, const char* slot, const char* type, T value) {
    // The address of the local copy is good enough because the slot runs before this call returns.
    if (!QMetaObject::invokeMethod(&p, slot, QGenericArgument(type, &value))) qFatal("no slot %s", slot);
}

// Hands the player a finished resolution directly, so a test can choose the kind and the live flag
// without going through openUrl.
void resolve(VideoPlayerWidget& p, int kind, const QString& url, bool live) {
    ResolvedVideoSource src;
    src.kind = kind;
    src.url = url;
    src.isLive = live;
    call(p, "onSourceResolved", "qln::ResolvedVideoSource", src);
}

// Delivers the key straight to the widget, past focus and the shortcut handling, so no active
// window is needed. Tests about shortcuts use QTest::keyClick instead.
bool sendKey(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // A new event counts as accepted. Clearing that first means a true result can only come from a
    // widget that took the key.
    press.ignore();
    QApplication::sendEvent(to, &press);
    return press.isAccepted();
}

// The entries of the right-click menu, opened on `target`.
QStringList menuEntries(QWidget* target) {
    // The driver has to exist before the event goes out: the menu opens and closes inside
    // sendEvent, and its entries are read afterwards.
    ModalDriver driver(QString{});
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    return driver.offered();
}

// A drag that enters `target` and is dropped there, as the user makes it.
void drop(QWidget* target, const QList<QUrl>& urls, bool* accepted) {
    // The events hold a plain pointer to the data and don't own it, so it has to outlive both of
    // them.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starting out ignored makes acceptance something the target has to give; the same goes for
    // the drop below.
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    *accepted = enter.isAccepted();
    // As in a real drag, a target that refuses the enter never sees the drop, and the caller gets
    // false.
    if (!*accepted) return;
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(target, &event);
    *accepted = event.isAccepted();
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table, and the slot of
// the same name without that ending runs once for every row, reading its columns with QFETCH.
class VideoPlayerWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void startsEmpty() {
        VideoPlayerWidget p;
        QCOMPARE(child<QLabel>(p, "timeLabel")->text(), QString("--:-- / --:--"));
        QCOMPARE(child<QToolButton>(p, "speedButton")->text(), QString::fromUtf8("1\u00d7"));
        QCOMPARE(child<QSlider>(p, "volumeSlider")->value(), 80);
        // The slider counts in percent and the audio output from 0 to 1, so 80 has to arrive as
        // 0.8.
        QCOMPARE(p.findChild<QAudioOutput*>()->volume(), 0.8f);
        QCOMPARE(child<QWidget>(p, "VideoControlsBar")->height(), 60);
        // The player is never shown here, so isVisible() would be false for every child.
        // isVisibleTo(&p) asks whether the child would show if the player did, which is what most
        // of these tests need.
        QVERIFY(!overlay(p)->isVisibleTo(&p));
        QVERIFY(!child<QLabel>(p, "liveBadge")->isVisibleTo(&p));
    }

    void mediaStatus_data() {
        QTest::addColumn<QMediaPlayer::MediaStatus>("status");
        QTest::addColumn<QString>("text");  // "" : overlay hidden; "same": left as it was
        QTest::addRow("loading") << QMediaPlayer::LoadingMedia << "Loading...";
        QTest::addRow("loaded") << QMediaPlayer::LoadedMedia << "";
        QTest::addRow("buffered") << QMediaPlayer::BufferedMedia << "";
        QTest::addRow("stalled") << QMediaPlayer::StalledMedia << "Buffering...";
        // The text is compared whole, so this row expects the prefix with nothing after it.
        QTest::addRow("invalid") << QMediaPlayer::InvalidMedia << "Error: ";
        QTest::addRow("buffering") << QMediaPlayer::BufferingMedia << "same";
        QTest::addRow("end") << QMediaPlayer::EndOfMedia << "same";
        QTest::addRow("none") << QMediaPlayer::NoMedia << "same";
    }

    void mediaStatus() {
        QFETCH(QMediaPlayer::MediaStatus, status);
        QFETCH(QString, text);
        VideoPlayerWidget p;
        p.resize(640, 400);
        // Puts a known text on a visible overlay, so the "same" rows can tell an untouched overlay
        // from one that was hidden or rewritten.
        call(p, "onSourceResolving", "QString", QString("before"));
        auto* bar = child<QProgressBar>(p, "bufferBar");
        // Shown by hand so that the loaded and buffered rows prove the bar gets hidden; otherwise
        // it might just never have appeared.
        bar->show();
        call(p, "onMediaStatusChanged", "QMediaPlayer::MediaStatus", status);
        if (text == "same") {
            QCOMPARE(overlay(p)->text(), QString("before"));
            QVERIFY(overlay(p)->isVisibleTo(&p));
        } else if (text.isEmpty()) {
            QVERIFY(!overlay(p)->isVisibleTo(&p));
            QVERIFY(!bar->isVisibleTo(&p));
            QCOMPARE(bar->value(), 100);
        } else {
            QCOMPARE(overlay(p)->text(), text);
            QVERIFY(overlay(p)->isVisibleTo(&p));
        }
    }

    // Walks the fill level through 0.42, 0 and 1. A fraction in between shows text and bar (0.42
    // gives 42), and a full buffer hides both.
    void bufferProgress() {
        VideoPlayerWidget p;
        QSignalSpy repeated(&p, &VideoPlayerWidget::bufferProgressChanged);
        auto* bar = child<QProgressBar>(p, "bufferBar");
        call(p, "onBufferProgressChanged", "float", 0.42f);
        QCOMPARE(overlay(p)->text(), QString("Buffering 42%..."));
        QVERIFY(overlay(p)->isVisibleTo(&p));
        QVERIFY(bar->isVisibleTo(&p));
        QCOMPARE(bar->value(), 42);
        call(p, "onBufferProgressChanged", "float", 0.0f);  // leaves the text alone
        QCOMPARE(overlay(p)->text(), QString("Buffering 42%..."));
        call(p, "onBufferProgressChanged", "float", 1.0f);
        QVERIFY(!overlay(p)->isVisibleTo(&p));
        QVERIFY(!bar->isVisibleTo(&p));
        // Every report is passed on, including the 0.0 that changed no text, so three calls give
        // three signals.
        QCOMPARE(repeated.count(), 3);
        QCOMPARE(repeated.at(0).at(0).toFloat(), 0.42f);
    }

    // Milliseconds are cut off, not rounded: 307999 ms is 307 whole seconds, 5 x 60 + 7, hence
    // 05:07, and 3599999 ms stays at 59:59 without tipping over into an hour. Minutes have two
    // digits throughout, while the hour part appears only when there is one and has no leading
    // zero.
    void formatTime_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << "00:00";
        QTest::addRow("3 min 7 s") << qint64(187000) << "03:07";
        QTest::addRow("5 min 7.9 s") << qint64(307999) << "05:07";
        QTest::addRow("just under an hour") << qint64(3599999) << "59:59";
        QTest::addRow("65 min") << qint64(3900000) << "1:05:00";
        QTest::addRow("1 h 5 min 7 s") << qint64(3907000) << "1:05:07";
        QTest::addRow("12 h") << qint64(43200000) << "12:00:00";
    }

    void formatTime() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(VideoPlayerWidget::formatTime(ms), text);
    }

    void durationAndLiveTimeLabel() {
        VideoPlayerWidget p;
        auto* time = child<QLabel>(p, "timeLabel");
        auto* seek = child<QSlider>(p, "seekSlider");
        call(p, "onDurationChanged", "qint64", qint64(3900000));
        // 3900000 ms is 65 minutes, so the total takes the hour form while the position, still 0,
        // keeps the short one.
        QCOMPARE(time->text(), QString("00:00 / 1:05:00"));
        QVERIFY(seek->isVisibleTo(&p));
        // A duration of 0 means the length is not known: both times turn into dashes and the seek
        // bar goes, as there is nothing to seek in.
        call(p, "onDurationChanged", "qint64", qint64(0));
        QCOMPARE(time->text(), QString("--:-- / --:--"));
        QVERIFY(!seek->isVisibleTo(&p));

        // Live: badge, no seek bar, no time, skips and drags do nothing.
        resolve(p, qln::Hls, "http://127.0.0.1:9/live.m3u8", true);
        QVERIFY(child<QLabel>(p, "liveBadge")->isVisibleTo(&p));
        QCOMPARE(child<QLabel>(p, "liveBadge")->text(), QString(" LIVE "));
        QVERIFY(!seek->isVisibleTo(&p));
        // A duration that turns up after a live source was resolved must not bring the seek bar
        // back or fill in a total.
        call(p, "onDurationChanged", "qint64", qint64(3900000));
        QCOMPARE(time->text(), QString("LIVE / --:--"));
        QVERIFY(!seek->isVisibleTo(&p));
        auto* hide = child<QTimer>(p, "controlsHideTimer");
        call(p, "onSkipBack");
        call(p, "onSkipForward");
        call(p, "onSeekSliderMoved", "int", 500);
        // The arrow keys are still taken on a live source although they do nothing, so they don't
        // travel on to a parent widget.
        QVERIFY(sendKey(&p, Qt::Key_Left));
        QVERIFY(sendKey(&p, Qt::Key_Right));
        // The idle timer serves as the evidence here: the test reads a running one as a sign that
        // a skip or a drag was acted on.
        QVERIFY2(!hide->isActive(), "a live source took a skip");
    }

    // A film's seek bar keeps room to place a position with: the controls
    // that can give way do so before it gets narrower than that, and with
    // room for them all every one of them shows.
    void seekBarKeepsAUsableWidth() {
        VideoPlayerWidget p;
        // Without a known duration the seek bar is hidden and there would be no width to measure.
        call(p, "onDurationChanged", "qint64", qint64(3900000));
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        auto* seek = child<QSlider>(p, "seekSlider");
        QList<QWidget*> optional;
        // The controls allowed to disappear when space runs out. A new one that may give way
        // belongs in this list, or the check on the widest window won't cover it.
        for (const char* name : {"stopButton", "skipBackButton", "skipForwardButton", "muteButton", "volumeSlider",
                                 "speedButton", "colorButton", "fullscreenButton", "popOutButton"})
            optional << child<QWidget>(p, name);
        // Faults are gathered over the whole sweep, so one run reports every bad width and not
        // just the first.
        QStringList faults;
        int shownAtWidest = 0;
        for (int width = 300; width <= 1400; width += 20) {
            p.resize(width, 300);
            // Resizing can show or hide controls, and that posts further layout events. Several
            // rounds let the bar settle before it is measured.
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            QStringList shown;
            for (QWidget* w : optional)
                if (w->isVisibleTo(&p)) shown << w->objectName();
            QVERIFY(seek->isVisibleTo(&p));
            // A narrow seek bar is a fault only while some optional control still takes up room.
            // Once all of them are gone, nothing is left to give way.
            if (!shown.isEmpty() && seek->width() < VideoPlayerWidget::kUsableSeekWidth)
                faults << QString("%1 px: the seek bar is %2 px beside %3")
                              .arg(p.width())
                              .arg(seek->width())
                              .arg(shown.join(", "));
            // Overwritten on every turn, so after the loop it holds the count for the last and
            // widest size, 1400.
            shownAtWidest = int(shown.size());
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
        QCOMPARE(shownAtWidest, int(optional.size()));
    }

    // 719 and 720 sit on either side of a boundary and show that the lower limit belongs to the
    // higher class: exactly 720 is already HD.
    void resolutionText_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("text");
        QTest::addRow("719") << 719 << "SD";
        QTest::addRow("720") << 720 << "HD";
        QTest::addRow("1080") << 1080 << "FHD";
        QTest::addRow("2160") << 2160 << "4K";
    }

    void resolutionText() {
        QFETCH(int, height);
        QFETCH(QString, text);
        QCOMPARE(VideoPlayerWidget::resolutionText(height), text);
    }

    // Muting must not lose the chosen level. 35 on the slider gives 0.35, mute takes the output to
    // 0 and locks the slider, and the second click brings back 0.35 with the slider still at 35.
    void muteAndBack() {
        VideoPlayerWidget p;
        auto* volume = child<QSlider>(p, "volumeSlider");
        auto* mute = child<QPushButton>(p, "muteButton");
        volume->setValue(35);
        QCOMPARE(p.findChild<QAudioOutput*>()->volume(), 0.35f);
        mute->click();
        QCOMPARE(p.findChild<QAudioOutput*>()->volume(), 0.0f);
        QVERIFY(!volume->isEnabled());
        QCOMPARE(mute->toolTip(), QString("Unmute"));
        mute->click();
        QCOMPARE(p.findChild<QAudioOutput*>()->volume(), 0.35f);
        QCOMPARE(volume->value(), 35);
        QVERIFY(volume->isEnabled());
        QCOMPARE(mute->toolTip(), QString("Mute"));
    }

    void speedEntries() {
        VideoPlayerWidget p;
        auto* button = child<QToolButton>(p, "speedButton");
        const QList<QAction*> entries = button->menu()->actions();
        QStringList labels;
        for (QAction* a : entries) labels << a->text();
        QCOMPARE(labels, QString::fromUtf8("0.5\u00d7,0.75\u00d7,1\u00d7,1.25\u00d7,1.5\u00d7,2\u00d7").split(','));
        // Index 2 is the normal rate, checked before anything has been picked.
        QVERIFY(entries[2]->isChecked());
        const QList<qreal> rates = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
        // Going backwards makes 0.5 the last rate set. The check after the loop needs a rate other
        // than the normal one, or a reset to 1 by openUrl would go unnoticed.
        for (int i = entries.size() - 1; i >= 0; --i) {
            entries[i]->trigger();
            QCOMPARE(p.mediaPlayer()->playbackRate(), rates[i]);
            QCOMPARE(button->text(), labels[i]);
            // Exactly one entry may be ticked, so picking a rate has to clear the tick on the one
            // before.
            for (int j = 0; j < entries.size(); ++j) QCOMPARE(entries[j]->isChecked(), i == j);
        }
        p.openUrl("ftp://example.invalid/a");  // another source keeps the rate
        QCOMPARE(p.mediaPlayer()->playbackRate(), 0.5);
    }

    // An empty prefix means the overlay's wording is left open for that row; it still must not be
    // the resolving text.
    void openUrlReplacesResolvingInsideTheCall_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("live");
        QTest::addRow("0 unsupported") << "ftp://example.invalid/video"
                                       << "Error: Unsupported URL scheme: " << false;
        QTest::addRow("1 direct") << "http://127.0.0.1:9/clip.mp4"
                                  << "" << false;
        QTest::addRow("2 hls") << "http://127.0.0.1:9/live/index.m3u8"
                               << "" << true;
        QTest::addRow("4 https webm, no ffmpeg") << "https://127.0.0.1:9/clip.webm"
                                                 << "" << true;
    }

    // No event loop runs between openUrl and the checks, so these sources have to be settled
    // before openUrl returns. A result delivered later would leave "Resolving..." on the overlay.
    void openUrlReplacesResolvingInsideTheCall() {
        QFETCH(QString, url);
        QFETCH(QString, prefix);
        QFETCH(bool, live);
        FakePrograms fakes;
        // A program is on offer so that the last check means something: it could have been started
        // and recorded, yet the count has to stay 0.
        fakes.add("ffmpeg", FakeBehaviour::hanging());
        VideoPlayerWidget p;
        QSignalSpy titles(&p, &VideoPlayerWidget::titleChanged);
        p.openUrl(url);
        QVERIFY(overlay(p)->text() != "Resolving...");
        if (!prefix.isEmpty()) QVERIFY2(overlay(p)->text().startsWith(prefix), qPrintable(overlay(p)->text()));
        QCOMPARE(p.title(), url);
        // The URL serves as the title at once, but no titleChanged goes out for it.
        QCOMPARE(titles.count(), 0);
        QCOMPARE(child<QLabel>(p, "liveBadge")->isVisibleTo(&p), live);
        if (live) QVERIFY(!child<QSlider>(p, "seekSlider")->isVisibleTo(&p));
        QCOMPARE(fakes.calls("ffmpeg").size(), 0);
    }

    void secondOpenUrlKillsTheFirstPipe() {
        FakePrograms fakes;
        fakes.add("ffmpeg", FakeBehaviour::hanging());
        VideoPlayerWidget p;
        p.setPipeReadWait(50);
        p.openUrl("rtmp://127.0.0.1:9/live/key");
        // The process needs time to start. Opening the next URL earlier could leave nothing
        // running to be stopped, and the test would prove nothing.
        QVERIFY(qln::test::waitUntil([&] { return fakes.calls("ffmpeg").size() == 1 && fakes.running() == 1; }));
        QVERIFY(p.findChild<QIODevice*>());
        // An unsupported scheme starts no program of its own, so a count of 0 afterwards can only
        // mean that the first one has ended.
        p.openUrl("ftp://example.invalid/next");
        // Checked without waiting: the old process and its device have to be gone by the time
        // openUrl returns.
        QCOMPARE(fakes.running(), 0);
        QVERIFY(!p.findChild<QIODevice*>());
        QVERIFY(overlay(p)->text().startsWith("Error: Unsupported URL scheme: "));
    }

    void failedPipeShowsItsText() {
        FakePrograms fakes;
        // Keeps an ffmpeg installed on the machine from being found, which would let the stream
        // open after all.
        fakes.hideSystemPrograms();
        fakes.addNotExecutable("ffmpeg");
        VideoPlayerWidget p;
        p.openUrl("rtmp://127.0.0.1:9/live/key");
        QCOMPARE(overlay(p)->text(), QString("Failed to open stream device"));
        // Either outcome is fine: the device was removed, or it is still there but closed.
        QVERIFY(!p.findChild<QIODevice*>() || !p.findChild<QIODevice*>()->isOpen());
        QCOMPARE(p.mediaPlayer()->playbackState(), QMediaPlayer::StoppedState);
    }

    void overlayShowsMarkupAsText() {
        VideoPlayerWidget p;
        call(p, "onSourceFailed", "QString", QString("<b>bold</b> <img src=x>"));
        // QLabel guesses the format by default and would render these tags. Error texts can carry
        // foreign content, so the label has to be fixed to plain text.
        QCOMPARE(overlay(p)->textFormat(), Qt::PlainText);
        QCOMPARE(overlay(p)->text(), QString("Error: <b>bold</b> <img src=x>"));
    }

    void colourDialogIsReusedAndKeepsTheValues() {
        VideoPlayerWidget p;
        call(p, "onColorSettings");
        auto* dialog = p.findChild<qln::TvColorDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        // Found by position, as the fourth slider in the dialog. Adding or moving a slider ahead
        // of it makes this pick another one.
        QSlider* hue = dialog->findChildren<QSlider*>().at(3);
        hue->setValue(157);
        // The slider holds hundredths, so 157 stands for 1.57.
        QCOMPARE(p.colorValues().hue, 1.57f);
        dialog->close();
        call(p, "onColorSettings");
        // Closing hides the dialog without deleting it. A second dialog here would start without
        // the user's settings.
        QCOMPARE(p.findChildren<qln::TvColorDialog*>().size(), 1);
        QVERIFY(dialog->isVisible());
        QCOMPARE(hue->value(), 157);
    }

    // Inside a host and not popped out, the player counts as docked, so its menu offers to pop out
    // and has no dock entry. The order of the entries is part of the check.
    void menusOfEachMode() {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* p = new VideoPlayerWidget(&host);
        layout->addWidget(p);
        host.show();
        const QStringList docked = menuEntries(p);
        QCOMPARE(docked, QStringList({"Open Video URL...", "Play", "Stop", "Fullscreen", "Pop Out to Floating Window",
                                      "Video Color Adjustments..."}));
        // The picture opens the same menu.
        QCOMPARE(menuEntries(p->findChild<QVideoWidget*>()), docked);
    }

    void floatingMenu() {
        VideoPlayerWidget p;
        p.popOut();
        const QStringList floating = menuEntries(&p);
        QCOMPARE(floating, QStringList({QString::fromUtf8("\u2b05  Dock Back into Main Window"), "Open Video URL...",
                                        "Play", "Stop", "Fullscreen", "Video Color Adjustments..."}));
        // The dock entry asks to go back.
        QSignalSpy dockIn(&p, &VideoPlayerWidget::requestDockIn);
        {
            // The text has to match the entry character for character, with the arrow and both
            // spaces, for the driver to pick it.
            ModalDriver driver(QString::fromUtf8("\u2b05  Dock Back into Main Window"));
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), p.mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(&p, &event);
        }
        QCOMPARE(dockIn.count(), 1);
    }

    void floatingWindowTitleAndClose() {
        QWidget host;
        auto* p = new VideoPlayerWidget(&host);
        QSignalSpy popOut(p, &VideoPlayerWidget::requestPopOut);
        QSignalSpy dockIn(p, &VideoPlayerWidget::requestDockIn);
        // While docked, the button merely asks: it emits a signal and the player stays put.
        // Whoever hosts the player makes the move, here the test itself with popOut().
        child<QPushButton>(*p, "popOutButton")->click();
        QCOMPARE(popOut.count(), 1);
        p->popOut();
        // With no source opened there is no title, and "Video" takes its place.
        QCOMPARE(p->windowTitle(), QString("Video") + kDash);
        QCOMPARE(p->size(), QSize(960, 540));
        QCOMPARE(child<QPushButton>(*p, "popOutButton")->toolTip(), QString("Dock back into main window"));
        QVERIFY(!p->close());  // refused: closing docks it
        QVERIFY(p->isVisible());
        QCOMPARE(dockIn.count(), 1);
        // The same button now asks for the way back. The refused close was the first request, so
        // this one makes two.
        child<QPushButton>(*p, "popOutButton")->click();
        QCOMPARE(dockIn.count(), 2);

        // Nothing in this test answers requestDockIn, so the player is still floating and has to
        // be docked by hand before it can be popped out again with a title.
        p->dockIn(&host);
        p->openUrl("ftp://example.invalid/show");
        p->popOut();
        QCOMPARE(p->windowTitle(), "ftp://example.invalid/show" + kDash);
        p->dockIn(&host);
    }

    void openUrlBox() {
        VideoPlayerWidget p;
        ScriptedPrompts prompts;
        // The answer is queued before the menu entry is picked, because the box opens and ends
        // inside the sendEvent below. The spaces around the address check that it is trimmed.
        prompts.answer(QString("  ftp://example.invalid/typed  "));
        {
            ModalDriver driver(QString("Open Video URL..."));
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
            QApplication::sendEvent(&p, &event);
        }
        QCOMPARE(prompts.calls().size(), 1);
        QCOMPARE(prompts.calls()[0].title, QString("Open Video URL"));
        QCOMPARE(prompts.calls()[0].text, QString("Enter video URL (file, HTTP, HLS, RTMP, YouTube, Vimeo):"));
        QCOMPARE(p.title(), QString("ftp://example.invalid/typed"));
        prompts.answer(QString("   "));  // blank: nothing opened
        {
            ModalDriver driver(QString("Open Video URL..."));
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
            QApplication::sendEvent(&p, &event);
        }
        // The box did open a second time, so the blank answer was turned down after it was given,
        // and the earlier title stays.
        QCOMPARE(prompts.calls().size(), 2);
        QCOMPARE(p.title(), QString("ftp://example.invalid/typed"));
    }

    void keysInEachMode() {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* p = new VideoPlayerWidget(&host);
        layout->addWidget(p);
        host.show();
        auto* picture = p->findChild<QVideoWidget*>();
        auto* hide = child<QTimer>(*p, "controlsHideTimer");

        // Escape outside full screen is swallowed, not passed on.
        QVERIFY(sendKey(p, Qt::Key_Escape));
        QVERIFY(!p->isFullScreenShown());
        // F11 enters; docked, the picture becomes a window of its own.
        QVERIFY(sendKey(p, Qt::Key_F11));
        QVERIFY(p->isFullScreenShown());
        QVERIFY(picture->isWindow());
        QCOMPARE(child<QPushButton>(*p, "fullscreenButton")->toolTip(), QString("Exit Fullscreen  [Esc / F]"));
        // There the picture takes the keys, and they work as on the player.
        hide->stop();
        // The timer was stopped just before, so finding it active shows that the key reached the
        // player's own handling and was not merely accepted.
        QVERIFY(sendKey(picture, Qt::Key_Space));
        QVERIFY(hide->isActive());
        QVERIFY(sendKey(picture, Qt::Key_Escape));
        QVERIFY(!p->isFullScreenShown());
        QCOMPARE(picture->parentWidget(), p);
        // Going back to the player is not enough: the picture has to return to the first place in
        // the layout. Simply adding it again would put it after the controls.
        QCOMPARE(p->layout()->indexOf(picture), 0);
        QVERIFY(sendKey(picture, Qt::Key_F));
        QVERIFY(p->isFullScreenShown());
        QVERIFY(sendKey(picture, Qt::Key_F11));
        QVERIFY(!p->isFullScreenShown());
        QCOMPARE(child<QPushButton>(*p, "fullscreenButton")->toolTip(), QString("Fullscreen  [F]"));
        // A double click on the picture toggles too.
        QTest::mouseDClick(picture, Qt::LeftButton);
        QVERIFY(p->isFullScreenShown());
        QTest::mouseDClick(picture, Qt::LeftButton);
        QVERIFY(!p->isFullScreenShown());
        QVERIFY(!sendKey(p, Qt::Key_A));  // not the player's: passed on

        // Popped out, the whole player goes full screen.
        p->popOut();
        QVERIFY(sendKey(p, Qt::Key_F));
        QVERIFY(p->isFullScreenShown());
        QVERIFY(p->isFullScreen());
        // The picture stays inside the player in this mode, unlike docked full screen, where it
        // becomes a window by itself.
        QVERIFY(!picture->isWindow());
        QVERIFY(sendKey(p, Qt::Key_Escape));
        QVERIFY(!p->isFullScreenShown());
        QVERIFY(!p->isFullScreen());
        p->dockIn(&host);

        // Destroyed in docked full screen, the player takes its picture's
        // window with it.
        QVERIFY(sendKey(p, Qt::Key_F));
        QVERIFY(picture->isWindow());
        // A QPointer turns null when its object is destroyed, which makes it possible to ask about
        // the picture after the delete; the plain pointer would dangle.
        QPointer<QVideoWidget> gone = picture;
        delete p;
        QVERIFY(!gone);
    }

    // Uses QTest::keyClick because it offers the key to shortcuts first, as real typing does. With
    // focus on the player, its own Space and Escape have to win over the window's actions bound to
    // the same keys.
    void hostShortcutsDoNotTakeThePlayersKeys() {
        QMainWindow host;
        auto* central = new QWidget(&host);
        auto* layout = new QVBoxLayout(central);
        auto* field = new QLineEdit(central);
        auto* p = new VideoPlayerWidget(central);
        layout->addWidget(field);
        layout->addWidget(p);
        host.setCentralWidget(central);
        QAction playPause("Play/Pause", &host);
        playPause.setShortcut(Qt::Key_Space);
        QAction stop("Stop", &host);
        stop.setShortcut(Qt::Key_Escape);
        host.addAction(&playPause);
        host.addAction(&stop);
        QSignalSpy played(&playPause, &QAction::triggered);
        QSignalSpy stopped(&stop, &QAction::triggered);
        host.show();
        host.activateWindow();
        // Window shortcuts fire only in the active window. Without this wait the zero counts below
        // would hold for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&host));

        p->setFocus();
        QVERIFY(p->hasFocus());
        auto* hide = child<QTimer>(*p, "controlsHideTimer");
        hide->stop();
        QTest::keyClick(p, Qt::Key_Space);
        QVERIFY(hide->isActive());  // the player's play/pause ran
        QTest::keyClick(p, Qt::Key_Escape);
        QCOMPARE(played.count(), 0);
        QCOMPARE(stopped.count(), 0);

        // Elsewhere in the window the window's keys are its own.
        field->setFocus();
        // A line edit has no use for Escape, so the window's action gets it. This also shows that
        // the shortcuts worked all along.
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(stopped.count(), 1);
    }

    // Local files are judged by suffix, whatever its case: CLIP.MKV passes, while a file named
    // just "mp4" has no suffix and fails. Other addresses are judged by scheme, not by ending, so
    // page.html over https passes and a.mp4 over ftp doesn't.
    void acceptedDropUrls_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("mkv in capitals") << QUrl::fromLocalFile("/videos/CLIP.MKV") << true;
        QTest::addRow("mp4") << QUrl::fromLocalFile("/videos/a.mp4") << true;
        QTest::addRow("ogv") << QUrl::fromLocalFile("/videos/a.ogv") << true;
        QTest::addRow("m2ts") << QUrl::fromLocalFile("/videos/a.m2ts") << true;
        QTest::addRow("text") << QUrl::fromLocalFile("/videos/notes.txt") << false;
        QTest::addRow("no suffix") << QUrl::fromLocalFile("/videos/mp4") << false;
        QTest::addRow("rtmp") << QUrl("rtmp://host/live/key") << true;
        QTest::addRow("RTMPS") << QUrl("RTMPS://host/live") << true;
        QTest::addRow("https page") << QUrl("https://example.invalid/page.html") << true;
        QTest::addRow("ftp") << QUrl("ftp://example.invalid/a.mp4") << false;
    }

    void acceptedDropUrls() {
        QFETCH(QUrl, url);
        QFETCH(bool, accepted);
        QCOMPARE(qln::isAcceptedDropUrl(url), accepted);
    }

    void dropsOpenTheFirstAcceptedUrl() {
        FakePrograms fakes;
        FakeBehaviour refused;
        // The fake program ends with a failure code. The titles checked below must be right even
        // though no stream ever plays.
        refused.exitCode = 1;
        fakes.add("ffmpeg", refused);
        VideoPlayerWidget p;
        auto* picture = p.findChild<QVideoWidget*>();
        bool accepted = false;
        drop(&p, {QUrl::fromLocalFile("/videos/notes.txt")}, &accepted);
        QVERIFY(!accepted);
        // A refused drag leaves the player as it was, still without a title.
        QCOMPARE(p.title(), QString());
        drop(&p,
             {QUrl::fromLocalFile("/videos/notes.txt"), QUrl::fromLocalFile("/videos/CLIP.MKV"),
              QUrl::fromLocalFile("/videos/b.mp4")},
             &accepted);
        QVERIFY(accepted);
        // The text file is passed over, the first usable entry wins and b.mp4 is ignored. For a
        // local file the title is the plain path, not a file URL.
        QCOMPARE(p.title(), QString("/videos/CLIP.MKV"));
        // The picture takes drops as the player does.
        drop(picture, {QUrl("ftp://example.invalid/a.mp4"), QUrl("rtmp://127.0.0.1:9/live/x")}, &accepted);
        QVERIFY(accepted);
        QCOMPARE(p.title(), QString("rtmp://127.0.0.1:9/live/x"));
    }
};

// A class with Q_OBJECT that lives in a .cpp file needs moc's output included in that same file,
// after the class. Without it the meta-object code would be missing and the program would not
// link.
QLN_TEST_MAIN(VideoPlayerWidgetTest)
#include "VideoPlayerWidgetTest.moc"
