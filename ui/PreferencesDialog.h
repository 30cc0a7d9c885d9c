#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace qln {

class MediaLibrary;
class PlayerEngine;

// The Preferences dialog: six pages (Audio, Library, Playback, Interface,
// AutoDJ, AI) editing the user's preferences, the text rows of app_settings.
// The window keeps one instance for the whole run and shows it modeless;
// the widgets are filled from the store every time the dialog is shown.
// Apply and OK store all 36 keys in one transaction and rewrite the Apply
// variant of player_state.yaml; OK then closes and emits accepted(), on
// which the window re-applies the settings to the engines.
//
// A stored value that a widget cannot show (a device that is gone, a buffer
// size or theme the list lacks, a number out of a spin box's range, text
// that is not a number) is written back as it was stored unless the user
// changes that widget; a widget the user left alone never changes its row.
//
// The AI page tests an Ollama server and lists its models with two GET
// requests through the dialog's own network access manager; every reply is
// size-capped at 1 MiB (aborted as soon as it passes) and every transfer
// that stalls for the idle limit is aborted. API keys are shown and stored
// only through the credential store and never sent to Ollama.
//
// GUI thread only.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPersonaMax = 500;                // UTF-16 code units
    static constexpr qint64 kReplyMax = 1048576;           // bytes of an Ollama reply
    static constexpr int kDefaultRequestTimeoutMs = 8000;  // idle limit of a request
    static const QByteArray kUserAgent;

    PreferencesDialog(MediaLibrary* library, PlayerEngine* engine, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    // For tests: the idle limit of the Ollama requests.
    void setRequestTimeoutMs(int ms) { requestTimeoutMs_ = ms; }

private slots:
    void onApply();
    void onPageChanged(int row);
    void onTestAiConnection();
    void onFetchOllamaModels();
    void onOllamaModelsReply(QNetworkReply* reply);
    void onAddScanDir();
    void onRemoveScanDir();
    void onAiBackendChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What loadSettings found for a key and what its widget showed then.
    struct Loaded {
        std::optional<std::string> stored;  // nothing: no row
        QString shown;                      // the widget's value as it would be stored
    };

    QWidget* buildAudioPage();
    QWidget* buildLibraryPage();
    QWidget* buildPlaybackPage();
    QWidget* buildInterfacePage();
    QWidget* buildAutoDjPage();
    QWidget* buildAiPage();

    void loadSettings();
    void loadAiPage();
    void saveSettings();
    void writePlayerState();
    void updatePersonaCount();
    void onPersonaPreset(int index);
    void sendOllamaRequest(const QString& url, const char* purpose);

    // Reads a row for `key`, noting it in loaded_; returns its text or the
    // default.
    std::optional<std::string> readRow(const char* key);
    int readInt(const char* key, int defaultValue);
    double readDouble(const char* key, double defaultValue);
    bool readFlag(const char* key, bool defaultValue);
    QString readText(const char* key, const QString& defaultValue);
    void noteShown(const char* key, const QString& shown);
    // The text to store for `key`: the stored text when the widget still
    // shows what it showed at load, else `current`.
    std::string toStore(const char* key, const QString& current) const;
    void loadKey(const char* key, QLineEdit* field, bool* unreadable);
    void storeKey(const char* key, const QLineEdit* field, bool* unreadable, QStringList* problems);

    // Makes the first item whose data equals `value` current; false when
    // none does (the combo then shows its first item).
    static bool selectData(QComboBox* combo, const QVariant& value);
    // Widget values in their stored text form.
    static QString comboData(const QComboBox* combo);
    static QString flagText(const QCheckBox* box);
    QString scanDirsText() const;

    MediaLibrary* library_;
    PlayerEngine* engine_;
    QListWidget* pageList_ = nullptr;
    QStackedWidget* pageStack_ = nullptr;

    QComboBox* deviceCombo_ = nullptr;
    QComboBox* sampleRateCombo_ = nullptr;
    QComboBox* bufferSizeCombo_ = nullptr;
    QCheckBox* crossfadeCheck_ = nullptr;
    QDoubleSpinBox* crossfadeSpin_ = nullptr;
    QCheckBox* gaplessCheck_ = nullptr;
    QCheckBox* replayGainCheck_ = nullptr;

    QListWidget* scanDirList_ = nullptr;
    QCheckBox* autoScanCheck_ = nullptr;
    QCheckBox* watchFoldersCheck_ = nullptr;
    QCheckBox* embeddedArtCheck_ = nullptr;
    QLineEdit* extensionsEdit_ = nullptr;

    QCheckBox* autoplayCheck_ = nullptr;
    QCheckBox* rememberPosCheck_ = nullptr;
    QSpinBox* fadeOutSpin_ = nullptr;

    QComboBox* themeCombo_ = nullptr;
    QSpinBox* fontSizeSpin_ = nullptr;
    QCheckBox* showArtCheck_ = nullptr;

    QSpinBox* queueDepthSpin_ = nullptr;
    QSpinBox* minWeightSpin_ = nullptr;
    QSpinBox* historyDepthSpin_ = nullptr;
    QSpinBox* artistSepSpin_ = nullptr;
    QSpinBox* titleSepSpin_ = nullptr;
    QCheckBox* ratingWtCheck_ = nullptr;
    QCheckBox* bpmFlowCheck_ = nullptr;
    QSpinBox* bpmDeltaSpin_ = nullptr;
    QCheckBox* genreRotCheck_ = nullptr;
    QCheckBox* energyFlowCheck_ = nullptr;
    QCheckBox* autoDjCrossfadeCheck_ = nullptr;

    QComboBox* aiBackendCombo_ = nullptr;
    QLineEdit* ollamaUrlEdit_ = nullptr;
    QLineEdit* ollamaKeyEdit_ = nullptr;
    QComboBox* ollamaModelCombo_ = nullptr;
    QPushButton* fetchModelsButton_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLineEdit* anthropicKeyEdit_ = nullptr;
    QComboBox* anthropicModelCombo_ = nullptr;
    QLabel* aiStatusLabel_ = nullptr;
    QComboBox* personaPresetCombo_ = nullptr;
    QPlainTextEdit* personaEdit_ = nullptr;
    QLabel* personaCountLabel_ = nullptr;

    QNetworkAccessManager* network_ = nullptr;
    int requestTimeoutMs_ = kDefaultRequestTimeoutMs;

    QHash<QString, Loaded> loaded_;
    QString loadedPersona_;  // a longer stored persona is kept whole until edited
    bool ollamaKeyUnreadable_ = false;
    bool anthropicKeyUnreadable_ = false;
};

}  // namespace qln
