#pragma once

#include <QDialog>

#include "cloud/SftpConnection.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace qln {

class SshConnectionCheck;

// The form in which the user enters a new SFTP media source: server, login,
// remote folder and login method. It can test the entries with the ssh test
// before they are stored, and on acceptance leaves a complete connection with
// a fresh id. Always starts empty. The test runs while the dialog stays
// responsive; closing the dialog ends it. GUI thread only.
class SftpConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit SftpConnectDialog(QWidget* parent = nullptr);

    // The accepted record; meaningful after an Accepted result.
    SftpConnection connection() const { return connection_; }

    // Ends a running connection test with the dialog.
    void done(int result) override;

private slots:
    void onAuthTypeChanged(int index);
    void onBrowseKey();
    void onTestConnection();
    void onAccept();

private:
    void buildUi();
    // Marks an empty host or user name, and one that ssh would misread (a
    // leading '-', white space, control characters), with a red border.
    bool checkRequired();
    int currentAuthType() const;
    void showTestResult(const QString& result);

    SftpConnection connection_;
    // The login details of the last test, and whether it passed.
    SftpConnection tested_;
    bool testPassed_ = false;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* hostEdit_ = nullptr;
    QSpinBox* portSpin_ = nullptr;
    QLineEdit* userEdit_ = nullptr;
    QLineEdit* remotePathEdit_ = nullptr;
    QComboBox* authCombo_ = nullptr;
    QStackedWidget* authPages_ = nullptr;
    QLineEdit* keyPathEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QCheckBox* autoConnectCheck_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    SshConnectionCheck* check_ = nullptr;
};

}  // namespace qln
