// Tags from file names: patterns to expressions, the heuristic, detection,
// and names and patterns that try to break the matcher.
#include <QElapsedTimer>

#include "support/TestMain.h"
#include "tools/FilenamePattern.h"

using namespace qln;

namespace {
// Turns a parse result into one line of text, so that a table row can state the whole expected
// outcome. The order is fixed as artist, album, title, track, whatever order the pattern had: "07.
// Intro" gives "title Intro, track 7". Empty fields and track numbers below 1 are left out, so a
// match that filled none of these gives an empty string, not "no match".
QString describe(const ParsedName& p) {
    if (!p.matched) return "no match";
    QStringList parts;
    if (!p.artist.isEmpty()) parts << "artist " + p.artist;
    if (!p.album.isEmpty()) parts << "album " + p.album;
    if (!p.title.isEmpty()) parts << "title " + p.title;
    if (p.trackNum > 0) parts << QString("track %1").arg(p.trackNum);
    return parts.join(", ");
}
}  // namespace

// Qt Test runs each private slot, and pairs a slot with the one of the same name ending in _data:
// the test body runs once for each row, and QFETCH names must equal the column names there.
class FilenamePatternTest : public QObject {
    Q_OBJECT
private slots:
    void expressionText() {
        // Each token but the last becomes a lazy group, so it stops at the first separator that
        // lets the rest match; the last is greedy and takes what remains. Spaces and dashes come
        // out escaped.
        QCOMPARE(FilenamePattern::expressionText("{artist} - {title}"),
                 QString("(?P<artist>.+?)\\ \\-\\ (?P<title>.+)"));
        QCOMPARE(FilenamePattern::expressionText("{tracknum}. {title}"),
                 QString("(?P<tracknum>.+?)\\.\\ (?P<title>.+)"));
        // Adding or removing a preset means changing this count.
        QCOMPARE(FilenamePattern::presets().size(), 7);
    }

    void patterns_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::newRow("artist title") << "{artist} - {title}"
                                      << "Some Band - A Song"
                                      << "artist Some Band, title A Song";
        QTest::newRow("short") << "{artist} - {title}"
                               << "A - B"
                               << "artist A, title B";
        QTest::newRow("numbered") << "{tracknum}. {title}"
                                  << "07. Intro"
                                  << "title Intro, track 7";
        QTest::newRow("no dash") << "{tracknum} - {title}"
                                 << "Intro"
                                 << "no match";
        // The lazy groups stop at the first " - " they can, giving X and Y; the greedy last group
        // keeps the further separator in "Z - W".
        QTest::newRow("last group greedy") << "{artist} - {album} - {title}"
                                           << "X - Y - Z - W"
                                           << "artist X, album Y, title Z - W";
        // A Perl-style expression normally may not define one group name twice; the expected
        // outcome is no match, not one of the two parts.
        QTest::newRow("token twice") << "{title} - {title}"
                                     << "X - Y"
                                     << "no match";
        QTest::newRow("literal ignores case") << "{artist} feat {title}"
                                              << "X FEAT Y"
                                              << "artist X, title Y";
        QTest::newRow("title only") << "{title}"
                                    << "Anything At All"
                                    << "title Anything At All";
        // The year has to match for the title to begin in the right place, but describe prints no
        // year, so this row says nothing about its value.
        QTest::newRow("year unused") << "{tracknum} {year} {title}"
                                     << "03 1999 Song"
                                     << "title Song, track 3";
        // The pattern may match inside the name: "x " and " y" around the brackets are ignored.
        QTest::newRow("unanchored") << "[{artist}]"
                                    << "x [Band] y"
                                    << "artist Band";
        // {x} is no known token, so the name must contain those three characters themselves.
        QTest::newRow("unknown braces literal") << "{artist} {x} {title}"
                                                << "A {x} B"
                                                << "artist A, title B";
        // Characters with a meaning in expressions are matched as written.
        QTest::newRow("parens") << "{artist} ({title})"
                                << "Band (Song)"
                                << "artist Band, title Song";
        QTest::newRow("brackets") << "[{tracknum}] {title}"
                                  << "[12] Tune"
                                  << "title Tune, track 12";
        QTest::newRow("plus") << "{artist} + {title}"
                              << "A + B"
                              << "artist A, title B";
        // The name has two spaces. Left unescaped, " + " would mean one or more spaces and then
        // another, and would match here.
        QTest::newRow("plus not repeat") << "{artist} + {title}"
                                         << "A  B"
                                         << "no match";
        QTest::newRow("backslash") << "{artist}\\{title}"
                                   << "A\\B"
                                   << "artist A, title B";
        QTest::newRow("dollar") << "{artist}$ {title}"
                                << "A$ B"
                                << "artist A, title B";
        // An unescaped dot would accept any character, and this name would match.
        QTest::newRow("dot literal") << "{tracknum}.{title}"
                                     << "07x Intro"
                                     << "no match";
        // An empty expression matches any text, yet with no field filled the result must be no
        // match.
        QTest::newRow("empty pattern") << ""
                                       << "A - B"
                                       << "no match";
        QTest::newRow("empty name") << "{title}"
                                    << ""
                                    << "no match";
        // The text fits the pattern, but an album alone does not count as a match.
        QTest::newRow("only album") << "{album} - x"
                                    << "Alb - x"
                                    << "no match";
        // "AB" fills the track group without giving a positive number; the title is still kept.
        QTest::newRow("track not a number") << "{tracknum}. {title}"
                                            << "AB. Intro"
                                            << "title Intro";
    }
    void patterns() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(QString, result);
        QCOMPARE(describe(FilenamePattern::parseWithPattern(pattern, name)), result);
    }

    void heuristic_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::newRow("numbered") << "03 Track Name"
                                  << "title Track Name, track 3";
        QTest::newRow("underscores") << "My_Song_Name"
                                     << "artist My, title Song Name";
        QTest::newRow("dash") << "Artist-Title"
                              << "artist Artist, title Title";
        QTest::newRow("camel case") << "DeepHouseMix"
                                    << "title Deep House Mix";
        QTest::newRow("number in artist") << "05. Band - Song"
                                          << "artist Band, title Song, track 5";
        // Unlike "05. Band - Song" above, the number here is a dash-separated part of its own, so
        // the three parts are read as artist, album and title.
        QTest::newRow("number kept") << "05 - Band - Song"
                                     << "artist 05, album Band, title Song";
        QTest::newRow("four parts") << "A - B - C - D"
                                    << "artist A, album B, title C - D";
        QTest::newRow("empty parts") << " - "
                                     << "no match";
    }
    void heuristic() {
        QFETCH(QString, name);
        QFETCH(QString, result);
        const ParsedName parsed = FilenamePattern::parseFilenameHeuristic(name);
        // A match without any printed field counts as "no match" too, so the " - " row passes
        // whichever of the two the heuristic reports.
        QCOMPARE(parsed.matched ? (describe(parsed).isEmpty() ? "no match" : describe(parsed)) : "no match", result);
    }

    void detection_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("numbered") << QStringList{"01. A", "02. B", "03. C", "Other"} << "{tracknum}. {title}";
        // Two numbered names out of four are not enough, while three out of four are in the row
        // above. The result is then the same pattern as for an empty list, though no name here has
        // that form.
        QTest::newRow("even split") << QStringList{"01. A", "02. B", "X", "Y"} << "{artist} - {title}";
        QTest::newRow("underscores") << QStringList{"a_b", "c_d", "e_f"} << "{artist}_{title}";
        QTest::newRow("dashes") << QStringList{"A - B", "C - D", "01. E"} << "{artist} - {title}";
        QTest::newRow("none") << QStringList{} << "{artist} - {title}";
    }
    void detection() {
        QFETCH(QStringList, names);
        QFETCH(QString, pattern);
        QCOMPARE(FilenamePattern::detectPattern(names), pattern);
    }

    // Input built to hurt: every case ends in a result or no match, quickly.
    void hostileInput_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QString everyTwice;
        for (const char* token :
             {"{tracknum}", "{artist}", "{album_artist}", "{album}", "{title}", "{year}", "{genre}"})
            everyTwice += QString(token) + " " + token + " ";
        // Seven tokens twice make 14 groups, and the name has 14 words to offer them.
        QTest::newRow("every token twice") << everyTwice << "a b c d e f g h i j k l m n";
        QTest::newRow("64 KB name") << "{artist} - {title}" << QString(65536, 'a') + " - b";
        // The name is "a " 20000 times and then "y". The closing " x" is never found, so the
        // matcher could try a vast number of ways to split the words among five groups.
        QTest::newRow("backtracking") << "{artist} {album} {title} {genre} {year} x"
                                      << QString(20000, ' ').replace(" ", "a ") + "y";
        // The explicit length 9 keeps the zero bytes; without it the text would end at the first
        // one.
        QTest::newRow("nul bytes") << "{artist} - {title}" << QString::fromUtf8(QByteArray("a\0b - c\0d", 9));
        // Half of a surrogate pair is not valid UTF-16, which a matcher may refuse.
        QTest::newRow("lone surrogate") << "{title}" << QString(QChar(0xD800));
    }
    void hostileInput() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QElapsedTimer timer;
        timer.start();
        const ParsedName parsed = FilenamePattern::parseWithPattern(pattern, name);
        FilenamePattern::parseFilenameHeuristic(name);
        Q_UNUSED(parsed);
        // The parsed values are not compared: a row passes when both calls return and together
        // take under 20 seconds. The message gives the elapsed milliseconds.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included here, after
// the class.
QLN_TEST_MAIN(FilenamePatternTest)
#include "FilenamePatternTest.moc"
