/*
 * Shows what Finish is about to do, as a summary drawn from the wizard's basics and preview pages.
 * The constructor only builds an empty label; the text is put together when the page is entered.
 */
#include "tools/FinishPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "tools/BasicsPage.h"
#include "tools/DurationText.h"
#include "tools/PlaylistGeneratorWizard.h"
#include "tools/PreviewPage.h"

namespace qln {

FinishPage::FinishPage(PlaylistGeneratorWizard* wizard) : QWizardPage(wizard), wizard_(wizard) {
    setTitle(QStringLiteral("Ready to Generate"));
    setSubTitle(QStringLiteral("Click Finish to save your playlist."));
    auto* layout = new QVBoxLayout(this);
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setTextFormat(Qt::RichText);
    summaryLabel_->setStyleSheet(QStringLiteral(
        "background: #111827; border: 1px solid #1e3a5f; border-radius: 1px; padding: 16px; color: #e2e8f0;"));
    layout->addWidget(summaryLabel_);
    layout->addStretch();
}

// QWizard calls this each time the user arrives with Next, so changes made after going back are
// picked up. Both other pages must exist by then.
void FinishPage::initializePage() {
    const BasicsPage* basics = wizard_->basicsPage();
    const std::vector<TrackRecord>& tracks = wizard_->previewPage()->tracks();
    int64_t total = 0;
    // The saturating sum keeps very large durations from wrapping round to a small or negative
    // total.
    for (const TrackRecord& track : tracks) total = addSaturated(total, track.duration_ms);
    // The name and path are the user's text inside rich text: escaped.
    QString text =
        QString("<b>Playlist:</b> %1<br><b>Tracks:</b> %2<br><b>Total duration:</b> %3<br><br>")
            .arg(basics->playlistName().toHtmlEscaped(), QString::number(tracks.size()), formatPlaylistDuration(total));
    if (basics->saveToLibrary()) text += QStringLiteral("✅  Will be saved to the Library database<br>");
    // A ticked export box with a blank path adds no line to the summary.
    if (basics->exportToFile() && !basics->exportPath().isEmpty())
        text += QString("📁  Will be exported to: %1<br>").arg(basics->exportPath().toHtmlEscaped());
    summaryLabel_->setText(text);
}

}  // namespace qln
