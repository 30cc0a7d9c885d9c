#pragma once

#include <QWizardPage>

#include <vector>

#include "library/TrackRecord.h"

class QLabel;
class QTableWidget;

namespace qln {

class PlaylistGeneratorWizard;

// The generator wizard's preview: the generated tracks, regenerated on each
// entry with Next and by "Regenerate", reordered by "Shuffle" and cut by
// "Trim to Target". Going Back leaves the list as it is; the wizard saves
// and exports this list. GUI thread only.
class PreviewPage : public QWizardPage {
    Q_OBJECT

public:
    explicit PreviewPage(PlaylistGeneratorWizard* wizard);

    void initializePage() override;

    const std::vector<TrackRecord>& tracks() const { return tracks_; }
    QTableWidget* table() const { return table_; }
    QLabel* summaryLabel() const { return summaryLabel_; }

public slots:
    void regenerate();
    void shuffle();
    void trimToTarget();
    void refreshTable();

private:
    PlaylistGeneratorWizard* wizard_;
    std::vector<TrackRecord> tracks_;
    QTableWidget* table_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
};

}  // namespace qln
