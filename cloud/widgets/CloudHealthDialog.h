#pragma once

#include <QDialog>

#include "cloud/CloudProvider.h"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace qln {

class CloudSyncScanner;

// A modeless window with one card per entry of a scanner's provider list:
// connected, installed but not signed in, or not installed; where its folder
// is, what to do next, and a button that opens the folder or the client's
// download page. A System box above names the system and the folder sync
// folders are looked for under. Keeps no provider data of its own: refresh()
// rebuilds the cards from the scanner's list, Refresh rescans first. Close
// only hides it. GUI thread only.
class CloudHealthDialog : public QDialog {
    Q_OBJECT
public:
    // `scanner` is not owned and must outlive the dialog.
    CloudHealthDialog(CloudSyncScanner* scanner, QWidget* parent);

    void refresh();

private slots:
    void onInstallClicked();
    void onOpenFolderClicked();
    void onRefreshClicked();

private:
    void buildUi();
    void rebuildProviderCards();
    QFrame* createProviderCard(const CloudProvider& provider);

    CloudSyncScanner* scanner_;
    QVBoxLayout* cardsLayout_ = nullptr;
    QWidget* cardsContainer_ = nullptr;
    QLabel* systemLabel_ = nullptr;
};

}  // namespace qln
