#pragma once

#include <QWizard>

#include <cstdint>
#include <vector>

#include "library/TrackRecord.h"
#include "tools/GeneratorRule.h"
#include "tools/PlaylistGenerator.h"

namespace qln {

class BasicsPage;
class FinishPage;
class MediaLibrary;
class PreviewPage;
class RulesPage;

// Builds a playlist from library rules in four pages (basics, rules,
// preview, finish), then saves it as a library playlist and/or writes it to
// a playlist file. Finish stores the playlist in one transaction (created,
// then its entries), so a failure or a crash never leaves half of one; a
// playlist that cannot be created or a file that cannot be written is
// reported and the wizard stays open to retry or cancel (a retry rewrites
// the playlist already stored rather than adding a second).
//
// The random engine that orders and shuffles comes from an injectable
// source: by default one MT19937 seeded from the system's random source per
// generation or shuffle. GUI thread only; prompts go through Prompts.
class PlaylistGeneratorWizard : public QWizard {
    Q_OBJECT

public:
    enum PageId { BasicsPageId = 0, RulesPageId = 1, PreviewPageId = 2, FinishPageId = 3 };

    PlaylistGeneratorWizard(MediaLibrary* library, QWidget* parent = nullptr);
    ~PlaylistGeneratorWizard() override;

    // The library's tracks by the rules, ordered and trimmed; empty without
    // a library. matchAny: any rule may match; else every rule must.
    std::vector<TrackRecord> generate(std::vector<GeneratorRule> rules, bool matchAny, int targetMinutes);

    void setEngineSource(PlaylistGenerator::EngineSource source);
    PlaylistGenerator::Engine newEngine() const;

    BasicsPage* basicsPage() const { return basicsPage_; }
    RulesPage* rulesPage() const { return rulesPage_; }
    PreviewPage* previewPage() const { return previewPage_; }
    FinishPage* finishPage() const { return finishPage_; }
    // The library playlist Finish stored, or -1 before.
    int64_t savedPlaylistId() const { return savedPlaylistId_; }

public slots:
    void accept() override;

private:
    // Stores the preview as a library playlist; false (with the user told)
    // when the library cannot take it.
    bool savePlaylist(const QString& name);

    MediaLibrary* library_;
    BasicsPage* basicsPage_ = nullptr;
    RulesPage* rulesPage_ = nullptr;
    PreviewPage* previewPage_ = nullptr;
    FinishPage* finishPage_ = nullptr;
    PlaylistGenerator::EngineSource engines_;
    int64_t savedPlaylistId_ = -1;
};

}  // namespace qln
