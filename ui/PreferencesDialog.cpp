/*
 * Shows the stored settings on six pages and writes them back on Apply or OK. loadSettings fills
 * the widgets from library_ and keeps in loaded_, per key, the text that was stored next to the
 * text the widget shows for it. saveSettings compares each widget with that pair through toStore,
 * so a value the user left alone goes back exactly as it was stored, even if the widget could only
 * show something near it. Cancel writes nothing, and the next show reloads the widgets. With a
 * null library_ the defaults appear and nothing is saved; with a null engine_ Apply skips the
 * device switch.
 */
#include "ui/PreferencesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "platform/DecimalText.h"
#include "platform/widgets/Prompts.h"
#include "ui/PlayerStateFile.h"

namespace qln {

namespace {

// Used only when library/extensions has no row. A row holding an empty text is shown as an empty
// field.
const char* const kDefaultExtensions = ".mp3 .flac .ogg .aac .m4a .wav .opus .wv .ape";

// The layout goes onto the content widget before setWidget, because QScrollArea does not show a
// layout that is added later. Widgets created without a parent get one here, and the scroll area
// takes ownership of the content.
QWidget* scrollPage(QLayout* layout, QWidget* parent) {
    auto* content = new QWidget;
    content->setLayout(layout);
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

// Hands back the same pointer with its concrete type, so creating, naming and assigning to a
// member fit in one expression. Names must be Latin-1.
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// setRange also moves the value into range: a new box holds 0, so a minimum of 5 leaves it at 5.
QSpinBox* spinBox(const char* name, int min, int max, const QString& suffix) {
    auto* spin = named(new QSpinBox, name);
    spin->setRange(min, max);
    spin->setSuffix(suffix);
    return spin;
}

// A count whose unit follows the number: `one` after 1 ("1 track"), `many`
// after any other ("5 tracks").
QSpinBox* countSpinBox(const char* name, int min, int max, const QString& one, const QString& many) {
    QSpinBox* spin = spinBox(name, min, max, many);
    // The texts are captured by value because the connection outlives this call. It ends with the
    // spin box, which is also its context object.
    const auto follow = [spin, one, many](int value) { spin->setSuffix(value == 1 ? one : many); };
    QObject::connect(spin, &QSpinBox::valueChanged, spin, follow);
    // The range was set before the connection, so its change of value went unseen. With a minimum
    // of 1 the box already holds 1, and a later setValue(1) emits no signal; without this call it
    // would read "1 tracks".
    follow(spin->value());
    return spin;
}

// Decoded as UTF-8, not Latin-1 as in named, because the tool tips hold stars, arrows and dashes.
// The texts do not pass through tr.
void describe(QWidget* widget, const char* accessibleName, const char* toolTip) {
    widget->setAccessibleName(QString::fromUtf8(accessibleName));
    widget->setToolTip(QString::fromUtf8(toolTip));
}

}  // namespace

// The pages must be built before loadSettings runs, since it writes straight into their widgets.
PreferencesDialog::PreferencesDialog(MediaLibrary* library, PlayerEngine* engine, QWidget* parent)
    : QDialog(parent), library_(library), engine_(engine) {
    setWindowTitle(tr("Preferences"));
    setMinimumSize(720, 520);
    network_ = new QNetworkAccessManager(this);
    // Connected on the manager rather than on a single reply, so each request sent through
    // network_ ends in this slot.
    connect(network_, &QNetworkAccessManager::finished, this, &PreferencesDialog::onOllamaModelsReply);

    pageList_ = named(new QListWidget(this), "pageList");
    // The order must match the addWidget calls on pageStack_ below: onPageChanged uses the row
    // directly as the stack index. A new page needs its entry at the same position in both.
    pageList_->addItems({tr("Audio"), tr("Library"), tr("Playback"), tr("Interface"), tr("AutoDJ"), tr("AI")});
    pageList_->setFixedWidth(140);
    // Selected before the signal is connected, so onPageChanged does not run here. The stack shows
    // its first added page by itself, which keeps the two in step.
    pageList_->setCurrentRow(0);
    pageStack_ = named(new QStackedWidget(this), "pageStack");
    pageStack_->addWidget(buildAudioPage());
    pageStack_->addWidget(buildLibraryPage());
    pageStack_->addWidget(buildPlaybackPage());
    pageStack_->addWidget(buildInterfacePage());
    pageStack_->addWidget(buildAutoDjPage());
    pageStack_->addWidget(buildAiPage());
    connect(pageList_, &QListWidget::currentRowChanged, this, &PreferencesDialog::onPageChanged);

    auto* applyButton = named(new QPushButton(tr("Apply"), this), "applyButton");
    auto* cancelButton = named(new QPushButton(tr("Cancel"), this), "cancelButton");
    auto* okButton = named(new QPushButton(tr("OK"), this), "okButton");
    // Enter in the dialog triggers OK rather than Apply or Cancel.
    okButton->setDefault(true);

    auto* pages = new QHBoxLayout;
    pages->addWidget(pageList_);
    pages->addWidget(pageStack_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(applyButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pages, 1);
    layout->addLayout(buttons, 0);

    // Saving comes before accept, while the widgets still hold the edits. Apply runs the same
    // onApply but leaves the dialog open.
    connect(okButton, &QPushButton::clicked, this, [this] {
        onApply();
        accept();
    });
    // reject only hides the dialog and leaves the edits in the widgets; showEvent replaces them
    // the next time it opens.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, &PreferencesDialog::onApply);

    loadSettings();
}

// The widgets, layouts and network_ hang off Qt parents and are deleted with them.
PreferencesDialog::~PreferencesDialog() = default;

QWidget* PreferencesDialog::buildAudioPage() {
    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    deviceCombo_ = named(new QComboBox, "deviceCombo");
    // The data -1 stands for the default device. Being entry 0, it is also where selectData lands
    // when a stored device index is not in the list.
    deviceCombo_->addItem(tr("System Default"), -1);
    // PortAudio is already up: the engine's output initialised it.
    for (const AudioDeviceInfo& d : AudioSink::listOutputDevices())
        deviceCombo_->addItem(QString::fromStdString(d.name), d.index);
    sampleRateCombo_ = named(new QComboBox, "sampleRateCombo");
    // The rate itself is the item data, as an int, because loadSettings looks entries up by number
    // and comboData turns the same data into the text to store. The label is for display only.
    for (int rate : {44100, 48000, 88200, 96000, 176400, 192000})
        sampleRateCombo_->addItem(tr("%1 Hz").arg(rate), rate);
    bufferSizeCombo_ = named(new QComboBox, "bufferSizeCombo");
    for (int size : {64, 128, 256, 512, 1024, 2048}) bufferSizeCombo_->addItem(tr("%1 frames").arg(size), size);
    crossfadeCheck_ = named(new QCheckBox(tr("Enable crossfade")), "crossfadeCheck");
    crossfadeSpin_ = named(new QDoubleSpinBox, "crossfadeSpin");
    // loadSettings clamps to this range, so a change here also changes how stored durations
    // outside it are shown.
    crossfadeSpin_->setRange(0.5, 10.0);
    crossfadeSpin_->setSingleStep(0.5);
    crossfadeSpin_->setSuffix(tr(" s"));
    gaplessCheck_ = named(new QCheckBox(tr("Gapless playback")), "gaplessCheck");
    replayGainCheck_ = named(new QCheckBox(tr("Enable ReplayGain normalization")), "replayGainCheck");

    form->addRow(tr("Output Device:"), deviceCombo_);
    form->addRow(tr("Sample Rate:"), sampleRateCombo_);
    form->addRow(tr("Buffer Size:"), bufferSizeCombo_);
    form->addRow(new QLabel);
    form->addRow(crossfadeCheck_);
    form->addRow(tr("Crossfade duration:"), crossfadeSpin_);
    form->addRow(gaplessCheck_);
    form->addRow(replayGainCheck_);
    return scrollPage(form, this);
}

QWidget* PreferencesDialog::buildLibraryPage() {
    auto* page = new QVBoxLayout;
    auto* dirsBox = new QGroupBox(tr("Scan Directories"));
    auto* dirsLayout = new QVBoxLayout(dirsBox);
    scanDirList_ = named(new QListWidget, "scanDirList");
    // onRemoveScanDir removes whatever is selected, so single selection means one folder per
    // click.
    scanDirList_->setSelectionMode(QAbstractItemView::SingleSelection);
    dirsLayout->addWidget(scanDirList_);
    auto* dirButtons = new QHBoxLayout;
    auto* addButton = named(new QPushButton(tr("Add…")), "addScanDirButton");
    auto* removeButton = named(new QPushButton(tr("Remove")), "removeScanDirButton");
    dirButtons->addWidget(addButton);
    dirButtons->addWidget(removeButton);
    dirButtons->addStretch();
    dirsLayout->addLayout(dirButtons);
    // Both slots change only the list widget. The library learns of the new folders when
    // saveSettings reads the list.
    connect(addButton, &QPushButton::clicked, this, &PreferencesDialog::onAddScanDir);
    connect(removeButton, &QPushButton::clicked, this, &PreferencesDialog::onRemoveScanDir);

    auto* optionsBox = new QGroupBox(tr("Options"));
    auto* options = new QFormLayout(optionsBox);
    autoScanCheck_ = named(new QCheckBox(tr("Auto-scan directories on startup")), "autoScanCheck");
    watchFoldersCheck_ = named(new QCheckBox(tr("Watch folders for new files")), "watchFoldersCheck");
    embeddedArtCheck_ = named(new QCheckBox(tr("Read embedded artwork from tags")), "embeddedArtCheck");
    extensionsEdit_ = named(new QLineEdit, "extensionsEdit");
    // A hint that Qt draws while the field is empty; it is never read back as a value.
    extensionsEdit_->setPlaceholderText(".mp3 .flac .ogg .aac .m4a .wav .opus");
    options->addRow(autoScanCheck_);
    options->addRow(watchFoldersCheck_);
    options->addRow(embeddedArtCheck_);
    options->addRow(tr("File extensions:"), extensionsEdit_);

    page->addWidget(dirsBox);
    page->addWidget(optionsBox);
    return scrollPage(page, this);
}

QWidget* PreferencesDialog::buildPlaybackPage() {
    auto* form = new QFormLayout;
    autoplayCheck_ = named(new QCheckBox(tr("Auto-play first track on startup")), "autoplayCheck");
    rememberPosCheck_ = named(new QCheckBox(tr("Remember playback position")), "rememberPosCheck");
    fadeOutSpin_ = spinBox("fadeOutSpin", 0, 5000, tr(" ms"));
    fadeOutSpin_->setSingleStep(100);
    form->addRow(autoplayCheck_);
    form->addRow(rememberPosCheck_);
    form->addRow(new QLabel);
    form->addRow(tr("Fade-out on stop:"), fadeOutSpin_);
    return scrollPage(form, this);
}

QWidget* PreferencesDialog::buildInterfacePage() {
    auto* form = new QFormLayout;
    themeCombo_ = named(new QComboBox, "themeCombo");
    // The theme name serves as label and data alike, so the stored text is the name itself. A
    // renamed theme would no longer match rows stored under the old name.
    for (const QString& theme : {QStringLiteral("Tunvale"), QStringLiteral("Dovodidevi Vez")})
        themeCombo_->addItem(theme, theme);
    fontSizeSpin_ = spinBox("fontSizeSpin", 10, 24, tr(" pt"));
    showArtCheck_ = named(new QCheckBox(tr("Show album art panel")), "showArtCheck");
    form->addRow(tr("Theme:"), themeCombo_);
    form->addRow(tr("Base font size:"), fontSizeSpin_);
    form->addRow(showArtCheck_);
    return scrollPage(form, this);
}

QWidget* PreferencesDialog::buildAutoDjPage() {
    auto* page = new QVBoxLayout;
    page->setSpacing(12);
    // Each call adds its box to the page at once, so the order of the calls is the order on
    // screen. Only the form is returned, for the caller to add rows to.
    const auto group = [page](const QString& title, bool wrap) {
        auto* box = new QGroupBox(title);
        auto* form = new QFormLayout(box);
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (wrap) form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        page->addWidget(box);
        return form;
    };

    QFormLayout* queue = group(tr("Queue Management"), true);
    queueDepthSpin_ = countSpinBox("queueDepthSpin", 1, 20, tr(" track"), tr(" tracks"));
    describe(queueDepthSpin_, "AutoDJ pre-queue depth",
             "AutoDJ always keeps this many tracks pre-queued and ready.\nClicking Next instantly plays from the "
             "pre-queue and triggers\nautomatic refill — just like a real radio automation system.");
    minWeightSpin_ = spinBox("minWeightSpin", 0, 100, QString());
    describe(minWeightSpin_, "AutoDJ minimum track weight",
             "Tracks with an AutoDJ weight below this threshold are completely\nexcluded from selection. Right-click "
             "tracks in the Library and use\nVote Up/Down to adjust individual weights (0=never, 50=normal, "
             "100=always prefer).");
    // A fixed plural suffix is enough here: with a minimum of 5 the value never reaches 1.
    historyDepthSpin_ = spinBox("historyDepthSpin", 5, 500, tr(" tracks"));
    describe(historyDepthSpin_, "AutoDJ history depth",
             "Number of recently played track IDs to remember each session.\nTracks in this recent history are "
             "excluded from automatic selection\nto prevent replays. Larger values = fewer repeats.");
    queue->addRow(tr("Pre-queue depth:"), queueDepthSpin_);
    queue->addRow(tr("Minimum track weight:"), minWeightSpin_);
    queue->addRow(tr("Play history depth:"), historyDepthSpin_);

    // The doubled ampersand shows as a single one; a lone "&" in a group box title would mark a
    // keyboard shortcut.
    QFormLayout* separation = group(tr("Artist && Title Separation"), false);
    artistSepSpin_ = countSpinBox("artistSepSpin", 0, 30, tr(" track"), tr(" tracks"));
    // Qt shows this text in place of number and suffix when the box is at its minimum, here 0. The
    // value stays 0 and is stored as "0".
    artistSepSpin_->setSpecialValueText(tr("Off"));
    describe(artistSepSpin_, "AutoDJ artist separation distance",
             "Minimum number of tracks to play between two tracks by the same artist.\nSet to 0 to disable artist "
             "separation.\nProfessional stations typically use 3–5 for pop, 5–8 for talk radio.");
    titleSepSpin_ = countSpinBox("titleSepSpin", 0, 72, tr(" hour"), tr(" hours"));
    titleSepSpin_->setSpecialValueText(tr("Off"));
    describe(titleSepSpin_, "AutoDJ title repeat interval in hours",
             "Minimum number of hours before the same track can be played again.\nSet to 0 to disable title repeat "
             "protection.\nTypical values: 2–4 hours for pop, 8–24 for specialty programming.");
    separation->addRow(tr("Artist separation:"), artistSepSpin_);
    separation->addRow(tr("Title repeat interval:"), titleSepSpin_);

    QFormLayout* rotation = group(tr("Rotation Rules"), false);
    ratingWtCheck_ = named(new QCheckBox(tr("Weight selection by star rating")), "ratingWtCheck");
    describe(ratingWtCheck_, "AutoDJ enable rating weighting",
             "When enabled, tracks with higher star ratings (★★★★★) are selected\nmore frequently. A 5-star track "
             "gets up to +50% score bonus.\nRatings are set via right-click > Set Rating in the Library.");
    genreRotCheck_ =
        named(new QCheckBox(tr("Genre rotation (prefer different genre than last played)")), "genreRotCheck");
    describe(genreRotCheck_, "AutoDJ enable genre rotation",
             "Applies a 40% score bonus to tracks whose genre differs from the\nlast-played track. Encourages genre "
             "variety across the playlist.\nRequires genre tags to be present in the library.");
    energyFlowCheck_ = named(new QCheckBox(tr("Energy flow (cycle High → Medium → Low energy)")), "energyFlowCheck");
    describe(energyFlowCheck_, "AutoDJ enable energy flow cycling",
             "Cycles through three energy levels using AutoDJ weight as a proxy:\n  High energy: weight > 70\n  "
             "Medium energy: weight 40–70\n  Low energy: weight < 40\nTracks matching the current energy level get "
             "a +50% score bonus.");
    rotation->addRow(ratingWtCheck_);
    rotation->addRow(genreRotCheck_);
    rotation->addRow(energyFlowCheck_);

    QFormLayout* bpm = group(tr("BPM / Tempo Flow"), false);
    bpmFlowCheck_ = named(new QCheckBox(tr("Avoid jarring tempo jumps between tracks")), "bpmFlowCheck");
    describe(bpmFlowCheck_, "AutoDJ enable BPM flow matching",
             "When enabled, tracks whose BPM differs from the last-played track by\nmore than the threshold below "
             "are excluded from selection.\nRequires BPM tags (auto-detected or manually set in the Track Editor).");
    bpmDeltaSpin_ = spinBox("bpmDeltaSpin", 5, 100, tr(" %"));
    describe(bpmDeltaSpin_, "AutoDJ maximum BPM change percentage",
             "Maximum allowed BPM difference as a percentage of the current track's BPM.\nExample: 25% with a 120 "
             "BPM track allows 90–150 BPM for the next track.\nHas no effect when 'Avoid jarring tempo jumps' is "
             "unchecked.");
    bpm->addRow(bpmFlowCheck_);
    bpm->addRow(tr("Maximum BPM change:"), bpmDeltaSpin_);

    auto* transitionsBox = new QGroupBox(tr("Transitions"));
    auto* transitions = new QFormLayout(transitionsBox);
    autoDjCrossfadeCheck_ = named(new QCheckBox(tr("Crossfade between AutoDJ tracks")), "autoDjCrossfadeCheck");
    describe(autoDjCrossfadeCheck_, "AutoDJ enable crossfade",
             "Automatically crossfade from the end of one AutoDJ track into\nthe beginning of the next. Crossfade "
             "duration is set on the Audio page.");
    transitions->addRow(autoDjCrossfadeCheck_);
    page->addWidget(transitionsBox);
    // Takes up the spare height, so the groups stay together at the top instead of spreading over
    // a tall window.
    page->addStretch(1);
    return scrollPage(page, this);
}

// --- Loading ---------------------------------------------------------------

std::optional<std::string> PreferencesDialog::readRow(const char* key) {
    std::optional<std::string> stored = library_ ? library_->findSetting(key) : std::nullopt;
    loaded_[QLatin1String(key)] = Loaded{stored, QString()};
    return stored;
}

// The text must be made the same way as saveSettings makes it for this key (comboData, flagText,
// formatFixed6, trimmed and so on). If the two differed, toStore would take an untouched widget
// for an edited one and overwrite the stored text.
void PreferencesDialog::noteShown(const char* key, const QString& shown) {
    loaded_[QLatin1String(key)].shown = shown;
}

// The default covers both a missing row and a text from which leadingInt gets no number. In the
// second case loaded_ still holds the odd text, so it survives a save as long as the widget is
// left alone.
int PreferencesDialog::readInt(const char* key, int defaultValue) {
    const std::optional<std::string> stored = readRow(key);
    return stored ? decimal_text::leadingInt(*stored).value_or(defaultValue) : defaultValue;
}

double PreferencesDialog::readDouble(const char* key, double defaultValue) {
    const std::optional<std::string> stored = readRow(key);
    return stored ? decimal_text::leadingNumber(*stored).value_or(defaultValue) : defaultValue;
}

// Numbers other than 0 count as on: a stored "2" ticks the box, flagText reports "1", and an
// untouched box still saves "2".
bool PreferencesDialog::readFlag(const char* key, bool defaultValue) {
    return readInt(key, defaultValue ? 1 : 0) != 0;
}

// An empty stored text is returned as it is; the default applies only when there is no row.
QString PreferencesDialog::readText(const char* key, const QString& defaultValue) {
    const std::optional<std::string> stored = readRow(key);
    return stored ? QString::fromStdString(*stored) : defaultValue;
}

// Falls back to the first entry, not to the caller's default. A stored buffer size of 300 is not
// offered, so the combo shows 64 frames although the default is 256. The result tells whether a
// match was found; loadSettings ignores it and relies on loaded_ to keep the 300.
bool PreferencesDialog::selectData(QComboBox* combo, const QVariant& value) {
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i) == value) {
            combo->setCurrentIndex(i);
            return true;
        }
    }
    combo->setCurrentIndex(0);
    return false;
}

// Gives the text form of the item data, such as "48000" or "-1", never the translated label. A
// combo with no current entry gives an empty text.
QString PreferencesDialog::comboData(const QComboBox* combo) {
    return combo->currentData().toString();
}

QString PreferencesDialog::flagText(const QCheckBox* box) {
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// Joins with line breaks, the form that loadSettings recognises as the newer one. An empty list
// gives an empty text.
QString PreferencesDialog::scanDirsText() const {
    QStringList dirs;
    for (int i = 0; i < scanDirList_->count(); ++i) dirs << scanDirList_->item(i)->text();
    return dirs.join(QLatin1Char('\n'));
}

// A spontaneous event comes from the window system, for example when a minimised window is
// restored. Reloading then would throw away edits in progress.
void PreferencesDialog::showEvent(QShowEvent* event) {
    // Shown again after Cancel: the widgets show what is stored, not the
    // edits that were cancelled.
    if (!event->spontaneous()) loadSettings();
    QDialog::showEvent(event);
}

// Each setting goes through the same steps: read the row, put the value in the widget, then note
// what the widget really shows. A new setting needs its line here and a matching one in
// saveSettings with the same key and the same text conversion.
void PreferencesDialog::loadSettings() {
    loaded_.clear();
    const auto loadCombo = [this](const char* key, QComboBox* combo, int defaultValue) {
        selectData(combo, readInt(key, defaultValue));
        noteShown(key, comboData(combo));
    };
    const auto loadCheck = [this](const char* key, QCheckBox* box, bool defaultValue) {
        box->setChecked(readFlag(key, defaultValue));
        noteShown(key, flagText(box));
    };
    // The noted text is read back from the box after clamping. A stored font size of 40 shows as
    // 24 and is noted as "24", so toStore can tell that the user did not choose 24 and keeps "40".
    const auto loadSpin = [this](const char* key, QSpinBox* spin, int defaultValue) {
        spin->setValue(std::clamp(readInt(key, defaultValue), spin->minimum(), spin->maximum()));
        noteShown(key, QString::number(spin->value()));
    };

    loadCombo("audio/device_index", deviceCombo_, -1);
    loadCombo("audio/sample_rate", sampleRateCombo_, 44100);
    loadCombo("audio/buffer_size", bufferSizeCombo_, 256);
    loadCheck("audio/crossfade_enabled", crossfadeCheck_, false);
    crossfadeSpin_->setValue(
        std::clamp(readDouble("audio/crossfade_seconds", 3.0), crossfadeSpin_->minimum(), crossfadeSpin_->maximum()));
    // Taken from the box, not from the row, because QDoubleSpinBox rounds to two decimals by
    // default: a stored 3.14159 becomes 3.14 in the box. Noting the rounded value keeps the finer
    // stored one from being lost on an unrelated save.
    noteShown("audio/crossfade_seconds", QString::fromStdString(decimal_text::formatFixed6(crossfadeSpin_->value())));
    loadCheck("audio/gapless", gaplessCheck_, true);
    loadCheck("audio/replay_gain", replayGainCheck_, false);

    // One folder per line; a text without a line break is the older
    // ";"-separated list.
    scanDirList_->clear();
    const QString dirs = readText("library/scan_dirs", QString());
    const QChar separator = dirs.contains(QLatin1Char('\n')) ? QLatin1Char('\n') : QLatin1Char(';');
    for (QString dir : dirs.split(separator, Qt::SkipEmptyParts)) {
        // Handles texts with CRLF line ends: "/a\r\n/b\r" splits into "/a\r" and "/b\r", and each
        // loses its last character. A line holding only "\r" ends up empty and is dropped by the
        // next check.
        if (dir.endsWith(QLatin1Char('\r'))) dir.chop(1);
        if (!dir.isEmpty()) scanDirList_->addItem(dir);
    }
    // For a stored "/a;/b" the noted text is "/a\n/b". An untouched list is therefore saved back
    // in the older form, and the first edit moves it to one folder per line.
    noteShown("library/scan_dirs", scanDirsText());
    loadCheck("library/auto_scan", autoScanCheck_, false);
    loadCheck("library/watch_folders", watchFoldersCheck_, false);
    loadCheck("library/embedded_art", embeddedArtCheck_, true);
    extensionsEdit_->setText(readText("library/extensions", QLatin1String(kDefaultExtensions)));
    // Trimmed because saveSettings trims too. Blanks around the stored text then do not count as
    // an edit, and the row keeps them.
    noteShown("library/extensions", extensionsEdit_->text().trimmed());

    loadCheck("playback/autoplay", autoplayCheck_, false);
    loadCheck("playback/remember_pos", rememberPosCheck_, true);
    loadSpin("playback/fade_out_ms", fadeOutSpin_, 0);

    selectData(themeCombo_, readText("interface/theme", QStringLiteral("Tunvale")));
    noteShown("interface/theme", comboData(themeCombo_));
    loadSpin("interface/font_size", fontSizeSpin_, 12);
    loadCheck("interface/show_art", showArtCheck_, true);

    loadSpin("autodj/queue_depth", queueDepthSpin_, 5);
    loadSpin("autodj/min_weight", minWeightSpin_, 10);
    loadSpin("autodj/history_depth", historyDepthSpin_, 30);
    loadSpin("autodj/artist_separation", artistSepSpin_, 3);
    loadSpin("autodj/title_sep_hours", titleSepSpin_, 4);
    loadCheck("autodj/rating_wt", ratingWtCheck_, true);
    loadCheck("autodj/bpm_flow", bpmFlowCheck_, false);
    loadSpin("autodj/bpm_delta_pct", bpmDeltaSpin_, 25);
    loadCheck("autodj/genre_rot", genreRotCheck_, false);
    loadCheck("autodj/energy_flow", energyFlowCheck_, false);
    loadCheck("autodj/crossfade", autoDjCrossfadeCheck_, true);

    loadAiPage();
}

// --- Saving ----------------------------------------------------------------

std::string PreferencesDialog::toStore(const char* key, const QString& current) const {
    const auto it = loaded_.constFind(QLatin1String(key));
    if (it != loaded_.constEnd() && it->stored && current == it->shown) return *it->stored;
    return current.toStdString();
}

// Without a library this returns before the player state file is written as well.
void PreferencesDialog::saveSettings() {
    if (!library_) return;
    QStringList problems;
    {
        // Lives until the closing brace of this block, so the batch is over before
        // writePlayerState hands the library to PlayerStateFile.
        LibraryTransaction batch(*library_);
        const auto store = [this](const char* key, const QString& current) {
            const std::string text = toStore(key, current);
            library_->setSetting(key, text);
            // From now on this is what is stored and what the widget shows.
            Loaded& loaded = loaded_[QLatin1String(key)];
            loaded.stored = text;
            // If toStore kept the old text, shown already equals current and the pair must stay as
            // it is: with "7000" stored and "5000" shown, a second Apply still keeps "7000". After
            // a real edit to 4000 both sides become "4000", and that is the new base for the next
            // comparison.
            if (text == current.toStdString()) loaded.shown = current;
        };
        const auto spin = [](const QSpinBox* s) { return QString::number(s->value()); };

        store("audio/device_index", comboData(deviceCombo_));
        store("audio/sample_rate", comboData(sampleRateCombo_));
        store("audio/buffer_size", comboData(bufferSizeCombo_));
        store("audio/crossfade_enabled", flagText(crossfadeCheck_));
        store("audio/crossfade_seconds", QString::fromStdString(decimal_text::formatFixed6(crossfadeSpin_->value())));
        store("audio/gapless", flagText(gaplessCheck_));
        store("audio/replay_gain", flagText(replayGainCheck_));

        store("library/scan_dirs", scanDirsText());
        store("library/auto_scan", flagText(autoScanCheck_));
        store("library/watch_folders", flagText(watchFoldersCheck_));
        store("library/embedded_art", flagText(embeddedArtCheck_));
        store("library/extensions", extensionsEdit_->text().trimmed());

        store("playback/autoplay", flagText(autoplayCheck_));
        store("playback/remember_pos", flagText(rememberPosCheck_));
        store("playback/fade_out_ms", spin(fadeOutSpin_));

        store("interface/theme", comboData(themeCombo_));
        store("interface/font_size", spin(fontSizeSpin_));
        store("interface/show_art", flagText(showArtCheck_));

        store("autodj/queue_depth", spin(queueDepthSpin_));
        store("autodj/min_weight", spin(minWeightSpin_));
        store("autodj/history_depth", spin(historyDepthSpin_));
        store("autodj/artist_separation", spin(artistSepSpin_));
        store("autodj/title_sep_hours", spin(titleSepSpin_));
        store("autodj/rating_wt", flagText(ratingWtCheck_));
        store("autodj/bpm_flow", flagText(bpmFlowCheck_));
        store("autodj/bpm_delta_pct", spin(bpmDeltaSpin_));
        store("autodj/genre_rot", flagText(genreRotCheck_));
        store("autodj/energy_flow", flagText(energyFlowCheck_));
        store("autodj/crossfade", flagText(autoDjCrossfadeCheck_));

        store("ai/backend", comboData(aiBackendCombo_));
        store("ai/ollama_url", ollamaUrlEdit_->text().trimmed());
        // Keys take their own path instead of store: storeKey also gets the unreadable flag of its
        // field and the list that collects messages for the status label.
        storeKey("ai/ollama_key", ollamaKeyEdit_, &ollamaKeyUnreadable_, &problems);
        store("ai/ollama_model", ollamaModelCombo_->currentText().trimmed());
        storeKey("ai/anthropic_key", anthropicKeyEdit_, &anthropicKeyUnreadable_, &problems);
        store("ai/anthropic_model", anthropicModelCombo_->currentText().trimmed());
        store("ai/persona", personaEdit_->toPlainText().trimmed());
    }
    // The label is only touched when there is something to report, so a save without problems
    // leaves its present text standing.
    if (!problems.isEmpty()) aiStatusLabel_->setText(problems.join(QLatin1Char('\n')));
    writePlayerState();
}

// A failed write is reported on stderr only. The settings are in the library by then, and Apply or
// OK carries on.
void PreferencesDialog::writePlayerState() {
    QString error;
    if (!PlayerStateFile::save(library_, PlayerStateFile::defaultPath(), PlayerStateFile::Variant::OnApply, &error))
        fprintf(stderr, "[PreferencesDialog] Could not write player_state.yaml: %s\n", qPrintable(error));
}

// Saving comes first because it refreshes loaded_, which the device check below reads through
// toStore. The switch does not depend on library_: without stored rows toStore returns the chosen
// entry, so the check passes.
void PreferencesDialog::onApply() {
    saveSettings();
    if (!engine_) return;
    // Only a device the user can see chosen is switched to: a stored one
    // that the list lacks (kept as stored) is left to the window.
    const QString chosen = comboData(deviceCombo_);
    // With "7" stored and no such device listed, the combo shows the default entry, "-1", while
    // toStore returns "7"; they differ, so the output is left alone. If the user picks device 3,
    // the save has just stored "3", both sides agree and the switch goes ahead.
    if (toStore("audio/device_index", chosen) != chosen.toStdString()) return;
    const int device = chosen.toInt();
    // Applying other settings must not disturb the output, so the engine is only called when the
    // device really changes.
    if (device != engine_->deviceIndex()) engine_->switchOutputDevice(device);
}

void PreferencesDialog::onPageChanged(int row) {
    pageStack_->setCurrentIndex(row);
}

void PreferencesDialog::onAddScanDir() {
    const QString dir = Prompts::current().existingDirectory(
        this, tr("Choose Scan Directory"), QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    // An empty path means that no folder was chosen.
    if (!dir.isEmpty()) scanDirList_->addItem(dir);
}

void PreferencesDialog::onRemoveScanDir() {
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems returns a list of
    // its own, so the loop is not disturbed by that, and with nothing selected it does nothing.
    for (QListWidgetItem* item : scanDirList_->selectedItems()) delete item;
}

}  // namespace qln
