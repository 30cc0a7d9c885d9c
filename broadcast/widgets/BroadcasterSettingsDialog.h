#pragma once

#include <QDialog>

#include "broadcast/BroadcasterConfig.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace qln {

class BroadcasterLink;

// Where the user edits the station's broadcaster settings, on four tabs: the
// encoder connection (with a connection test), the now-playing export, the
// per-track HTTP callout and the TCP metadata socket. Built from the caller's
// record; OK writes every field back into that record and emits configApplied
// with it. Cancel changes nothing.
//
// The connection test asks the encoder named in the fields through a link of
// its own, so it never reconfigures or signals through the station's live
// link: a test can neither put the station on air nor take it off. The dialog
// stays responsive while the answer is out (the test's exchange takes its
// turn on the encoder lane with the live link's); closing it drops the answer.
//
// GUI thread only. The live link and the record are the caller's and must
// outlive the dialog; the link may be null.
class BroadcasterSettingsDialog : public QDialog {
    Q_OBJECT
public:
    BroadcasterSettingsDialog(BroadcasterLink* link, BroadcasterConfig& config, QWidget* parent = nullptr);
    ~BroadcasterSettingsDialog() override;

    // The settings as the widgets hold them now; the TLS settings that no
    // widget edits (encoder_use_ssl, skip_tls_verify) as the record holds them.
    BroadcasterConfig config() const;

signals:
    void configApplied(qln::BroadcasterConfig cfg);

public slots:
    void onTestConnection();
    void onBrowseExportDir();
    void onApply();

private:
    QWidget* buildConnectionTab();
    QWidget* buildExportTab();
    QWidget* buildCalloutTab();
    QWidget* buildTcpTab();
    void updateBodyEnabled();
    void finishTest(bool connected);
    void dropTest();

    BroadcasterLink* link;
    BroadcasterConfig& cfg;
    BroadcasterLink* testLink = nullptr;  // the running connection test's own link

    QCheckBox* enabledCheck = nullptr;
    QLineEdit* hostEdit = nullptr;
    QSpinBox* portSpin = nullptr;
    QLineEdit* tokenEdit = nullptr;
    QPushButton* testButton = nullptr;
    QLabel* testStatusLabel = nullptr;

    QLineEdit* exportDirEdit = nullptr;
    QCheckBox* exportTxtCheck = nullptr;
    QCheckBox* exportLogCheck = nullptr;
    QCheckBox* exportM3uCheck = nullptr;
    QCheckBox* exportPlsCheck = nullptr;
    QCheckBox* exportXspfCheck = nullptr;
    QCheckBox* exportM3u8Check = nullptr;

    QComboBox* methodCombo = nullptr;
    QLineEdit* calloutUrlEdit = nullptr;
    QPlainTextEdit* bodyEdit = nullptr;
    QComboBox* contentTypeCombo = nullptr;

    QCheckBox* tcpEnabledCheck = nullptr;
    QLineEdit* tcpHostEdit = nullptr;
    QSpinBox* tcpPortSpin = nullptr;
    QLineEdit* tcpFormatEdit = nullptr;
    QSpinBox* tcpReconnectSpin = nullptr;
};

}  // namespace qln
