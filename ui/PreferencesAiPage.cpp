// PreferencesDialog: the AI page — back-end choice, the Ollama connection
// test and model list, the Anthropic key and model, and the persona with its
// presets and counter.
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "intel/AiBackend.h"
#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "platform/AppVersion.h"
#include "platform/CredentialStore.h"
#include "platform/ReplyBuffer.h"
#include "ui/PersonaPresets.h"
#include "ui/PreferencesDialog.h"

namespace qln {

const QByteArray PreferencesDialog::kUserAgent = QByteArray("Quillon/1.0 (") + kContactAddress + ")";

namespace {

const char* const kPurpose = "purpose";
const char* const kTooLarge = "tooLarge";
const char* const kCountStyle = "color: palette(mid); font-size: 10px;";
const char* const kCountFullStyle = "color: #DC2626; font-size: 10px; font-weight: bold;";

QLineEdit* keyEdit(const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(placeholder);
    return edit;
}

}  // namespace

QWidget* PreferencesDialog::buildAiPage() {
    auto* page = new QVBoxLayout;

    auto* backendForm = new QFormLayout;
    aiBackendCombo_ = new QComboBox;
    aiBackendCombo_->setObjectName("aiBackendCombo");
    aiBackendCombo_->addItem(tr("Disabled"), int(AiBackend::None));
    aiBackendCombo_->addItem(tr("Ollama (local)"), int(AiBackend::Ollama));
    aiBackendCombo_->addItem(tr("Anthropic (Claude API)"), int(AiBackend::Anthropic));
    backendForm->addRow(tr("AI Backend:"), aiBackendCombo_);
    page->addLayout(backendForm);

    auto* ollamaBox = new QGroupBox(tr("Ollama"));
    auto* ollama = new QFormLayout(ollamaBox);
    ollamaUrlEdit_ = new QLineEdit(QString::fromLatin1(AiConfig::kDefaultOllamaUrl));
    ollamaUrlEdit_->setObjectName("ollamaUrlEdit");
    ollamaKeyEdit_ = keyEdit("ollamaKeyEdit", tr("Optional — for Ollama Cloud / paid accounts"));
    ollamaModelCombo_ = new QComboBox;
    ollamaModelCombo_->setObjectName("ollamaModelCombo");
    ollamaModelCombo_->setPlaceholderText(tr("Click 'Fetch Models' to load"));
    fetchModelsButton_ = new QPushButton(tr("Fetch Models"));
    fetchModelsButton_->setObjectName("fetchModelsButton");
    auto* modelRow = new QHBoxLayout;
    modelRow->addWidget(ollamaModelCombo_, 1);
    modelRow->addWidget(fetchModelsButton_);
    ollama->addRow(tr("Ollama URL:"), ollamaUrlEdit_);
    ollama->addRow(tr("API Key:"), ollamaKeyEdit_);
    ollama->addRow(tr("Model:"), modelRow);
    page->addWidget(ollamaBox);

    auto* anthropicBox = new QGroupBox(tr("Anthropic (Claude)"));
    auto* anthropic = new QFormLayout(anthropicBox);
    anthropicKeyEdit_ = keyEdit("anthropicKeyEdit", QStringLiteral("sk-ant-…"));
    anthropicModelCombo_ = new QComboBox;
    anthropicModelCombo_->setObjectName("anthropicModelCombo");
    anthropicModelCombo_->setEditable(true);
    anthropicModelCombo_->addItems({"claude-haiku-4-5-20251001", "claude-sonnet-4-6", "claude-opus-4-6",
                                    "claude-3-5-haiku-20241022", "claude-3-5-sonnet-20241022",
                                    "claude-3-opus-20240229"});
    anthropic->addRow(tr("API Key:"), anthropicKeyEdit_);
    anthropic->addRow(tr("Model:"), anthropicModelCombo_);
    page->addWidget(anthropicBox);

    auto* personaBox = new QGroupBox(tr("AI Persona (Global)"));
    auto* persona = new QVBoxLayout(personaBox);
    auto* personaNote =
        new QLabel(tr("Select a preset persona or write your own. This personality is used across DJ cues, ticker, "
                      "artist intel, tag manager, and playlist generator."));
    personaNote->setWordWrap(true);
    personaNote->setStyleSheet("color: palette(mid); font-size: 10px;");
    personaPresetCombo_ = new QComboBox;
    personaPresetCombo_->setObjectName("personaPresetCombo");
    personaPresetCombo_->addItem(tr("Custom (edit below)"));
    for (int i = 0; i < PersonaPresets::count(); ++i)
        personaPresetCombo_->addItem(QString::fromUtf8(PersonaPresets::at(i).label));
    personaEdit_ = new QPlainTextEdit;
    personaEdit_->setObjectName("personaEdit");
    personaEdit_->setMaximumHeight(110);
    personaEdit_->setPlaceholderText(tr("Select a preset above or write your own persona..."));
    personaCountLabel_ = new QLabel(tr("0 / 500 chars"));
    personaCountLabel_->setObjectName("personaCountLabel");
    personaCountLabel_->setStyleSheet(kCountStyle);
    auto* countRow = new QHBoxLayout;
    countRow->addStretch();
    countRow->addWidget(personaCountLabel_);
    persona->addWidget(personaNote);
    persona->addWidget(personaPresetCombo_);
    persona->addWidget(personaEdit_);
    persona->addLayout(countRow);
    page->addWidget(personaBox);

    testButton_ = new QPushButton(tr("Test Connection"));
    testButton_->setObjectName("testButton");
    aiStatusLabel_ = new QLabel;
    aiStatusLabel_->setObjectName("aiStatusLabel");
    aiStatusLabel_->setWordWrap(true);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(testButton_);
    testRow->addWidget(aiStatusLabel_, 1);
    page->addLayout(testRow);
    page->addStretch();

    connect(aiBackendCombo_, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onAiBackendChanged);
    connect(fetchModelsButton_, &QPushButton::clicked, this, &PreferencesDialog::onFetchOllamaModels);
    connect(personaPresetCombo_, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onPersonaPreset);
    connect(personaEdit_, &QPlainTextEdit::textChanged, this, &PreferencesDialog::updatePersonaCount);
    connect(testButton_, &QPushButton::clicked, this, &PreferencesDialog::onTestAiConnection);

    auto* content = new QWidget;
    content->setLayout(page);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    // The groups' visibility follows once the page is in the stack and
    // loaded (loadAiPage).
    return scroll;
}

void PreferencesDialog::onAiBackendChanged(int index) {
    const int backend = index >= 0 && index < aiBackendCombo_->count() ? aiBackendCombo_->itemData(index).toInt() : 0;
    auto* scroll = qobject_cast<QScrollArea*>(pageStack_->widget(5));
    QWidget* content = scroll ? scroll->widget() : nullptr;
    if (!content) return;
    for (QGroupBox* box : content->findChildren<QGroupBox*>()) {
        const QString title = box->title();
        if (title.startsWith(QLatin1String("Ollama")))
            box->setVisible(backend == int(AiBackend::Ollama));
        else if (title.startsWith(QLatin1String("Anthropic")))
            box->setVisible(backend == int(AiBackend::Anthropic));
        else if (title.startsWith(QLatin1String("AI Persona")))
            box->setVisible(backend > 0);
    }
}

// --- Ollama ----------------------------------------------------------------

void PreferencesDialog::sendOllamaRequest(const QString& url, const char* purpose) {
    QNetworkRequest request(QUrl(url + QLatin1String("/api/tags"), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    request.setTransferTimeout(requestTimeoutMs_);
    QNetworkReply* reply = network_->get(request);
    const ReplyBuffer* whole = ReplyBuffer::holdWhole(reply);
    reply->setProperty(kPurpose, QString::fromLatin1(purpose));
    // The cap holds while the body arrives: a reply that passes it is
    // aborted instead of being read whole into memory.
    const auto checkSize = [reply, whole] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (whole->received() > kReplyMax || (length.isValid() && length.toLongLong() > kReplyMax)) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QIODevice::readyRead, this, checkSize);
}

void PreferencesDialog::onTestAiConnection() {
    switch (AiBackend(aiBackendCombo_->currentData().toInt())) {
        case AiBackend::Ollama: {
            const QString url = ollamaUrlEdit_->text().trimmed();
            if (url.isEmpty()) {
                aiStatusLabel_->setText(tr("Enter Ollama URL first"));
                return;
            }
            testButton_->setEnabled(false);
            testButton_->setText(tr("Testing…"));
            aiStatusLabel_->setText(tr("Pinging %1…").arg(url));
            sendOllamaRequest(url, "test");
            return;
        }
        case AiBackend::Anthropic:
            aiStatusLabel_->setText(anthropicKeyEdit_->text().isEmpty()
                                        ? tr("No API key configured")
                                        : tr("API key configured (live test requires network call — will verify on "
                                             "first AI prompt)"));
            return;
        default:
            aiStatusLabel_->setText(tr("No backend selected"));
    }
}

void PreferencesDialog::onFetchOllamaModels() {
    const QString url = ollamaUrlEdit_->text().trimmed();
    if (url.isEmpty()) {
        aiStatusLabel_->setText(tr("Enter Ollama URL first"));
        return;
    }
    fetchModelsButton_->setEnabled(false);
    fetchModelsButton_->setText(tr("Fetching…"));
    aiStatusLabel_->setText(tr("Connecting to Ollama at %1…").arg(url));
    sendOllamaRequest(url, "fetch_models");
}

void PreferencesDialog::onOllamaModelsReply(QNetworkReply* reply) {
    reply->deleteLater();
    const QString purpose = reply->property(kPurpose).toString();
    const bool tooLarge = reply->property(kTooLarge).toBool();
    const QString tooLargeText = tr("Ollama response too large (>1 MB)");
    if (purpose == QLatin1String("fetch_models")) {
        fetchModelsButton_->setEnabled(true);
        fetchModelsButton_->setText(tr("Fetch Models"));
        if (tooLarge) {
            aiStatusLabel_->setText(tooLargeText);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            aiStatusLabel_->setText(
                tr("Ollama unreachable: %1\nIs Ollama running? Try: ollama serve").arg(reply->errorString()));
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (doc.isNull()) {
            aiStatusLabel_->setText(tr("Ollama returned invalid JSON"));
            return;
        }
        const QJsonArray models = doc.object().value(QLatin1String("models")).toArray();
        const QString remembered = ollamaModelCombo_->currentText();
        ollamaModelCombo_->clear();
        for (const QJsonValue& model : models) {
            const QString name = model.toObject().value(QLatin1String("name")).toString();
            if (!name.isEmpty()) ollamaModelCombo_->addItem(name);
        }
        const int keep = ollamaModelCombo_->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // With a placeholder the combo selects nothing by itself.
        if (ollamaModelCombo_->count() > 0) ollamaModelCombo_->setCurrentIndex(std::max(keep, 0));
        if (ollamaModelCombo_->count() > 0)
            aiStatusLabel_->setText(tr("✓ Ollama running — %1 model(s) available").arg(ollamaModelCombo_->count()));
        else
            aiStatusLabel_->setText(tr("Ollama is running but no models installed.\nRun: ollama pull llama3.1:8b"));
    } else if (purpose == QLatin1String("test")) {
        testButton_->setEnabled(true);
        testButton_->setText(tr("Test Connection"));
        if (tooLarge) {
            aiStatusLabel_->setText(tooLargeText);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            aiStatusLabel_->setText(tr("✗ Connection failed: %1").arg(reply->errorString()));
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            aiStatusLabel_->setText(tr("✗ Ollama HTTP %1").arg(status));
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        const qsizetype count = doc.object().value(QLatin1String("models")).toArray().size();
        aiStatusLabel_->setText(tr("✓ Ollama connected — %1 model(s) loaded").arg(count));
    }
}

// --- Persona ---------------------------------------------------------------

void PreferencesDialog::onPersonaPreset(int index) {
    if (index < 1 || index > PersonaPresets::count()) return;
    personaEdit_->setPlainText(QString::fromUtf8(PersonaPresets::at(index - 1).text));
    personaPresetCombo_->setCurrentIndex(0);
}

void PreferencesDialog::updatePersonaCount() {
    QString text = personaEdit_->toPlainText();
    const qsizetype n = text.size();
    const QString count = tr("%1 / %2 chars");
    if (n <= kPersonaMax) {
        personaCountLabel_->setText(count.arg(n).arg(kPersonaMax));
        personaCountLabel_->setStyleSheet(kCountStyle);
        return;
    }
    personaCountLabel_->setStyleSheet(kCountFullStyle);
    if (text == loadedPersona_) {
        // A longer persona stored earlier stays whole until it is edited.
        personaCountLabel_->setText(count.arg(n).arg(kPersonaMax));
        return;
    }
    qsizetype cut = kPersonaMax;
    if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    text.truncate(cut);
    {
        const QSignalBlocker block(personaEdit_);
        personaEdit_->setPlainText(text);
        QTextCursor cursor = personaEdit_->textCursor();
        cursor.movePosition(QTextCursor::End);
        personaEdit_->setTextCursor(cursor);
    }
    personaCountLabel_->setText(tr("%1 / %2 chars (max)").arg(cut).arg(kPersonaMax));
}

// --- Loading and saving ----------------------------------------------------

void PreferencesDialog::loadKey(const char* key, QLineEdit* field, bool* unreadable) {
    const std::optional<std::string> stored = readRow(key);
    bool ok = true;
    const QString plain =
        stored ? CredentialStore::decryptIfEncrypted(QString::fromStdString(*stored), &ok) : QString();
    field->setText(plain);
    noteShown(key, plain);
    *unreadable = !ok;
}

void PreferencesDialog::loadAiPage() {
    const AiConfig defaults;
    selectData(aiBackendCombo_, readInt("ai/backend", defaults.backend));
    noteShown("ai/backend", comboData(aiBackendCombo_));
    ollamaUrlEdit_->setText(readText("ai/ollama_url", defaults.ollamaUrl));
    noteShown("ai/ollama_url", ollamaUrlEdit_->text().trimmed());
    loadKey("ai/ollama_key", ollamaKeyEdit_, &ollamaKeyUnreadable_);
    ollamaModelCombo_->clear();
    ollamaModelCombo_->addItem(readText("ai/ollama_model", defaults.ollamaModel));
    ollamaModelCombo_->setCurrentIndex(0);
    noteShown("ai/ollama_model", ollamaModelCombo_->currentText().trimmed());
    loadKey("ai/anthropic_key", anthropicKeyEdit_, &anthropicKeyUnreadable_);
    const QString anthropicModel = readText("ai/anthropic_model", defaults.anthropicModel);
    const int known = anthropicModelCombo_->findText(anthropicModel, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (known >= 0)
        anthropicModelCombo_->setCurrentIndex(known);
    else
        anthropicModelCombo_->setEditText(anthropicModel);
    noteShown("ai/anthropic_model", anthropicModelCombo_->currentText().trimmed());
    loadedPersona_ = readText("ai/persona", defaults.persona);
    personaEdit_->setPlainText(loadedPersona_);
    noteShown("ai/persona", personaEdit_->toPlainText().trimmed());

    QStringList unreadable;
    if (ollamaKeyUnreadable_) unreadable << tr("The stored Ollama API key could not be unlocked.");
    if (anthropicKeyUnreadable_) unreadable << tr("The stored Anthropic API key could not be unlocked.");
    if (!unreadable.isEmpty())
        aiStatusLabel_->setText(unreadable.join(QLatin1Char(' ')) +
                                tr(" It is kept as stored until a new key is typed."));
    else
        aiStatusLabel_->clear();
    onAiBackendChanged(aiBackendCombo_->currentIndex());
}

void PreferencesDialog::storeKey(const char* key, const QLineEdit* field, bool* unreadable, QStringList* problems) {
    Loaded& loaded = loaded_[QLatin1String(key)];
    const QString typed = field->text();
    const std::string before = loaded.stored.value_or(std::string());
    const bool untouched = loaded.stored && typed == loaded.shown;
    std::string text;
    if (untouched && (*unreadable || QString::fromStdString(before).startsWith(CredentialStore::kPrefix))) {
        text = before;  // as stored: protected, or unreadable here
    } else {
        // A new key, or one stored in clear: stored protected.
        bool ok = true;
        const QString protectedKey = CredentialStore::encryptIfPlain(typed, &ok);
        if (ok) {
            text = protectedKey.toStdString();
            loaded.shown = typed;
            *unreadable = false;
        } else {
            text = before;
            const QString which = QLatin1String(key) == QLatin1String("ai/ollama_key") ? tr("Ollama") : tr("Anthropic");
            *problems << tr("The new %1 API key could not be protected; the key stored before was kept.").arg(which);
        }
    }
    library_->setSetting(key, text);
    loaded.stored = text;
}

}  // namespace qln
