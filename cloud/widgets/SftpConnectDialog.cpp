/*
 * Collects the details of an SFTP server, optionally tries them out, and turns them into a
 * connection record on acceptance. buildUi() creates the form and wires it. onTestConnection()
 * copies the login fields into a probe, remembers it in tested_ and starts the check, whose result
 * comes back through showTestResult(). onAccept() reads the fields again, and the stored
 * testPassed flag is set only if the remembered probe still matches them. Both routes go through
 * checkRequired() first, and every way of closing ends in done(), which cancels a running check.
 */
#include "cloud/widgets/SftpConnectDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

#include "cloud/SshConnectionCheck.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {
// Set on a single field by checkRequired(), for rejected text as well as for an empty field.
const QString kMissingStyle = QStringLiteral("border: 1px solid #ef4444;");
}

SftpConnectDialog::SftpConnectDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add SFTP Media Source"));
    setMinimumWidth(460);
    buildUi();
}

void SftpConnectDialog::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* connectionBox = new QGroupBox(QStringLiteral("Connection"), this);
    auto* grid = new QGridLayout(connectionBox);
    grid->setSpacing(8);
    nameEdit_ = new QLineEdit(connectionBox);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    nameEdit_->setPlaceholderText(QStringLiteral("e.g. Studio NAS – Music"));
    hostEdit_ = new QLineEdit(connectionBox);
    hostEdit_->setObjectName(QStringLiteral("hostEdit"));
    hostEdit_->setPlaceholderText(QStringLiteral("hostname or IP"));
    portSpin_ = new QSpinBox(connectionBox);
    portSpin_->setObjectName(QStringLiteral("portSpin"));
    // The spin box keeps the port within 1 to 65535, so checkRequired() does not look at it. 22 is
    // the standard SSH port.
    portSpin_->setRange(1, 65535);
    portSpin_->setValue(22);
    portSpin_->setFixedWidth(72);
    userEdit_ = new QLineEdit(connectionBox);
    userEdit_->setObjectName(QStringLiteral("userEdit"));
    remotePathEdit_ = new QLineEdit(connectionBox);
    remotePathEdit_->setObjectName(QStringLiteral("remotePathEdit"));
    remotePathEdit_->setPlaceholderText(QStringLiteral("/home/user/Music"));
    grid->addWidget(new QLabel(QStringLiteral("Name:"), connectionBox), 0, 0);
    grid->addWidget(nameEdit_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Host:"), connectionBox), 1, 0);
    grid->addWidget(hostEdit_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), connectionBox), 1, 2);
    grid->addWidget(portSpin_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Username:"), connectionBox), 2, 0);
    grid->addWidget(userEdit_, 2, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Remote Path:"), connectionBox), 3, 0);
    grid->addWidget(remotePathEdit_, 3, 1, 1, 3);
    layout->addWidget(connectionBox);

    auto* authBox = new QGroupBox(QStringLiteral("Authentication"), this);
    auto* authLayout = new QVBoxLayout(authBox);
    auto* methodRow = new QHBoxLayout;
    methodRow->addWidget(new QLabel(QStringLiteral("Method:"), authBox));
    authCombo_ = new QComboBox(authBox);
    authCombo_->setObjectName(QStringLiteral("authCombo"));
    // The order of these entries matters: the key method must be index 0 and the password method
    // index 1, because currentAuthType() goes by index and onAuthTypeChanged() uses the same index
    // to pick the page.
    authCombo_->addItem(QStringLiteral("SSH Key (recommended)"), int(Key));
    authCombo_->addItem(QStringLiteral("Password"), int(Password));
    methodRow->addWidget(authCombo_);
    methodRow->addStretch();
    authLayout->addLayout(methodRow);

    authPages_ = new QStackedWidget(authBox);
    authPages_->setObjectName(QStringLiteral("authPages"));
    auto* keyPage = new QWidget(authPages_);
    auto* keyRow = new QHBoxLayout(keyPage);
    keyRow->setContentsMargins(0, 0, 0, 0);
    keyRow->addWidget(new QLabel(QStringLiteral("Key file:"), keyPage));
    keyPathEdit_ = new QLineEdit(keyPage);
    keyPathEdit_->setObjectName(QStringLiteral("keyPathEdit"));
    // The home folder is looked up at run time, so the hint shows a real path for this user. It is
    // only a placeholder: a field left blank reaches the connection as an empty key path, not as
    // this text.
    keyPathEdit_->setPlaceholderText(QDir::homePath() + QStringLiteral("/.ssh/id_rsa") +
                                     QStringLiteral("  (leave blank to use ssh-agent)"));
    keyRow->addWidget(keyPathEdit_);
    auto* browseButton = new QPushButton(QStringLiteral("…"), keyPage);
    browseButton->setObjectName(QStringLiteral("browseKeyButton"));
    browseButton->setFixedWidth(32);
    keyRow->addWidget(browseButton);
    // Must be added before the password page, to match the order of the method list.
    authPages_->addWidget(keyPage);

    auto* passwordPage = new QWidget(authPages_);
    auto* passwordColumn = new QVBoxLayout(passwordPage);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(new QLabel(QStringLiteral("Password:"), passwordPage));
    passwordEdit_ = new QLineEdit(passwordPage);
    passwordEdit_->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(passwordEdit_);
    passwordColumn->addLayout(passwordRow);
    auto* hint = new QLabel(passwordPage);
    hint->setObjectName(QStringLiteral("sshpassHint"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #b8860b;"));
    hint->setTextFormat(Qt::RichText);
    hint->setText(QStringLiteral(
        "<small><i>Password auth requires <b>sshpass</b>. Install: <tt>sudo apt install sshpass</tt>.<br>"
        "SSH key auth is more secure and needs no extra tools.</i></small>"));
    passwordColumn->addWidget(hint);
    authPages_->addWidget(passwordPage);
    authLayout->addWidget(authPages_);
    layout->addWidget(authBox);

    autoConnectCheck_ = new QCheckBox(QStringLiteral("Show this server in Cloud Browser at startup"), this);
    autoConnectCheck_->setObjectName(QStringLiteral("autoConnectCheck"));
    layout->addWidget(autoConnectCheck_);

    auto* testRow = new QHBoxLayout;
    testButton_ = new QPushButton(QStringLiteral("Test Connection"), this);
    testButton_->setObjectName(QStringLiteral("testButton"));
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);
    // The result carries ssh's error output, with the server's own text in it.
    statusLabel_->setTextFormat(Qt::PlainText);
    testRow->addWidget(testButton_);
    testRow->addWidget(statusLabel_, 1);
    layout->addLayout(testRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the caption changes. The button keeps its accept role, so the box still emits
    // accepted() for it.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Add Source"));
    layout->addWidget(buttons);

    // Owned by the dialog and reused for each test.
    check_ = new SshConnectionCheck(this);
    connect(check_, &SshConnectionCheck::finished, this, &SftpConnectDialog::showTestResult);

    connect(authCombo_, &QComboBox::currentIndexChanged, this, &SftpConnectDialog::onAuthTypeChanged);
    connect(browseButton, &QPushButton::clicked, this, &SftpConnectDialog::onBrowseKey);
    connect(testButton_, &QPushButton::clicked, this, &SftpConnectDialog::onTestConnection);
    // Goes to onAccept() and not straight to accept(), so that rejected input leaves the dialog
    // open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SftpConnectDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The list selected its first entry when that was added, before the signal was connected, so
    // this call causes no change signal. The page is therefore set explicitly as well.
    authCombo_->setCurrentIndex(0);
    authPages_->setCurrentIndex(0);
}

// Goes through both fields without stopping at the first bad one, so the user sees everything to
// correct at once. A host of "-nas" with a valid user name marks the host, clears any earlier mark
// on the user name and returns false.
bool SftpConnectDialog::checkRequired() {
    bool ok = true;
    for (QLineEdit* field : {hostEdit_, userEdit_}) {
        // Trimmed as in the probe and the stored record, so the text that is checked is the text
        // that is used; spaces around a host name are dropped and not reported.
        const QString text = field->text().trimmed();
        if (!SftpConnection::isSafeLoginPart(text)) {
            field->setStyleSheet(kMissingStyle);
            ok = false;
        } else {
            field->setStyleSheet(QString());
        }
    }
    return ok;
}

int SftpConnectDialog::currentAuthType() const {
    return authCombo_->currentIndex() == 0 ? Key : Password;
}

void SftpConnectDialog::onAuthTypeChanged(int index) {
    authPages_->setCurrentIndex(index);
}

// A cancelled file dialog returns an empty string, and the path typed so far is then kept.
void SftpConnectDialog::onBrowseKey() {
    const QString file =
        Prompts::current().openFileName(this, QStringLiteral("Select SSH Private Key"),
                                        QDir::homePath() + QStringLiteral("/.ssh"), QStringLiteral("All Files (*)"));
    if (!file.isEmpty()) keyPathEdit_->setText(file);
}

// Starts a check on the current entries and returns; the answer arrives in showTestResult(). Name
// and remote path are left out because they play no part in logging in.
void SftpConnectDialog::onTestConnection() {
    if (!checkRequired()) return;
    SftpConnection probe;
    probe.host = hostEdit_->text().trimmed();
    probe.username = userEdit_->text().trimmed();
    probe.port = portSpin_->value();
    probe.authType = currentAuthType();
    // Key path and password are both copied whichever method is chosen; authType tells which one
    // applies. The password is not trimmed, since spaces can belong to it.
    probe.keyPath = keyPathEdit_->text().trimmed();
    probe.password = passwordEdit_->text();

    // Stays disabled until the result arrives or the dialog closes, so a second test cannot be
    // started over a running one.
    testButton_->setEnabled(false);
    statusLabel_->setStyleSheet(QString());
    statusLabel_->setText(QStringLiteral("Testing connection…"));
    // Recorded before the check starts, so that a result always finds the probe it belongs to.
    // Clearing the flag first means that accepting while the test is still running stores the
    // server as not passed, even if an earlier test succeeded.
    tested_ = probe;
    testPassed_ = false;
    check_->start(probe);
}

// An empty result means success; any other text is the reason for the failure and is shown after
// the cross.
void SftpConnectDialog::showTestResult(const QString& result) {
    testPassed_ = result.isEmpty();
    testButton_->setEnabled(true);
    if (result.isEmpty()) {
        statusLabel_->setText(QStringLiteral("✓ Connected successfully"));
        statusLabel_->setStyleSheet(QStringLiteral("color: #22c55e; font-weight: bold;"));
    } else {
        statusLabel_->setText(QStringLiteral("✗ ") + result);
        statusLabel_->setStyleSheet(QStringLiteral("color: #ef4444;"));
    }
}

// QDialog brings accept(), reject() and closing the window through here, so this one override
// covers them all. The button is enabled again here because a cancelled test may leave it
// disabled, which would show if the dialog were opened again.
void SftpConnectDialog::done(int result) {
    check_->cancel();
    testButton_->setEnabled(true);
    QDialog::done(result);
}

// Fills the record completely before accept(), because code reacting to the accepted signal may
// read connection() at once. If a required field is rejected, the record stays untouched and the
// dialog stays open.
void SftpConnectDialog::onAccept() {
    if (!checkRequired()) return;
    // Every accepted dialog is a new stored server.
    if (connection_.id.isEmpty()) connection_.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // May be empty: the name is not among the required fields.
    connection_.displayName = nameEdit_->text().trimmed();
    connection_.host = hostEdit_->text().trimmed();
    connection_.port = portSpin_->value();
    connection_.username = userEdit_->text().trimmed();
    connection_.authType = currentAuthType();
    connection_.keyPath = keyPathEdit_->text().trimmed();
    connection_.password = passwordEdit_->text();
    // A blank path becomes the server's root folder, so the record always names a folder.
    connection_.remotePath = remotePathEdit_->text().trimmed();
    if (connection_.remotePath.isEmpty()) connection_.remotePath = QStringLiteral("/");
    connection_.autoConnect = autoConnectCheck_->isChecked();
    // A test counts only for the details it was run with.
    connection_.testPassed = testPassed_ && tested_.sameLogin(connection_);
    // Comes last, since it leads to done(), which cancels the check and closes the dialog.
    accept();
}

}  // namespace qln
