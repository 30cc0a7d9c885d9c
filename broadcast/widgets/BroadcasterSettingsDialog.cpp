/*
 * Edits a broadcaster configuration on four tabs and can try out the encoder connection before
 * anything is saved. The tabs fill their widgets from cfg, and nothing flows back until OK, when
 * onApply collects the widgets through config(), stores the result, signals it and closes. The
 * connection test is a separate path: it sends the fields' present values through a temporary link
 * and ends in finishTest when the answer comes, or in dropTest when the dialog closes first.
 * testLink is set just while such a test is out, and both endings clear it.
 */
#include "broadcast/widgets/BroadcasterSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "broadcast/BroadcasterLink.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// Muted texts in the theme's muted colour (the palette's mid role).
const char* const kGrey = "color: palette(mid);";
const char* const kNoteStyle = "color: palette(mid); padding: 8px;";

// The configuration's strings are taken as UTF-8, here and in the way back through s().
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string s(const QString& q) {
    return q.toStdString();
}

// Made without a parent, like the other small builders' widgets; the layout that it is added to
// gives it one, and with it an owner.
QLineEdit* lineEdit(const std::string& text, const QString& placeholder) {
    auto* edit = new QLineEdit(q(text));
    edit->setPlaceholderText(placeholder);
    return edit;
}

QSpinBox* portBox(int port) {
    auto* spin = new QSpinBox;
    // The range has to come before the value: a new spin box ends at 99 and would cut a larger
    // port down to that. A stored port outside the range is pulled to its nearer end, so 0 shows
    // as 1.
    spin->setRange(1, 65535);
    spin->setValue(port);
    return spin;
}

QCheckBox* checkBox(const QString& text, bool checked) {
    auto* box = new QCheckBox(text);
    box->setChecked(checked);
    return box;
}

// The item equal to `text` (exact), else the first.
void selectExact(QComboBox* combo, const std::string& text) {
    // A stored value that is not on the list, or differs in case, selects the first item, and
    // config() then returns that item in its place.
    const int index = combo->findText(q(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

QLabel* note(const QString& richText) {
    auto* label = new QLabel(richText);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QString::fromLatin1(kNoteStyle));
    return label;
}

}  // namespace

BroadcasterSettingsDialog::BroadcasterSettingsDialog(BroadcasterLink* link, BroadcasterConfig& config, QWidget* parent)
    : QDialog(parent), link(link), cfg(config) {
    setWindowTitle(QStringLiteral("Broadcaster Settings"));
    setMinimumWidth(480);

    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    // The tabs are built before the table of names below, which copies the widget pointers that
    // these calls set.
    tabs->addTab(buildConnectionTab(), QStringLiteral("Connection"));
    tabs->addTab(buildExportTab(), QStringLiteral("Export"));
    tabs->addTab(buildCalloutTab(), QStringLiteral("Callout"));
    tabs->addTab(buildTcpTab(), QStringLiteral("TCP Socket"));
    layout->addWidget(tabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK goes through onApply and not straight to accept, so that the record is written before the
    // dialog ends. Cancel rejects without touching it.
    connect(buttons, &QDialogButtonBox::accepted, this, &BroadcasterSettingsDialog::onApply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Names for tools and tests that look the fields up.
    const std::pair<QWidget*, const char*> names[] = {
        {enabledCheck, "enabled"},
        {hostEdit, "host"},
        {portSpin, "port"},
        {tokenEdit, "api_token"},
        {testButton, "testButton"},
        {testStatusLabel, "testStatus"},
        {exportDirEdit, "export_dir"},
        {exportTxtCheck, "export_txt"},
        {exportLogCheck, "export_log"},
        {exportM3uCheck, "export_m3u"},
        {exportPlsCheck, "export_pls"},
        {exportXspfCheck, "export_xspf"},
        {exportM3u8Check, "export_m3u8"},
        {methodCombo, "callout_method"},
        {calloutUrlEdit, "callout_url"},
        {bodyEdit, "callout_body"},
        {contentTypeCombo, "callout_content_type"},
        {tcpEnabledCheck, "tcp_enabled"},
        {tcpHostEdit, "tcp_host"},
        {tcpPortSpin, "tcp_port"},
        {tcpFormatEdit, "tcp_format"},
        {tcpReconnectSpin, "tcp_reconnect_sec"},
    };
    // The names make the widgets reachable through findChild, so renaming one breaks whoever looks
    // it up by that name.
    for (const auto& [widget, name] : names) widget->setObjectName(QLatin1String(name));

    // A test still out when the dialog closes has nobody left to tell.
    connect(this, &QDialog::finished, this, &BroadcasterSettingsDialog::dropTest);
}

BroadcasterSettingsDialog::~BroadcasterSettingsDialog() = default;

QWidget* BroadcasterSettingsDialog::buildConnectionTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    enabledCheck = checkBox(QStringLiteral("Enable Broadcaster Link"), cfg.enabled);
    column->addWidget(enabledCheck);

    auto* group = new QGroupBox(QStringLiteral("Encoder Connection"));
    auto* form = new QFormLayout(group);
    // A placeholder shows only while the field is empty and is not part of its text, so a host
    // left blank is saved as blank and not as 127.0.0.1.
    hostEdit = lineEdit(cfg.host, QStringLiteral("127.0.0.1"));
    portSpin = portBox(cfg.port);
    tokenEdit = lineEdit(cfg.api_token, QStringLiteral("API token (or leave blank for cookie auth)"));
    // Hides the token on screen only; text() still returns it as typed, which is what config()
    // reads.
    tokenEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Host:"), hostEdit);
    form->addRow(QStringLiteral("Port:"), portSpin);
    form->addRow(QStringLiteral("API Token:"), tokenEdit);
    column->addWidget(group);

    auto* row = new QHBoxLayout;
    testButton = new QPushButton(QStringLiteral("Test Connection"));
    // The same text and colour that dropTest puts back when a test is abandoned.
    testStatusLabel = new QLabel(QStringLiteral("Not tested"));
    testStatusLabel->setStyleSheet(QString::fromLatin1(kGrey));
    row->addWidget(testButton, 0);
    row->addWidget(testStatusLabel, 1);
    connect(testButton, &QPushButton::clicked, this, &BroadcasterSettingsDialog::onTestConnection);
    column->addLayout(row);
    // Takes up the spare height, so the fields stay together at the top of the page.
    column->addStretch();
    return page;
}

QWidget* BroadcasterSettingsDialog::buildExportTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    auto* dirGroup = new QGroupBox(QStringLiteral("Export Directory"));
    auto* dirRow = new QHBoxLayout(dirGroup);
    exportDirEdit = lineEdit(cfg.export_dir, QStringLiteral("/path/to/export/directory"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    // Browsing only fills in the line edit, so a chosen directory is saved on OK like a typed one.
    connect(browse, &QPushButton::clicked, this, &BroadcasterSettingsDialog::onBrowseExportDir);
    dirRow->addWidget(exportDirEdit, 1);
    dirRow->addWidget(browse, 0);
    column->addWidget(dirGroup);

    auto* formats = new QGroupBox(QStringLiteral("Export Formats"));
    auto* list = new QVBoxLayout(formats);
    exportTxtCheck = checkBox(QStringLiteral("TXT \u2014 Now Playing text file (now_playing.txt)"), cfg.export_txt);
    exportLogCheck = checkBox(QStringLiteral("LOG \u2014 Timestamped playback log (playback.log)"), cfg.export_log);
    exportM3uCheck = checkBox(QStringLiteral("M3U \u2014 Extended M3U playlist (now_playing.m3u)"), cfg.export_m3u);
    exportPlsCheck = checkBox(QStringLiteral("PLS \u2014 PLS playlist format (now_playing.pls)"), cfg.export_pls);
    exportXspfCheck =
        checkBox(QStringLiteral("XSPF \u2014 XML Shareable Playlist (now_playing.xspf)"), cfg.export_xspf);
    exportM3u8Check = checkBox(QStringLiteral("M3U8 \u2014 Extended M3U UTF-8 (now_playing.m3u8)"), cfg.export_m3u8);
    for (QCheckBox* box :
         {exportTxtCheck, exportLogCheck, exportM3uCheck, exportPlsCheck, exportXspfCheck, exportM3u8Check})
        list->addWidget(box);
    column->addWidget(formats);
    column->addStretch();
    return page;
}

QWidget* BroadcasterSettingsDialog::buildCalloutTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    auto* group = new QGroupBox(QStringLiteral("HTTP Callout"));
    auto* form = new QFormLayout(group);
    methodCombo = new QComboBox;
    methodCombo->addItems({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT")});
    selectExact(methodCombo, cfg.callout_method);
    calloutUrlEdit =
        lineEdit(cfg.callout_url, QStringLiteral("http://example.com/update?title=$songtitle&artist=$artist"));
    // Built as plain text, so markup in a body template is shown and kept literally, and
    // toPlainText gives it back in config().
    bodyEdit = new QPlainTextEdit(q(cfg.callout_body));
    bodyEdit->setMaximumHeight(80);
    bodyEdit->setPlaceholderText(QStringLiteral("{\"title\":\"$songtitle\",\"artist\":\"$artist\"}"));
    contentTypeCombo = new QComboBox;
    contentTypeCombo->addItems({QStringLiteral("application/json"), QStringLiteral("application/x-www-form-urlencoded"),
                                QStringLiteral("text/plain")});
    selectExact(contentTypeCombo, cfg.callout_content_type);
    form->addRow(QStringLiteral("Method:"), methodCombo);
    form->addRow(QStringLiteral("URL Template:"), calloutUrlEdit);
    form->addRow(QStringLiteral("Body Template:"), bodyEdit);
    form->addRow(QStringLiteral("Content-Type:"), contentTypeCombo);
    column->addWidget(group);

    column->addWidget(
        note(QStringLiteral("<b>Variables:</b> <tt>$songtitle</tt>, <tt>$artist</tt>, <tt>$album</tt>, "
                            "<tt>$genre</tt>, <tt>$year</tt>, <tt>$duration_sec</tt><br>Body supports escape "
                            "sequences: <tt>\\t</tt> <tt>\\n</tt> <tt>\\r</tt>")));
    column->addStretch();

    // Connected after the combo box is filled, because filling it already changes its text, and
    // the slot uses bodyEdit and contentTypeCombo, which do not exist at that point. The direct
    // call that follows sets the initial state in place of the missed signals.
    connect(methodCombo, &QComboBox::currentTextChanged, this, &BroadcasterSettingsDialog::updateBodyEnabled);
    updateBodyEnabled();
    return page;
}

QWidget* BroadcasterSettingsDialog::buildTcpTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    tcpEnabledCheck = checkBox(QStringLiteral("Enable TCP Metadata Socket"), cfg.tcp_enabled);
    column->addWidget(tcpEnabledCheck);

    auto* group = new QGroupBox(QStringLiteral("TCP Connection"));
    auto* form = new QFormLayout(group);
    tcpHostEdit = lineEdit(cfg.tcp_host, QStringLiteral("127.0.0.1"));
    tcpPortSpin = portBox(cfg.tcp_port);
    // The hint is taken from a default-built configuration, so it follows the default format if
    // that changes.
    tcpFormatEdit = lineEdit(cfg.tcp_format, q(BroadcasterConfig().tcp_format));
    tcpReconnectSpin = new QSpinBox;
    // Zero must be the lower end of the range, because a spin box shows its special text at the
    // minimum: 0 reads "Disabled", while 5 reads "5 sec".
    tcpReconnectSpin->setRange(0, 300);
    tcpReconnectSpin->setSuffix(QStringLiteral(" sec"));
    tcpReconnectSpin->setSpecialValueText(QStringLiteral("Disabled"));
    tcpReconnectSpin->setValue(cfg.tcp_reconnect_sec);
    form->addRow(QStringLiteral("Host:"), tcpHostEdit);
    form->addRow(QStringLiteral("Port:"), tcpPortSpin);
    form->addRow(QStringLiteral("Format:"), tcpFormatEdit);
    form->addRow(QStringLiteral("Reconnect:"), tcpReconnectSpin);
    column->addWidget(group);

    column->addWidget(note(QStringLiteral(
        "<b>Format variables:</b> <tt>$songtitle</tt>, <tt>$artist</tt>, <tt>$album</tt>, <tt>$genre</tt>, "
        "<tt>$year</tt>, <tt>$duration_sec</tt><br><b>Escape sequences:</b> <tt>\\t</tt> (tab), <tt>\\n</tt> "
        "(newline), <tt>\\r</tt> (CR), <tt>\\\\</tt> (backslash)<br><br>Sends formatted metadata over a "
        "persistent TCP connection on every track change. Useful for external displays, logging, or custom "
        "integrations.")));
    column->addStretch();
    return page;
}

void BroadcasterSettingsDialog::updateBodyEnabled() {
    // Of the three methods offered, POST and PUT leave both fields open. Disabling a field does
    // not clear it, so switching to GET and back loses nothing.
    const bool hasBody = methodCombo->currentText() != QLatin1String("GET");
    bodyEdit->setEnabled(hasBody);
    contentTypeCombo->setEnabled(hasBody);
}

BroadcasterConfig BroadcasterSettingsDialog::config() const {
    // Starts from the defaults and not from cfg. A setting that has no widget must therefore be
    // copied over by hand, as the two TLS ones are, or OK would reset it to its default.
    BroadcasterConfig c;
    // No widget edits the encoder's TLS settings: they stay as the record has
    // them, so that OK never quietly turns TLS off and sends the API token in
    // clear.
    c.encoder_use_ssl = cfg.encoder_use_ssl;
    c.skip_tls_verify = cfg.skip_tls_verify;
    c.enabled = enabledCheck->isChecked();
    c.host = s(hostEdit->text());
    c.port = portSpin->value();
    c.api_token = s(tokenEdit->text());
    c.callout_url = s(calloutUrlEdit->text());
    c.export_txt = exportTxtCheck->isChecked();
    c.export_log = exportLogCheck->isChecked();
    c.export_m3u = exportM3uCheck->isChecked();
    c.export_pls = exportPlsCheck->isChecked();
    c.export_xspf = exportXspfCheck->isChecked();
    c.export_m3u8 = exportM3u8Check->isChecked();
    c.export_dir = s(exportDirEdit->text());
    // Read whether or not they are enabled: a GET keeps the body for later.
    c.callout_method = s(methodCombo->currentText());
    c.callout_content_type = s(contentTypeCombo->currentText());
    c.callout_body = s(bodyEdit->toPlainText());
    c.tcp_enabled = tcpEnabledCheck->isChecked();
    c.tcp_host = s(tcpHostEdit->text());
    c.tcp_port = tcpPortSpin->value();
    c.tcp_format = s(tcpFormatEdit->text());
    c.tcp_reconnect_sec = tcpReconnectSpin->value();
    return c;
}

void BroadcasterSettingsDialog::onApply() {
    // The record is stored before the signal goes out, so a directly connected receiver finds it
    // up to date while the dialog is still open. accept() comes last; it emits finished, which
    // drops a test still under way.
    cfg = config();
    emit configApplied(cfg);
    accept();
}

void BroadcasterSettingsDialog::onBrowseExportDir() {
    const QString dir =
        Prompts::current().existingDirectory(this, QStringLiteral("Select Export Directory"), exportDirEdit->text());
    // An empty answer leaves the field alone, so a directory entered earlier is not wiped.
    if (!dir.isEmpty()) exportDirEdit->setText(dir);
}

void BroadcasterSettingsDialog::onTestConnection() {
    // The button is disabled during a test, so there is normally nothing to drop; the call makes
    // sure that no second link is left behind. It has to come first, because dropTest enables the
    // button and resets the label.
    dropTest();
    testButton->setEnabled(false);
    testStatusLabel->setText(QStringLiteral("Testing..."));
    testStatusLabel->setStyleSheet(QString::fromLatin1(kGrey));

    // The live link keeps its settings and its heartbeat: the test asks the
    // encoder in the fields through a link of its own, with the live link's
    // limits. Left disabled, it runs no heartbeat of its own.
    BroadcasterConfig probe = config();
    probe.enabled = false;
    // Parented to the dialog, so the link is destroyed with it even when neither ending has run.
    testLink = new BroadcasterLink(this);
    // The live link may be null, as it is needed for its limits alone; without it the test link
    // keeps those it was built with.
    if (link) testLink->setLimits(link->limits());
    // The probe went through config(), so it carries the record's TLS settings along with the
    // fields, and the test connects the way the saved settings would.
    testLink->configure(probe);
    // Connected before the check starts, so the answer cannot be missed. The signal is
    // statusChecked because it comes with either result, while connectionChanged reports only a
    // difference from the link's last state, which a failed first check may not be.
    connect(testLink, &BroadcasterLink::statusChecked, this, &BroadcasterSettingsDialog::finishTest);
    testLink->checkStatus();
}

// Runs as the answer to testLink's own signal, so testLink is set on entry. Both results leave the
// button ready for another try.
void BroadcasterSettingsDialog::finishTest(bool connected) {
    if (connected) {
        testStatusLabel->setText(QStringLiteral("Connected successfully"));
        testStatusLabel->setStyleSheet(QStringLiteral("color: #4caf50; font-weight: bold;"));
    } else {
        testStatusLabel->setText(QStringLiteral("Connection failed"));
        testStatusLabel->setStyleSheet(QStringLiteral("color: #f44336; font-weight: bold;"));
    }
    testButton->setEnabled(true);
    // Called from the link's own signal: it goes once that has returned.
    testLink->deleteLater();
    // Cleared at once, although the object lives until the event loop deletes it. dropTest then
    // sees no test under way, so closing the dialog leaves the result on the label.
    testLink = nullptr;
}

void BroadcasterSettingsDialog::dropTest() {
    if (!testLink) return;
    // Deleted on the spot, unlike in finishTest, because the callers here are the test button and
    // the dialog's finished signal and not the link itself.
    delete testLink;  // aborts the exchange; its answer is never delivered
    testLink = nullptr;
    // finishTest will not run for this test, so the button and the label have to be put back here.
    testButton->setEnabled(true);
    testStatusLabel->setText(QStringLiteral("Not tested"));
    testStatusLabel->setStyleSheet(QString::fromLatin1(kGrey));
}

}  // namespace qln
