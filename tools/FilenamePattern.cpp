/*
 * Reads tags out of file names, either by a user's pattern or by guessing from the name's shape.
 * On the pattern path, expressionText writes the expression, compile builds it, Matcher looks up
 * the group numbers and match fills a ParsedName. For many names, build one Matcher and reuse it,
 * since the other routes repeat part of that work for each name. The heuristic and detectPattern
 * stand apart from this path and look for separators and leading numbers.
 */
#include "tools/FilenamePattern.h"

namespace qln {

namespace {

// A token as written in a pattern and the name of its capture group. Groups without a number in
// Matcher, such as "year", take part in matching but their text is not returned.
struct Token {
    const char* text;
    const char* group;
};
// In the order they are tried.
const Token kTokens[] = {
    {"{tracknum}", "tracknum"}, {"{artist}", "artist"}, {"{album_artist}", "albumartist"},
    {"{album}", "album"},       {"{title}", "title"},   {"{year}", "year"},
    {"{genre}", "genre"},
};

// Where the next token starts at or after `from`; -1 when none does.
int nextToken(const QString& text, int from) {
    int best = -1;
    for (const Token& token : kTokens) {
        const int at = text.indexOf(QLatin1String(token.text), from);
        // Keeps the earliest position over all tokens, whatever their order in the table.
        if (at >= 0 && (best < 0 || at < best)) best = at;
    }
    return best;
}

}  // namespace

const QStringList& FilenamePattern::presets() {
    static const QStringList list{"{artist} - {title}",
                                  "{tracknum}. {title}",
                                  "{tracknum} - {title}",
                                  "{tracknum}. {artist} - {title}",
                                  "{artist} - {album} - {title}",
                                  "{title} - {artist}",
                                  "{title}"};
    return list;
}

QString FilenamePattern::expressionText(const QString& pattern) {
    QString expression;
    int pos = 0;
    while (pos < pattern.size()) {
        bool tokenHere = false;
        for (const Token& token : kTokens) {
            const QLatin1String text(token.text);
            if (QStringView(pattern).mid(pos).startsWith(text)) {
                // Lazy, so a group stops at the first place where the rest of the pattern fits.
                expression += QString("(?P<%1>.+?)").arg(QLatin1String(token.group));
                pos += int(text.size());
                tokenHere = true;
                break;
            }
        }
        if (tokenHere) continue;
        // No token starts at pos, so the search begins one further on. The literal run up to the
        // next token, or to the end, is then escaped as a whole, and pos moves forward on each
        // round.
        const int next = nextToken(pattern, pos + 1);
        const int end = next < 0 ? int(pattern.size()) : next;
        expression += QRegularExpression::escape(pattern.mid(pos, end - pos));
        pos = end;
    }
    // A lazy group at the very end would stop after one character, so it is made greedy: with
    // "{artist} - {title}" the name "A - B - C" gives artist "A" and title "B - C". Escaped
    // literal text cannot end this way, because its punctuation carries backslashes. A pattern
    // ending in literal text keeps its lazy groups.
    if (expression.endsWith(".+?)")) expression.replace(expression.size() - 4, 4, ".+)");
    return expression;
}

QRegularExpression FilenamePattern::compile(const QString& pattern) {
    // An empty expression would match every name. This one is valid but fails at each position, so
    // match reports nothing.
    if (pattern.isEmpty()) return QRegularExpression("(?!)");  // never matches
    QRegularExpression expression(expressionText(pattern), QRegularExpression::CaseInsensitiveOption);
    expression.optimize();
    return expression;
}

FilenamePattern::Matcher::Matcher(QRegularExpression compiled) : expression(std::move(compiled)) {
    // The list is indexed by group number, with an unnamed entry 0 for the whole match. For
    // "{artist} - {title}" artist is 1 and title is 2; an absent name gives -1.
    const QStringList names = expression.namedCaptureGroups();
    title = int(names.indexOf(QStringLiteral("title")));
    artist = int(names.indexOf(QStringLiteral("artist")));
    album = int(names.indexOf(QStringLiteral("album")));
    trackNum = int(names.indexOf(QStringLiteral("tracknum")));
}

ParsedName FilenamePattern::match(const Matcher& matcher, const QString& name) {
    ParsedName result;
    if (name.isEmpty() || !matcher.expression.isValid()) return result;
    const QRegularExpressionMatch found = matcher.expression.match(name);
    if (!found.hasMatch()) return result;
    // Groups by number, looked up once per pattern rather than by name per row.
    const auto group = [&found](int index) { return index > 0 ? found.captured(index) : QString(); };
    result.title = group(matcher.title).trimmed();
    result.artist = group(matcher.artist).trimmed();
    result.album = group(matcher.album).trimmed();
    // Text that is not a number gives 0.
    result.trackNum = group(matcher.trackNum).toInt();
    // An album or a track number alone does not count as a match.
    result.matched = !result.title.isEmpty() || !result.artist.isEmpty();
    return result;
}

ParsedName FilenamePattern::match(const QRegularExpression& expression, const QString& name) {
    return match(Matcher(expression), name);
}

ParsedName FilenamePattern::parseWithPattern(const QString& pattern, const QString& name) {
    if (pattern.isEmpty() || name.isEmpty()) return ParsedName();
    return match(compile(pattern), name);
}

ParsedName FilenamePattern::parseFilenameHeuristic(const QString& name) {
    static const QRegularExpression leadingNumber("^(\\d{1,3})[\\.\\s\\-]+");
    static const QRegularExpression numberedTitle("^(\\d{1,3})[\\.\\s\\-]+(.+)$");
    static const QRegularExpression camelCase("(?<=[a-z])(?=[A-Z])");
    ParsedName result;
    // Set for each name, because the last step falls back to using the name itself as the title.
    result.matched = true;
    if (name.contains(" - ")) {
        const QStringList parts = name.split(" - ");
        result.artist = parts[0].trimmed();
        if (parts.size() == 2) {
            result.title = parts[1].trimmed();
        } else {
            result.album = parts[1].trimmed();
            // Only the first two separators split the name: "A - B - C - Live" gives artist "A",
            // album "B" and title "C - Live".
            result.title = parts.mid(2).join(" - ").trimmed();
        }
        const QRegularExpressionMatch number = leadingNumber.match(result.artist);
        if (number.hasMatch()) {
            result.trackNum = number.captured(1).toInt();
            // Removes the number with its separators: "07. Artist" gives track 7 and leaves
            // "Artist".
            result.artist.remove(0, number.capturedLength(0));
        }
        return result;
    }
    // Reached only without " - " in the name. "03 Song" gives track 3 and title "Song".
    const QRegularExpressionMatch numbered = numberedTitle.match(name);
    if (numbered.hasMatch()) {
        result.trackNum = numbered.captured(1).toInt();
        result.title = numbered.captured(2).trimmed();
        return result;
    }
    // The underscore is tried first, so "a_b-c" gives artist "a" and title "b-c". Names with
    // spaces are not split here.
    for (const QChar separator : {QChar('_'), QChar('-')}) {
        if (name.contains(separator) && !name.contains(' ')) {
            const QStringList parts = name.split(separator);
            result.artist = parts[0].trimmed();
            result.title = parts.mid(1).join(' ').trimmed();
            return result;
        }
    }
    // Puts a space where a small letter meets a capital: "MySongTitle" becomes "My Song Title".
    result.title = QString(name).replace(camelCase, " ");
    return result;
}

QString FilenamePattern::detectPattern(const QStringList& baseNames) {
    static const QRegularExpression numbered("^\\d{1,3}[\\.\\s]");
    int dashes = 0, numbers = 0, underscores = 0;
    // Each name adds to one count at most, and the dash test goes first, so "01. A - B" counts as
    // dashed.
    for (const QString& name : baseNames) {
        if (name.contains(" - "))
            ++dashes;
        else if (numbered.match(name).hasMatch())
            ++numbers;
        else if (name.contains('_'))
            ++underscores;
    }
    // Rounded down, and a count must exceed it: 3 of 5 names are enough, 2 of 4 are not. An empty
    // list passes no test and gets the first preset.
    const int half = int(baseNames.size()) / 2;
    if (dashes > half) return "{artist} - {title}";
    if (numbers > half) return "{tracknum}. {title}";
    // This pattern is not in presets(), so callers cannot count on finding the result there.
    if (underscores > half) return "{artist}_{title}";
    return presets().front();
}

}  // namespace qln
