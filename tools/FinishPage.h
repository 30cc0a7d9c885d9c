#pragma once

#include <QWizardPage>

class QLabel;

namespace qln {

class PlaylistGeneratorWizard;

// The generator wizard's last page: what Finish will store and write.
// GUI thread only.
class FinishPage : public QWizardPage {
    Q_OBJECT

public:
    explicit FinishPage(PlaylistGeneratorWizard* wizard);

    void initializePage() override;

    QLabel* summaryLabel() const { return summaryLabel_; }

private:
    PlaylistGeneratorWizard* wizard_;
    QLabel* summaryLabel_ = nullptr;
};

}  // namespace qln
