// The artist intel dialog's costs, each beside its reference:
// - a 2,000-token research answer streamed into its tab: the GUI thread's
//   time for token 2,000 against token 100, and the worst single token (a
//   frame is 16 ms);
// - rerenderAll (a theme change) with the report and seven research sections,
//   against QTextDocument::setMarkdown of the same text, and as a share of
//   100 ms;
// - replaceArtistIntel against deleteArtistIntel plus saveArtistIntel on the
//   same library file.
//
//   build/bench/intel/bench_artist_intel_dialog
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>
#include <memory>

#include "intel/AiService.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "library/MediaLibrary.h"
#include "support/BenchScratch.h"
#include "support/BenchTiming.h"
#include "support/OffscreenBenchMain.h"
#include "support/ScriptedChatServer.h"

namespace {

using qln::ArtistIntelDialog;
using qln::ArtistIntelProfile;
using qln::MediaLibrary;
using qln::bench::BenchClock;
using qln::bench::microsSince;
using qln::test::ChatWire;
using qln::test::ScriptedChatServer;

// Builds one Markdown text of a heading, 40 bullets with bold and italic runs, and a 30-row table.
// Only the heading depends on n, so section(0) to section(7) cost the same to render.
QString section(int n) {
    QString text = QString("### Part %1\n\n").arg(n);
    for (int i = 0; i < 40; ++i) {
        text +=
            QString("- In %1 the band played **%2** shows across *%3* countries.\n").arg(1970 + i).arg(i * 7).arg(i);
    }
    // The leading newline leaves a blank line after the last bullet; without it the table's first
    // row could be read as a continuation of that list item.
    text += "\n| Year | Event |\n|---|---|\n";
    for (int i = 0; i < 30; ++i) text += QString("| %1 | Event number %2 |\n").arg(1980 + i).arg(i);
    return text;
}

// Opened on first use and then shared by the benchmarks in this process, which keep their rows
// apart by artist name.
MediaLibrary& library() {
    static const std::unique_ptr<MediaLibrary> lib = [] {
        auto l = std::make_unique<MediaLibrary>(qln::bench::scratchDir() + "/intel-library.db");
        l->open();
        return l;
    }();
    return *lib;
}

// Section 0 becomes the report text and sections 1 to 7 become a JSON object keyed by title, eight
// texts in all. BM_SetMarkdownReference builds its list from the same eight, so a change here must
// be made there too.
ArtistIntelProfile reportWithSections(const std::string& artist) {
    ArtistIntelProfile p;
    p.artist_name = artist;
    p.profile_text = section(0).toStdString();
    QJsonObject notes;
    for (int i = 1; i <= 7; ++i) notes.insert(QString("Section %1").arg(i), section(i));
    p.notes = QJsonDocument(notes).toJson(QJsonDocument::Compact).toStdString();
    p.band_images_json = "[]";
    p.discography_json = "[]";
    return p;
}

// The scripted reply is held open so that the request stays pending while the loop emits tokens by
// hand. No event loop runs between tokens, so the timings cover the slots called directly by the
// signal and leave out later layout and paint.
void BM_ResearchStream(benchmark::State& state) {
    ScriptedChatServer chat(ChatWire::OpenAI);
    chat.setConcurrent(true);
    chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
    qln::AiService ai;
    ai.setServiceBaseUrls(chat.baseUrl(), chat.baseUrl());
    qln::AiConfig config;
    config.backend = 3;
    config.openaiKey = "bench";
    ai.setConfig(config);
    library().saveArtistIntel(reportWithSections("Stream"));

    double token100 = 0, token2000 = 0, worst = 0;
    int runs = 0;
    for (auto _ : state) {
        ArtistIntelDialog dialog(std::string("Stream"), &library(), &ai);
        // The research's request id: the next one the service gives.
        const int probe = ai.sendRequest("s", "u");
        // The probe only reveals the service's counter, which keeps rising because the service
        // outlives each dialog. It is cancelled before the click so that it does not stay pending
        // beside the research request.
        ai.cancel(probe);
        QPushButton* touring = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->text().contains("Touring History")) touring = b;
        }
        touring->click();
        // Holds only while the click sends its research request first: with a probe of 7, the
        // tokens must carry id 8.
        const int id = probe + 1;
        for (int i = 1; i <= 2000; ++i) {
            const auto start = BenchClock::now();
            // Tokens 100 and 2,000 both read " word0", since both numbers divide by 50, so their
            // times differ by the length of the text before them and not by the token.
            emit ai.tokenReady(id, QString(" word%1").arg(i % 50));
            const double us = microsSince(start);
            worst = std::max(worst, us);
            if (i == 100) token100 += us;
            if (i == 2000) token2000 += us;
        }
        // Token 2,000 is the last one, so the research view must end in " word0". This catches a
        // wrong id, which would otherwise time signals that no tab takes.
        bool shown = false;
        for (QTextBrowser* view : dialog.findChildren<QTextBrowser*>()) {
            shown = shown || view->toPlainText().endsWith(" word0");
        }
        if (!shown) state.SkipWithError("the research tab did not take the tokens");
        ai.cancel(id);
        ++runs;
    }
    // One sample of each position is taken per run, so these are means over the runs, while
    // worst_us is the maximum over all of them.
    state.counters["token100_us"] = token100 / runs;
    state.counters["token2000_us"] = token2000 / runs;
    state.counters["token2000_over_100"] = token100 > 0 ? token2000 / token100 : 0;
    state.counters["worst_us"] = worst;
}
BENCHMARK(BM_ResearchStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A theme change re-renders the four tabs and seven research tabs.
void BM_RerenderAll(benchmark::State& state) {
    library().saveArtistIntel(reportWithSections("Render"));
    ArtistIntelDialog dialog(std::string("Render"), &library(), nullptr);
    QComboBox* theme = nullptr;
    // The theme selector is recognised by its five entries. Adding a theme, or another five-entry
    // combo box, breaks this search, and the modulo below must follow the number of themes.
    for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
        if (combo->count() == 5) theme = combo;
    }
    int index = 0;
    double totalUs = 0;
    for (auto _ : state) {
        // Steps 1, 2, 3, 4, 0 and round again, because setting a combo box to the index it already
        // has emits no change signal and would time nothing.
        index = (index + 1) % 5;
        const auto start = BenchClock::now();
        theme->setCurrentIndex(index);
        totalUs += microsSince(start);
    }
    // Mean microseconds over 100,000: a mean of 20,000 µs gives 0.2.
    state.counters["share_of_100ms"] = totalUs / double(state.iterations()) / 100000.0;
}
BENCHMARK(BM_RerenderAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: Qt's own Markdown reading of the same eight texts.
void BM_SetMarkdownReference(benchmark::State& state) {
    const ArtistIntelProfile p = reportWithSections("Reference");
    QStringList texts{QString::fromStdString(p.profile_text)};
    for (int i = 1; i <= 7; ++i) texts << section(i);
    for (auto _ : state) {
        for (const QString& text : texts) {
            QTextDocument document;
            document.setMarkdown(text);
            benchmark::DoNotOptimize(document.blockCount());
        }
    }
}
BENCHMARK(BM_SetMarkdownReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each call's returned id feeds the next, so every iteration replaces the row that the one before
// it left.
void BM_ReplaceArtistIntel(benchmark::State& state) {
    ArtistIntelProfile p = reportWithSections("Replace");
    int64_t id = library().saveArtistIntel(p);
    for (auto _ : state) id = library().replaceArtistIntel(id, p);
}
BENCHMARK(BM_ReplaceArtistIntel)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Apart from the artist name, the profile equals the one in BM_ReplaceArtistIntel, so the two
// times compare directly. The id must be taken afresh from each save because the row it named has
// just been deleted.
void BM_DeleteThenSaveReference(benchmark::State& state) {
    ArtistIntelProfile p = reportWithSections("DeleteSave");
    int64_t id = library().saveArtistIntel(p);
    for (auto _ : state) {
        library().deleteArtistIntel(id);
        id = library().saveArtistIntel(p);
    }
}
BENCHMARK(BM_DeleteThenSaveReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv);
}
