#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "intel/ArtistIntelData.h"
#include "library/ArtistIntelProfile.h"
#include "platform/PictureWorkers.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QUrl;
class QVBoxLayout;
class QWidget;

namespace qln {

class AiService;
class ArtistIntelFetcher;
class MediaLibrary;

// The window in which a broadcaster reads an AI-written report on one artist:
// overview, discography, covers, a DJ script and any number of research
// sections, each in a tab.
//
// Saved mode (the first constructor) shows the artist's saved versions (up to
// three), exports or deletes the one shown and runs further research that is
// shown but not stored; with no saved version it closes itself unseen.
// Generate mode (the second) runs the artist intel fetcher, shows the report
// while the AI writes it, offers seven research topics and free questions,
// and saves the result as a new version or exports it.
//
// One AI request of the dialog streams at a time (the busy state); research
// asked for meanwhile is refused with a short notice. AI text is shown as
// Markdown without raw HTML; a click on a link opens only http(s) addresses,
// through the desktop launcher. Message and file boxes go through Prompts.
//
// GUI thread only. The library and the AI service are not owned and may be
// null (what needs them is then skipped). Cover thumbnails are decoded on a
// thread of the dialog's own (ArtImage, within its bound, straight to their
// tile's size) and shown when they come back.
class ArtistIntelDialog : public QDialog {
    Q_OBJECT
public:
    // Saved mode.
    ArtistIntelDialog(const std::string& artistName, MediaLibrary* library, AiService* ai, QWidget* parent = nullptr);
    // Generate mode; the flag is not read.
    ArtistIntelDialog(const QString& artistName, MediaLibrary* library, AiService* ai, bool, QWidget* parent = nullptr);
    ~ArtistIntelDialog() override;

    // Page builders (also what the exports write).
    static QString markdownToHtml(const QString& markdown);
    QString buildPage(const QString& body) const;
    static QString discographyHtml(const std::string& json);
    static void discographyRows(QString& output, const QList<QJsonObject>& releases);
    static QString djTalkingPoints(const QString& report);
    static QString galleryHtml(const std::string& json);
    // Letters A-Z, digits, '_', '-' and single blanks turned into '_'.
    static QString safeName(const QString& name);
    // HTML-escaped for a single- or double-quoted attribute.
    static QString attributeEscaped(const QString& text);
    // How long a cover download may stall (12 s unless a test says otherwise).
    static void setThumbnailTimeoutForTesting(int milliseconds);

private slots:
    void onFetchStatus(QString msg);
    void onDiscographyReady(QList<qln::ArtistIntelData::ReleaseGroup> releases);
    void onImagesReady(QStringList urls);
    void onAiTokenReady(QString token);
    void onAiReportReady(QString full_report);
    void onAiError(QString error);
    void onFetchFailed(QString reason);
    void onSave();
    void onVersionChanged(int index);
    void onDelete();
    void onSaveAsHtml();
    void onThemeChanged(int idx);
    void onResearchTouring();
    void onResearchInfluences();
    void onResearchAwards();
    void onResearchBroadcasterScript();
    void onResearchTimeline();
    void onResearchFanbase();
    void onResearchGearEquipment();
    void onAugmentToken(int req_id, QString token);
    void onAugmentDone(int req_id, QString full);
    void onAugmentError(int req_id, QString error);

private:
    void applyWindowLook();
    void buildGenerateUi(const QString& artist);
    void buildSavedUi();
    QWidget* buildSidebar(int width, bool generating);
    QTabWidget* buildTabs();
    QTextBrowser* makeView();
    QPushButton* makeResearchButton(const QString& emoji, const QString& label, QWidget* parent);
    void showProfile(const ArtistIntelProfile& profile);
    void showSavedTabs(const ArtistIntelProfile& profile);
    void addThumbnail(const QString& url);
    void beginBusy();
    void endBusy();
    void rerenderAll();
    void setPage(QTextBrowser* view, const QString& body);
    // Shows streamed text as plain text: the whole of it the first time,
    // afterwards only the new token appended.
    void showStreamed(QTextBrowser* view, const QString& text, const QString& token);
    void openLink(const QUrl& url, QTextBrowser* view);

    // Research and questions (ArtistIntelDialogResearch.cpp).
    // False when nothing was asked (research still streaming, no service);
    // true once the section's request is on its way or its tab is shown.
    bool runResearch(const QString& system, const QString& user, const QString& section);
    void runTopic(int topic);
    QString researchContext() const;
    void askQuestion();
    void endResearch(const QString& errorPage);
    void showPleaseWait();
    void markSectionDone(const QString& section);
    ArtistIntelProfile profileToSave() const;
    QString fullReportText() const;

    // Exports (ArtistIntelDialogExport.cpp).
    void showExportMenu();
    void saveCombinedReport();
    void saveEachReport(const QString& safeArtist);
    QString exportBody(const ArtistIntelProfile& profile) const;

    int mode = 0;
    QLabel* titleLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QTabWidget* tabs = nullptr;
    QComboBox* themeCombo = nullptr;
    int themeIndex = 0;
    QTextBrowser* overviewView = nullptr;
    QTextBrowser* discographyView = nullptr;
    QTextBrowser* imagesView = nullptr;
    QTextBrowser* djScriptView = nullptr;
    QMap<QString, QTextBrowser*> researchViews;
    QTextBrowser* streamingView = nullptr;
    QWidget* thumbContainer = nullptr;
    QVBoxLayout* thumbLayout = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QLineEdit* askEdit = nullptr;
    QPushButton* askButton = nullptr;
    QPushButton* saveHtmlButton = nullptr;
    QLabel* badgeLabel = nullptr;
    QTimer* blinkTimer = nullptr;
    QList<QPushButton*> researchButtons;
    bool busy = false;
    ArtistIntelFetcher* fetcher = nullptr;
    QString reportText;
    ArtistIntelData intelData;
    bool reportComplete = false;
    int64_t savedProfileId = -1;
    QList<ArtistIntelProfile> profiles;
    int currentVersion = 0;
    int researchRequestId = -1;
    QString researchBuffer;
    QString researchSection;
    QMap<QString, QString> researchTexts;
    MediaLibrary* library = nullptr;
    QPointer<AiService> ai;
    QNetworkAccessManager* imageManager = nullptr;
    PictureWorkers thumbnailDecoder{this, "qln-thumbnails"};
    // Set while sendRequest runs: an error it reports from inside lands here.
    bool dispatching = false;
    int dispatchFailedId = -1;
    QString dispatchError;
    QTimer* pleaseWaitTimer = nullptr;
};

}  // namespace qln
