/*
 * Holds the generated track list, shows it in a table and lets the user rework it before Finish.
 * Each button changes tracks_ and then has refreshTable() redraw the table and the summary from
 * it, so the table is only a view. The rules, the target length and the random engine are fetched
 * through the wizard at the moment they are needed.
 */
#include "tools/PreviewPage.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/TrackCountText.h"
#include "tools/BasicsPage.h"
#include "tools/DurationText.h"
#include "tools/PlaylistGenerator.h"
#include "tools/PlaylistGeneratorWizard.h"
#include "tools/RulesPage.h"

namespace qln {

namespace {

// Whole minutes (not wrapped at the hour) and two-digit seconds.
QString minutesText(int64_t ms) {
    if (ms < 0) ms = 0;
    // 3725000 ms is 62 whole minutes and 5 seconds, shown as "62:05"; a negative duration has
    // become 0 and shows as "0:00".
    return QString("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

PreviewPage::PreviewPage(PlaylistGeneratorWizard* wizard) : QWizardPage(wizard), wizard_(wizard) {
    setTitle(QStringLiteral("Preview & Refine"));
    setSubTitle(QStringLiteral("Review the generated tracklist. Shuffle, trim, or regenerate as needed."));
    auto* layout = new QVBoxLayout(this);

    table_ = new QTableWidget(0, 4, this);
    // The column order must match the cells array in refreshTable().
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Duration")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    // Read-only, since nothing here would carry an edited cell back to tracks_.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(22);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->setColumnWidth(2, 140);
    table_->setColumnWidth(3, 70);
    layout->addWidget(table_, 1);

    auto* row = new QHBoxLayout;
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setStyleSheet(QStringLiteral("color: #64748b;"));
    row->addWidget(summaryLabel_, 1);
    auto* regenerateButton = new QPushButton(QStringLiteral("↻ Regenerate"), this);
    auto* shuffleButton = new QPushButton(QStringLiteral("⇌ Shuffle"), this);
    auto* trimButton = new QPushButton(QStringLiteral("✂ Trim to Target"), this);
    row->addWidget(regenerateButton);
    row->addWidget(shuffleButton);
    row->addWidget(trimButton);
    layout->addLayout(row);

    connect(regenerateButton, &QPushButton::clicked, this, &PreviewPage::regenerate);
    connect(shuffleButton, &QPushButton::clicked, this, &PreviewPage::shuffle);
    connect(trimButton, &QPushButton::clicked, this, &PreviewPage::trimToTarget);
}

// QWizard calls this when the page is entered with Next, not with Back, so going back to the rules
// and forward again discards earlier shuffles and trims.
void PreviewPage::initializePage() {
    regenerate();
}

void PreviewPage::regenerate() {
    const RulesPage* rules = wizard_->rulesPage();
    // The rules page tells whether all rules must match and the generator asks whether any may,
    // hence the negation. The result comes back already ordered and trimmed to the target.
    tracks_ = wizard_->generate(rules->rules(), !rules->matchAll(), wizard_->basicsPage()->targetMinutes());
    refreshTable();
}

// Works on the current list, so tracks already trimmed off do not come back; regenerate() is what
// restores them.
void PreviewPage::shuffle() {
    PlaylistGenerator::Engine engine = wizard_->newEngine();
    PlaylistGenerator::shuffle(tracks_, engine);
    refreshTable();
}

void PreviewPage::trimToTarget() {
    const int target = wizard_->basicsPage()->targetMinutes();
    if (target == 0) return;
    // The cut follows the current order, so a shuffle can change it: for 9 minutes, tracks of 3, 4
    // and 5 minutes all stay, but in the order 4, 5, 3 the last one goes.
    PlaylistGenerator::trimToTarget(tracks_, target);
    refreshTable();
}

void PreviewPage::refreshTable() {
    // Going to zero rows first deletes the old items and their selection, so no row stays selected
    // for a different track.
    table_->setRowCount(0);
    table_->setRowCount(int(tracks_.size()));
    int64_t total = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const TrackRecord& track = tracks_[i];
        // Without a title, the file name less its last suffix ("Intro.live").
        const QString title = track.title.empty()
                                  ? QFileInfo(QString::fromStdString(track.file_path)).completeBaseName()
                                  : QString::fromStdString(track.title);
        const QString cells[] = {title, QString::fromStdString(track.artist), QString::fromStdString(track.album),
                                 minutesText(track.duration_ms)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table_->setItem(int(i), c, item);
        }
        total = addSaturated(total, track.duration_ms);
    }
    summaryLabel_->setText(
        QString("%1  ·  %2 total").arg(trackCountText(qint64(tracks_.size())), formatPlaylistDuration(total)));
}

}  // namespace qln
