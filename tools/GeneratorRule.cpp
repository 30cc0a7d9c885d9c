/*
 * Narrows or reorders a track list by one playlist rule. select() does the work on a vector of
 * positions, so the tracks stay where they are; apply() starts it with every position once, then
 * moves the chosen tracks into a new vector. Text rules go through FoldedText, which prepares the
 * rule's text once and is then asked about track after track. ruleTypeName() and describe() turn a
 * rule into words for display.
 */
#include "tools/GeneratorRule.h"

#include <algorithm>
#include <string>

#include "platform/TrackCountText.h"

namespace qln {

namespace {

bool isAscii(const std::string& text) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would otherwise be negative and
    // pass as less than 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unlike std::tolower this ignores the locale and leaves bytes outside A to Z unchanged.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A rule's text, with what the comparisons need of it worked out once: its
// ASCII lower-case form when it is ASCII. A track's field that is ASCII too
// is compared byte for byte; anything else goes through Unicode case folding.
class FoldedText {
public:
    // lower_ stays empty for a non-ASCII text, so it means something only while ascii_ is set.
    explicit FoldedText(const QString& text) : text_(text) {
        const std::string utf8 = text.toStdString();
        ascii_ = isAscii(utf8);
        if (ascii_)
            for (const char c : utf8) lower_ += lowerAscii(c);
    }

    // For the text "Rock", a field "ROCK" is compared as r, o, c, k without building a QString.
    // The size test has to come first, because this form of std::equal reads as many bytes from
    // lower_ as the field has.
    bool equals(const std::string& field) const {
        if (ascii_ && isAscii(field))
            return field.size() == lower_.size() && std::equal(field.begin(), field.end(), lower_.begin(),
                                                               [](char a, char b) { return lowerAscii(a) == b; });
        return QString::fromStdString(field).compare(text_, Qt::CaseInsensitive) == 0;
    }

    bool foundIn(const std::string& field) const {
        if (ascii_ && isAscii(field))
            return std::search(field.begin(), field.end(), lower_.begin(), lower_.end(),
                               [](char a, char b) { return lowerAscii(a) == b; }) != field.end();
        return QString::fromStdString(field).contains(text_, Qt::CaseInsensitive);
    }

private:
    QString text_;
    std::string lower_;
    bool ascii_ = false;
};

}  // namespace

QString ruleTypeName(int type) {
    static const char* const names[] = {"Genre match",      "Artist contains",     "Decade",
                                        "Year range",       "BPM range",           "Rating ≥",
                                        "Never played",     "Most played (top N)", "Least played (bottom N)",
                                        "Random selection", "High energy (BPM ≥)", "AutoDJ weighted"};
    // Keeps the index inside names, whose order has to follow the GeneratorRuleType values.
    if (type < GenreMatch || type > AutoDjWeighted) return QString();
    return QString::fromUtf8(names[type]);
}

void GeneratorRule::select(const std::vector<TrackRecord>& tracks, std::vector<uint32_t>& picks) const {
    // remove_if leaves the surviving positions in their order, so a filter does not reorder.
    auto keep = [&](auto&& passes) {
        picks.erase(std::remove_if(picks.begin(), picks.end(), [&](uint32_t i) { return !passes(tracks[i]); }),
                    picks.end());
    };
    // A count of zero or less, or one at least as large as the list, leaves the list whole.
    auto keepFirst = [&](int n) {
        if (n > 0 && size_t(n) < picks.size()) picks.resize(size_t(n));
    };
    // Stable, so tracks with equal play counts keep their incoming order, which also settles who
    // falls inside the first N.
    auto byPlays = [&](bool highestFirst) {
        std::stable_sort(picks.begin(), picks.end(), [&](uint32_t a, uint32_t b) {
            return highestFirst ? tracks[a].play_count > tracks[b].play_count
                                : tracks[a].play_count < tracks[b].play_count;
        });
    };
    // Widened to 64 bits so that first + 10 cannot overflow for a value1 near the int limit.
    const int64_t first = value1;
    const int64_t second = value2;
    switch (type) {
        case GenreMatch: {
            const FoldedText genre(text);
            keep([&](const TrackRecord& t) { return genre.equals(t.genre); });
            break;
        }
        case ArtistContains: {
            const FoldedText fragment(text);
            keep([&](const TrackRecord& t) { return fragment.foundIn(t.artist); });
            break;
        }
        case Decade:
            // The upper end is open: 1990 takes 1990 to 1999 and leaves out 2000.
            keep([&](const TrackRecord& t) { return first <= t.year && t.year < first + 10; });
            break;
        case YearRange:
            // Both ends count; a lower bound above the upper one keeps nothing.
            keep([&](const TrackRecord& t) { return first <= t.year && t.year <= second; });
            break;
        case BpmRange:
            keep([&](const TrackRecord& t) { return float(value1) <= t.bpm && t.bpm <= float(value2); });
            break;
        case MinRating:
            keep([&](const TrackRecord& t) { return t.rating >= value1; });
            break;
        case NeverPlayed:
            keep([](const TrackRecord& t) { return t.play_count == 0; });
            break;
        case MostPlayed:
            byPlays(true);
            keepFirst(value1);
            break;
        case LeastPlayed:
            // Unplayed tracks are dropped before the sort, or they would fill the bottom N. Play
            // counts 0, 5, 2, 9 with N = 2 give 2, 5.
            keep([](const TrackRecord& t) { return t.play_count != 0; });
            byPlays(false);
            keepFirst(value1);
            break;
        case RandomSelection:
            // Nothing is shuffled here: the first N are taken in incoming order, so any randomness
            // must already be in picks.
            keepFirst(value1);
            break;
        case HighEnergy:
            keep([&](const TrackRecord& t) { return t.bpm >= float(value1); });
            break;
        case AutoDjWeighted:
            // The weight is only tested; a larger one gives a track no precedence.
            keep([](const TrackRecord& t) { return t.autodj_weight > 0; });
            break;
        default:
            break;
    }
}

void GeneratorRule::apply(std::vector<TrackRecord>& tracks) const {
    std::vector<uint32_t> picks(tracks.size());
    for (size_t i = 0; i < picks.size(); ++i) picks[i] = uint32_t(i);
    select(tracks, picks);
    std::vector<TrackRecord> kept;
    kept.reserve(picks.size());
    // No position occurs twice in picks, so no record is read after it was moved from.
    for (const uint32_t i : picks) kept.push_back(std::move(tracks[i]));
    tracks = std::move(kept);
}

QString GeneratorRule::describe() const {
    switch (type) {
        case GenreMatch:
            return QString("Genre = %1").arg(text);
        case ArtistContains:
            return QString("Artist contains \"%1\"").arg(text);
        // The label comes from text while select() filters by value1, so whoever fills in a Decade
        // rule has to set both.
        case Decade:
            return QString("Decade: %1").arg(text);
        case YearRange:
            return QString("Year: %1–%2").arg(value1).arg(value2);
        case BpmRange:
            return QString("BPM: %1–%2").arg(value1).arg(value2);
        case MinRating:
            return QString("Rating ≥ %1★").arg(value1);
        case NeverPlayed:
            return QStringLiteral("Never played");
        case MostPlayed:
            return QString("Most played — top %1").arg(value1);
        case LeastPlayed:
            return QString("Least played — bottom %1").arg(value1);
        case RandomSelection:
            return QString("Random — up to %1").arg(trackCountText(value1));
        case HighEnergy:
            return QString("High energy — BPM ≥ %1").arg(value1);
        case AutoDjWeighted:
            return QStringLiteral("AutoDJ weighted");
        default:
            return QString();
    }
}

}  // namespace qln
