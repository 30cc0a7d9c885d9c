// What a user sees first, in every dialog and dock and in both themes: text
// that stands out from what it is drawn on, nothing cut off at the default
// size, every icon the code names present, and a glyph in an installed font
// for every character the program's texts hold.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QDockWidget>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextStream>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>

#include "WindowTestSupport.h"
#include "audio/Agc.h"
#include "audio/GraphicEq31.h"
#include "audio/ParametricEq.h"
#include "audio/PlayerEngine.h"
#include "audio/SonicEnhancer.h"
#include "audio/widgets/AgcDialog.h"
#include "audio/widgets/Eq31Dialog.h"
#include "audio/widgets/EqDialog.h"
#include "audio/widgets/SonicDialog.h"
#include "broadcast/BroadcasterConfig.h"
#include "broadcast/BroadcasterLink.h"
#include "broadcast/CartWall.h"
#include "broadcast/ClockWheel.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/ScheduledEvent.h"
#include "broadcast/widgets/BroadcasterSettingsDialog.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "broadcast/widgets/EventEditDialog.h"
#include "broadcast/widgets/SchedulerDialog.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "library/MediaLibrary.h"
#include "library/widgets/LibrarySettingsDialog.h"
#include "library/widgets/ScanProgressDialog.h"
#include "support/Fixtures.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/LibraryBrowserWidget.h"
#include "tools/LibraryCategoryPanel.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"
#include "ui/AboutDialog.h"
#include "ui/DeckWidget.h"
#include "ui/MainWindow.h"
#include "ui/NowPlayingTicker.h"
#include "ui/PreferencesDialog.h"
#include "ui/StreamInfoPanel.h"
#include "ui/Theme.h"
#include "ui/TransportBar.h"

using namespace qln;

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text in `area` of the image: its background is the
// colour most of the area shows, its text the pixel that stands out most.
// Borders and indicators weaker than the text do not count; stronger ones
// can only hide a fault, never invent one.
double textContrast(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000];
    if (counts.empty()) return 21.0;
    QRgb background = counts.begin()->first;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) most = n, background = colour;
    double best = 1.0;
    for (const auto& [colour, n] : counts) best = std::max(best, contrast(colour, background));
    return best;
}

bool isLarge(const QFont& font) {
    const QFontInfo info(font);
    return info.pixelSize() >= 24 || (info.bold() && info.pixelSize() >= 19);
}

// The text each kind of widget shows, and where (in the widget's own
// coordinates); an empty rectangle for a widget without text.
QRect textArea(QWidget* w) {
    // A label of signs alone (a dash for "none") has strokes too thin to
    // measure; it carries no words to read either.
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QString text = label->text();
        return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); })
                   ? QRect()
                   : label->contentsRect();
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        if (box->title().isEmpty()) return QRect();
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().trimmed().isEmpty()) return QRect();
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            // Right of the indicator.
            const QRect r = w->rect();
            return r.adjusted(std::min(22, r.width() / 2), 0, 0, 0);
        }
        return w->rect().adjusted(3, 3, -3, -3);
    }
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return qobject_cast<QAbstractSpinBox*>(w->parentWidget()) && !line->text().isEmpty()
                   ? w->rect().adjusted(1, 1, -1, -1)
                   : QRect();
    if (auto* header = qobject_cast<QHeaderView*>(w)) {
        if (!header->model() || header->count() == 0) return QRect();
        const int first = header->logicalIndexAt(0);
        if (first < 0 || header->model()->headerData(first, header->orientation()).toString().isEmpty()) return QRect();
        const int pos = header->sectionViewportPosition(first);
        const int size = header->sectionSize(first);
        return header->orientation() == Qt::Horizontal ? QRect(pos + 2, 2, size - 4, header->height() - 4)
                                                       : QRect(2, pos + 2, header->width() - 4, size - 4);
    }
    return QRect();
}

QString shownText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().left(40);
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    return QString();
}

// A lone "&" in a button, check box or group title is a mnemonic and shows
// as an underline; a literal one is written "&&".
bool strayMnemonic(QString text) {
    text.remove("&&");
    const int amp = text.indexOf('&');
    return amp >= 0 &&
           (amp + 1 == text.size() || !text.at(amp + 1).isLetterOrNumber() || text.indexOf('&', amp + 1) >= 0);
}

bool insideScrolledContent(QWidget* w, QWidget* top) {
    for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return true;
    return false;
}

// The program's own sources (not its tests).
QStringList sourceFiles() {
    QStringList files;
    for (const char* folder :
         {"app", "audio", "broadcast", "library", "platform", "ui", "plugins", "tools", "browser", "intel", "cloud"}) {
        QDirIterator it(QStringLiteral(QLN_SOURCE_DIR "/") + folder, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
    }
    return files;
}

struct Subject {
    QString name;
    std::function<QWidget*()> make;
};

// The window shown as a user first sees it on a 1000 x 650 screen.
constexpr QSize kSmallScreen(1000, 650);

// Contrast figures and faults of texts measured on one grab of a window.
struct Reading {
    QWidget* top;
    QImage image;
    QStringList faults;
    QStringList figures;

    explicit Reading(QWidget* window)
        : top(window), image(window->grab().toImage().convertToFormat(QImage::Format_RGB32)) {}

    // The text in `area` of `w` (its own coordinates), as much of it as shows.
    void text(const QString& who, QWidget* w, QRect area, bool large) {
        area &= w->visibleRegion().boundingRect();
        if (area.isEmpty()) return;
        area.moveTopLeft(w->mapTo(top, area.topLeft()));
        const qreal ratio = image.devicePixelRatio();
        const double c =
            textContrast(image, QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toRect());
        const double needed = large ? 3.0 : 4.5;
        figures << QString("%1: %2").arg(who).arg(c, 0, 'f', 2);
        if (c < needed) faults << who + QString(": contrast %1, needs %2").arg(c, 0, 'f', 2).arg(needed);
    }

    // Every label with words that shows inside `panel`, and the rows of its trees.
    void panel(const QString& name, QWidget* panel) {
        QList<QWidget*> all = panel->findChildren<QWidget*>();
        all.prepend(panel);
        for (QWidget* w : all) {
            if (!w->isVisible()) continue;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                const QRect area = textArea(label);
                if (!area.isNull()) text(name + " \"" + shownText(label) + "\"", label, area, isLarge(label->font()));
            } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
                for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                    // Right of the branch and the colour mark: the words alone.
                    // Rows scrolled partly out of sight show too little to measure.
                    QRect row = tree->visualItemRect(*it);
                    if (row.isEmpty() || !tree->viewport()->rect().contains(row)) continue;
                    row.setLeft(row.left() + tree->iconSize().width() + 6);
                    text(name + " row \"" + (*it)->text(0) + "\"", tree->viewport(), row, isLarge(tree->font()));
                }
            }
        }
    }
};

}  // namespace

class LooksTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaLibrary> library_;
    GraphicEq31 eq31_;
    ParametricEq eq_;
    SonicEnhancer sonic_;
    Agc agc_;
    BroadcasterLink link_;
    BroadcasterConfig config_;
    EventScheduler scheduler_;
    std::unique_ptr<CartWall> cartWall_;

    QList<Subject> subjects() {
        return {
            {"Main window", [] { return new MainWindow(nullptr); }},
            {"About", [] { return new AboutDialog; }},
            {"Preferences", [this] { return new PreferencesDialog(library_.get(), nullptr); }},
            {"Library Settings", [this] { return new LibrarySettingsDialog(library_.get()); }},
            {"Library Scanner",
             [] {
                 auto* d = new ScanProgressDialog;
                 d->onScanStarted();
                 d->onScanFileFound("/m/a.mp3", "audio", 1, 0, 0);
                 d->onScanFinished(1, 0, 0);
                 return d;
             }},
            {"10-Band EQ", [this] { return new EqDialog(&eq_, 44100); }},
            {"31-Band EQ", [this] { return new Eq31Dialog(&eq31_); }},
            {"Sonic Enhancer", [this] { return new SonicDialog(&sonic_, 44100); }},
            {"AGC", [this] { return new AgcDialog(&agc_); }},
            {"Event Schedule", [this] { return new SchedulerDialog(&scheduler_); }},
            {"Event",
             [] { return new EventEditDialog(ScheduledEvent(), std::vector<ClockWheel>{ClockWheel("Top of Hour")}); }},
            {"Broadcaster Settings", [this] { return new BroadcasterSettingsDialog(&link_, config_); }},
            {"Cart Wall dock", [this] { return new CartWallWidget(cartWall_.get()); }},
            {"Stream Info dock", [] { return new StreamInfoPanel; }},
        };
    }

    // Every page of every page stack in turn (one stack at a time), then
    // `check` on what shows.
    void eachPage(QWidget* top, const std::function<void(const QString&)>& check) {
        check(QStringLiteral("first page"));
        for (QStackedWidget* stack : top->findChildren<QStackedWidget*>()) {
            if (!stack->isVisibleTo(top)) continue;
            const int current = stack->currentIndex();
            for (int i = 0; i < stack->count(); ++i) {
                if (i == current) continue;
                stack->setCurrentIndex(i);
                QApplication::processEvents();
                check(QStringLiteral("%1 page %2").arg(stack->objectName()).arg(i));
            }
            stack->setCurrentIndex(current);
        }
    }

private slots:
    void initTestCase() {
        library_ = std::make_unique<MediaLibrary>((test::TestEnvironment::appDir() + "/library.db").toStdString());
        QVERIFY(library_->open());
        cartWall_ = std::make_unique<CartWall>(4, 8, 44100, 2);
    }

    void cleanupTestCase() {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
    }

    void readable_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("subject");
        const QList<Subject> all = subjects();
        for (const char* theme : {"Tunvale", Theme::kLightName})
            for (int i = 0; i < all.size(); ++i)
                QTest::newRow(qPrintable(QString("%1: %2").arg(theme, all[i].name))) << QString(theme) << i;
    }

    // The text of every label, button, check box, group title, spin box and
    // table header stands out from its background (WCAG: 4.5 for body text,
    // 3 for large text), nothing is cut off at the default size, and no text
    // shows a stray mnemonic underline.
    void readable() {
        QFETCH(QString, theme);
        QFETCH(int, subject);
        QVERIFY(Theme::apply(theme.toStdString()));
        std::unique_ptr<QWidget> top(subjects()[subject].make());
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top.get()));
        QApplication::processEvents();

        QStringList faults;
        eachPage(top.get(), [&](const QString& page) {
            const QImage image = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal ratio = image.devicePixelRatio();
            for (QWidget* w : top->findChildren<QWidget*>()) {
                if (!w->isVisibleTo(top.get()) || w->isWindow()) continue;
                const QString who =
                    QString("%1: %2 \"%3\" %4").arg(page, w->metaObject()->className(), w->objectName(), shownText(w));
                // Cut off: outside its parent, or narrower than its text needs.
                // (Docks tabbed behind another are parked by the window.)
                if (!insideScrolledContent(w, top.get()) && w->parentWidget() && !qobject_cast<QDockWidget*>(w) &&
                    !w->parentWidget()->rect().contains(w->geometry()))
                    faults << who + " lies outside its parent";
                const bool hasText = !textArea(w).isNull();
                if (hasText && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)) &&
                    !(qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->wordWrap()) &&
                    w->width() < w->minimumSizeHint().width() - 1)
                    faults << who +
                                  QString(" is cut off: %1 of %2 px").arg(w->width()).arg(w->minimumSizeHint().width());

                if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w)) && strayMnemonic(shownText(w)))
                    faults << who + " shows a stray mnemonic";

                if (!hasText || !w->isEnabled()) continue;
                QRect area = textArea(w) & w->visibleRegion().boundingRect();
                if (area.isEmpty()) continue;
                area.moveTopLeft(w->mapTo(top.get(), area.topLeft()));
                const QRectF pixels(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio);
                const double c = textContrast(image, pixels.toRect());
                const double needed = isLarge(w->font()) ? 3.0 : 4.5;
                if (c < needed) faults << who + QString(": contrast %1, needs %2").arg(c, 0, 'f', 2).arg(needed);
            }
        });
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    // The window applies the stored theme twice at start and again on every
    // accepted preferences dialog: the same look again must not restyle the
    // program, another look must.
    void onlyAChangedThemeRestyles() {
        struct StyleCounter : QLabel {
            int changes = 0;
            bool event(QEvent* e) override {
                if (e->type() == QEvent::StyleChange) ++changes;
                return QLabel::event(e);
            }
        } label;
        label.setText("On air");
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QVERIFY(Theme::apply("Tunvale"));
        const int before = label.changes;
        QVERIFY(Theme::apply("Tunvale"));
        QApplication::processEvents();
        QCOMPARE(label.changes, before);
        QVERIFY(Theme::apply(Theme::kLightName));
        QApplication::processEvents();
        QVERIFY(label.changes > before);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::palette(Theme::kLightName).color(QPalette::Window));
        QVERIFY(Theme::apply("Tunvale"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::palette("Tunvale").color(QPalette::Window));
    }

    void tagManagerRows_data() {
        QTest::addColumn<QString>("theme");
        for (const char* theme : {"Tunvale", Theme::kLightName}) QTest::newRow(theme) << QString(theme);
    }

    // The tag manager paints its rows in colours that carry meaning (the file
    // column, a changed row, a row just saved): their text stands out from
    // those colours in both themes, and so does a plain row's.
    void tagManagerRows() {
        QFETCH(QString, theme);
        if (!test::Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
        QVERIFY(Theme::apply(theme.toStdString()));
        const QString dir = test::TestEnvironment::makeDir("tag-rows-" + theme);
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            test::AudioSpec spec;
            spec.fileName = QString("row%1.ogg").arg(i);
            spec.seconds = 0.2;
            spec.codecArgs = {"-c:a", "libvorbis"};
            spec.tags = {{"title", "Title " + QString::number(i)}, {"artist", "Some Artist"}};
            paths << test::Fixtures::generate(dir, spec);
            QVERIFY(!paths.last().isEmpty());
        }
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles(paths);
        QTableWidget* table = dialog.table();
        table->item(2, ColTitle)->setText("Saved Title");
        // Save All writes on a worker lane; the row turns green at its end.
        QSignalSpy saved(&dialog, &TagManagerDialog::saveAllFinished);
        dialog.onSaveAll();
        QVERIFY(!saved.isEmpty() || saved.wait(30000));
        table->item(1, ColTitle)->setText("Changed Title");
        table->item(1, ColArtist)->setText("Changed Artist");
        table->clearSelection();
        QCOMPARE(table->item(1, ColTitle)->background().color(), TagManagerDialog::kModifiedColor);
        QCOMPARE(table->item(2, ColTitle)->background().color(), TagManagerDialog::kSavedColor);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();

        const QImage image = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = image.devicePixelRatio();
        QStringList faults;
        for (int row = 0; row < table->rowCount(); ++row)
            for (int col : {int(ColFile), int(ColTitle), int(ColArtist)}) {
                const QRect cell = table->visualRect(table->model()->index(row, col)).adjusted(1, 1, -1, -1);
                const QRectF pixels(QPointF(cell.topLeft()) * ratio, QSizeF(cell.size()) * ratio);
                const double c = textContrast(image, pixels.toRect());
                if (c < 4.5)
                    faults << QString("row %1 \"%2\": contrast %3, needs 4.5")
                                  .arg(QString::number(row), table->item(row, col)->text(), QString::number(c, 'f', 2));
            }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    void windowPanels_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("state");
        for (const char* theme : {"Tunvale", Theme::kLightName})
            for (const char* state : {"start", "file", "stream"})
                QTest::newRow(qPrintable(QString("%1, %2").arg(theme, state))) << QString(theme) << QString(state);
    }

    // The window on a small screen in the theme chosen in the preferences,
    // at start, while a file plays and while a stream plays: the transport
    // bar's title, the deck header, the intel panel, the category panel, the
    // empty library's text, the ticker and the status bar all stand out from
    // what they are drawn on.
    void windowPanels() {
        QFETCH(QString, theme);
        QFETCH(QString, state);
        if (state != "start" && !test::Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
        test::freshHome(test::currentTestName());
        test::storeSettings({{"interface/theme", theme.toStdString()}});
        std::unique_ptr<test::LoopbackServer> server;
        PlayerEngine engine;
        MainWindow window(&engine);
        window.resize(kSmallScreen);
        QVERIFY(test::showActive(window));
        QApplication::processEvents();
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::palette(theme.toStdString()).color(QPalette::Window));

        auto* transport = window.findChild<TransportBar*>();
        auto* ticker = window.findChild<NowPlayingTicker*>();
        auto* browser = window.findChild<LibraryBrowserWidget*>();
        QVERIFY(transport && ticker && browser);
        const QString dir = test::TestEnvironment::makeDir(test::currentTestName());
        if (state == "file") {
            test::AudioSpec spec;
            spec.fileName = "song.ogg";
            spec.seconds = 2;
            spec.codecArgs = {"-c:a", "libvorbis"};
            spec.tags = {{"title", "Evening Song"}, {"artist", "The Readers"}, {"genre", "Jazz"}};
            const QString path = test::Fixtures::generate(dir, spec);
            QVERIFY(!path.isEmpty());
            QVERIFY(engine.playFile(path));
            QVERIFY(test::waitUntil([&] { return transport->titleLabel->text().contains("Evening Song"); }, 10000));
            engine.pause();
        } else if (state == "stream") {
            test::IcyStreamScript::Stream stream;
            stream.audio = test::IcyStreamScript::mp3Tone(2).left(24000);
            QVERIFY(!stream.audio.isEmpty());
            stream.extraHeaders = "icy-genre: Jazz\r\nicy-url: http://127.0.0.1:9/\r\n";
            stream.metaint = 4000;
            stream.metaBlocks << test::IcyStreamScript::metaBlock("StreamTitle='The Readers - Night Song';");
            stream.stallAtEnd = true;
            server = std::make_unique<test::LoopbackServer>(test::IcyStreamScript::serve(stream));
            engine.loadStream(server->url("/live"));
            transport->setLive(true);
            QVERIFY(test::waitUntil([&] { return ticker->lineText().contains("Night Song"); }, 10000));
        }
        // The library, empty, as the centre tab: its empty-state text shows.
        QTabWidget* tabs = window.centralWidget()->findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i) == browser || tabs->widget(i)->isAncestorOf(browser)) tabs->setCurrentIndex(i);
        QApplication::processEvents();

        auto* deck = window.findChild<DeckWidget*>();
        auto* intel = window.findChild<TrackIntelPanel*>();
        QList<QPair<QString, QWidget*>> panels = {
            {"transport bar", transport->titleLabel},
            {"deck header", deck},
            {"intel panel", intel},
            {"category panel", browser->categoryPanel()},
            {"empty library", browser->findChild<QStackedWidget*>()->currentWidget()}};
        Reading reading(&window);
        for (const auto& [name, panel] : panels) {
            QVERIFY2(panel && panel->isVisible(), qPrintable(name + " is not shown"));
            reading.panel(name, panel);
        }
        // The ticker shows once something plays.
        QCOMPARE(ticker->isVisible(), state != "start");
        if (ticker->isVisible()) reading.text("ticker \"" + ticker->lineText() + "\"", ticker, ticker->rect(), false);
        reading.text("status bar \"" + window.statusBar()->currentMessage() + "\"", window.statusBar(),
                     window.statusBar()->rect(), false);
        qInfo().noquote() << "contrast:" << reading.figures.join("; ");
        engine.stop();
        QVERIFY2(reading.faults.isEmpty(), qPrintable(reading.faults.join("\n")));
    }

    void deckHeader_data() {
        QTest::addColumn<QString>("theme");
        for (const char* theme : {"Tunvale", Theme::kLightName}) QTest::newRow(theme) << QString(theme);
    }

    // The deck header stands on the window's background: its title and
    // times read in either theme.
    void deckHeader() {
        QFETCH(QString, theme);
        QVERIFY(Theme::apply(theme.toStdString()));
        DeckWidget deck;
        deck.setHeaderHidden(false);
        deck.setTitle("Evening Song", "The Readers");
        deck.resize(600, 90);
        deck.show();
        QVERIFY(QTest::qWaitForWindowExposed(&deck));
        QApplication::processEvents();
        Reading reading(&deck);
        reading.panel("deck header", &deck);
        qInfo().noquote() << "contrast:" << reading.figures.join("; ");
        QCOMPARE(reading.figures.size(), 2);
        QVERIFY2(reading.faults.isEmpty(), qPrintable(reading.faults.join("\n")));
    }

    // On a small screen with every panel open beside it the video player is
    // at its narrowest; its controls still never lie over one another or
    // outside their bar, and the time shows whole, live or not.
    void videoControlsNeverOverlap() {
        test::freshHome(test::currentTestName());
        MainWindow window(nullptr);
        window.resize(kSmallScreen);
        QVERIFY(test::showActive(window));
        for (QDockWidget* dock : window.findChildren<QDockWidget*>())
            if (dock->widget() && !dock->isFloating()) dock->show();
        auto* player = window.findChild<VideoPlayerWidget*>();
        QVERIFY(player);
        QTabWidget* tabs = window.centralWidget()->findChild<QTabWidget*>();
        tabs->setCurrentWidget(player);
        QApplication::processEvents();
        QVERIFY(player->isVisible());
        QVERIFY(window.findChild<QDockWidget*>("StreamInfoDock")->isVisible());
        int narrowest = player->width();
        window.resize(window.minimumSizeHint().boundedTo(kSmallScreen));
        QApplication::processEvents();
        narrowest = std::min(narrowest, player->width());
        window.resize(kSmallScreen);
        QApplication::processEvents();

        auto check = [](QWidget* bar, const QString& when) {
            QStringList faults;
            QList<QWidget*> shown;
            for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->isVisibleTo(bar)) shown << w;
            for (int i = 0; i < shown.size(); ++i) {
                QWidget* w = shown[i];
                if (!bar->rect().contains(w->geometry()))
                    faults << QString("%1: %2 lies outside the bar").arg(when, w->objectName());
                if (w->minimumWidth() > 0 && w->width() < w->minimumWidth())
                    faults << QString("%1: %2 squeezed to %3 px").arg(when, w->objectName()).arg(w->width());
                if (auto* label = qobject_cast<QLabel*>(w); label && label->width() < label->sizeHint().width())
                    faults << QString("%1: \"%2\" cut to %3 of %4 px")
                                  .arg(when, label->text())
                                  .arg(label->width())
                                  .arg(label->sizeHint().width());
                for (int j = i + 1; j < shown.size(); ++j)
                    if (w->geometry().intersects(shown[j]->geometry()))
                        faults << QString("%1: %2 overlaps %3").arg(when, w->objectName(), shown[j]->objectName());
            }
            return faults;
        };
        auto* bar = player->findChild<QWidget*>("VideoControlsBar");
        QVERIFY(bar);
        QStringList faults = check(bar, QString("in the window, %1 px").arg(player->width()));
        QVERIFY(player->findChild<QWidget*>("playPauseButton")->isVisible());

        // The player alone at that width, through the texts and badges a
        // live stream and a long film show.
        VideoPlayerWidget alone;
        alone.resize(narrowest, 300);
        alone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alone));
        auto* aloneBar = alone.findChild<QWidget*>("VideoControlsBar");
        auto* time = alone.findChild<QLabel*>("timeLabel");
        for (const QString& text : {QString("--:-- / --:--"), QString("LIVE / --:--"), QString("1:05:07 / 2:00:00")}) {
            time->setText(text);
            for (const char* badge : {"liveBadge", "resolutionBadge"}) {
                auto* label = alone.findChild<QLabel*>(badge);
                label->setText(QString(badge) == "liveBadge" ? " LIVE " : "FHD");
                label->setVisible(text.startsWith("LIVE"));
            }
            // A layout redone may ask to be redone once more.
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            faults << check(aloneBar, QString("%1 px, \"%2\"").arg(narrowest).arg(text));
            QVERIFY(alone.findChild<QWidget*>("playPauseButton")->isVisible());
        }
        qInfo().noquote() << "narrowest video player:" << narrowest << "px";
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    // In the window at its first-run size the Video tab's seek bar is long
    // enough to place a position in a film with, and longer than the
    // volume slider beside it.
    void videoSeekBarIsUsableAtFirstRunSize() {
        test::freshHome(test::currentTestName());
        MainWindow window(nullptr);
        QCOMPARE(window.size(), kSmallScreen);
        QVERIFY(test::showActive(window));
        auto* player = window.findChild<VideoPlayerWidget*>();
        QVERIFY(player);
        window.centralWidget()->findChild<QTabWidget*>()->setCurrentWidget(player);
        // A film is open: its seek bar shows.
        QVERIFY(QMetaObject::invokeMethod(player, "onDurationChanged", Q_ARG(qint64, 3900000)));
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        auto* seek = player->findChild<QSlider*>("seekSlider");
        auto* volume = player->findChild<QSlider*>("volumeSlider");
        QVERIFY(seek && volume && seek->isVisible());
        qInfo().noquote() << "video tab" << player->width() << "px: seek bar" << seek->width() << "px, volume slider"
                          << (volume->isVisible() ? QString::number(volume->width()) + " px" : QString("hidden"));
        QVERIFY2(seek->width() >= VideoPlayerWidget::kUsableSeekWidth, qPrintable(QString::number(seek->width())));
        QVERIFY(!volume->isVisible() || seek->width() > volume->width());
    }

    void eq31ShowsAllBandsWithoutScrolling() {
        QVERIFY(Theme::apply("Tunvale"));
        Eq31Dialog dialog(&eq31_);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
    }

    // Every resource path written in the program's sources is in the
    // resources, and every image there can be read.
    void namedResourcesExist() {
        const QRegularExpression quoted(QStringLiteral("\":(/[^\"]+)\""));
        QStringList named;
        for (const QString& path : sourceFiles()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = quoted.globalMatch(text); m.hasNext();) named << ":" + m.next().captured(1);
        }
        named.removeDuplicates();
        QVERIFY(named.contains(":/icons/autodj_on.svg"));
        QStringList missing;
        for (const QString& path : named) {
            if (!QFile::exists(path)) {
                missing << path;
                continue;
            }
            if (path.endsWith(".svg") || path.endsWith(".png")) {
                QImageReader reader(path);
                if (reader.read().isNull()) missing << path + " (" + reader.errorString() + ")";
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("\n")));
    }

    // Every character of the program's texts (menus, buttons, labels, status
    // messages: the string literals of its sources) has a glyph in a font
    // the machine has, so none shows as an empty box.
    void everyCharacterHasAGlyph() {
        const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
        QSet<char32_t> wanted;
        for (const QString& path : sourceFiles()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QTextStream in(&f);
            while (!in.atEnd()) {
                const QString line = in.readLine();
                if (line.trimmed().startsWith("//")) continue;
                for (auto m = literal.globalMatch(line); m.hasNext();)
                    for (char32_t c : m.next().captured(1).toUcs4())
                        if (c > 0x7f && c != 0xfe0f) wanted.insert(c);  // U+FE0F only selects a style
            }
        }
        QVERIFY(!wanted.isEmpty());
        std::vector<QRawFont> fonts;
        for (const QString& family : QFontDatabase::families()) {
            const QRawFont raw = QRawFont::fromFont(QFont(family));
            if (raw.isValid()) fonts.push_back(raw);
        }
        QStringList missing;
        for (char32_t c : wanted) {
            const bool found =
                std::any_of(fonts.begin(), fonts.end(), [c](const QRawFont& f) { return f.supportsCharacter(c); });
            if (!found) missing << QString("U+%1 %2").arg(uint(c), 4, 16, QChar('0')).arg(QString::fromUcs4(&c, 1));
        }
        QVERIFY2(missing.isEmpty(), qPrintable("no installed font draws: " + missing.join(", ")));
    }
};

QLN_TEST_MAIN(LooksTest)
#include "LooksTest.moc"
