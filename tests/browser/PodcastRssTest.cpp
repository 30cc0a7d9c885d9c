/*
 * Checks how a podcast feed becomes a show with its episodes, and how an episode's title, guid and
 * address become a file name. Small helpers wrap a fragment in its item, enclosure or channel, so
 * a test spells out just the part it is about. The parse tests pin what is kept when elements
 * repeat, clash or break off. The name tests join a base name and an extension from
 * EpisodeDownload and compare the result, hash included. The tests share no state, so their order
 * does not matter.
 */
#include <QRegularExpression>
#include <QUrl>

#include "browser/EpisodeDownload.h"
#include "browser/PodcastRss.h"
#include "support/TestMain.h"

using namespace qln;

namespace {

// A namespace-aware XML reader stops with an error at a prefix nobody declared, so feed() puts
// this on the root element for the fragments that use itunes tags.
const QByteArray kItunes = "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"";

// The channel text goes in unescaped so that it can hold tags; a broken fragment therefore breaks
// the whole document. What precedes it takes 148 bytes, which matters to the check that cuts a
// feed at 150.
QByteArray feed(const QByteArray& channel) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" " + kItunes +
           " xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel>" + channel + "</channel></rss>";
}

QByteArray item(const QByteArray& inner) {
    return "<item>" + inner + "</item>";
}

// The address is pasted into the attribute as it is, so an ampersand in it would have to come
// already escaped. readsShowAndEpisodes compares against the fixed type and length.
QByteArray enclosure(const QByteArray& url) {
    return "<enclosure url=\"" + url + "\" type=\"audio/mpeg\" length=\"1234\"/>";
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after, which then runs once per row.
class PodcastRssTest : public QObject {
    Q_OBJECT
private slots:
    void durations_data();
    void durations();
    void readsShowAndEpisodes();
    void channelFields_data();
    void channelFields();
    void itemsWithoutEnclosureOrGuid();
    void markupInADescriptionEndsTheParse();
    void fileNames_data();
    void fileNames();
    void namesKeepEpisodesApart();
};

// Parts are weighed from the right: 1:02:03 is 1 * 3600 + 2 * 60 + 3 = 3723, and 62:03 is 62 * 60
// + 3, the same, so minutes may pass 59.
void PodcastRssTest::durations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::newRow("seconds") << "3723" << 3723;
    QTest::newRow("minutes") << "62:03" << 3723;
    QTest::newRow("hours") << "1:02:03" << 3723;
    // A part that is not a whole number counts as 0. Here it is the sole part; in x:30 below it
    // loses the minutes and leaves the 30 seconds.
    QTest::newRow("fraction") << "1.5" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("negative stays") << "-5" << -5;
    QTest::newRow("four parts") << "1:2:3:4" << 0;
    QTest::newRow("bad part counts 0") << "x:30" << 30;
    QTest::newRow("empty parts") << "::" << 0;
    // 999999999 * 3600 is about 3.6 * 10^12, far past an int, so the result stops at the largest
    // int instead of wrapping round.
    QTest::newRow("huge hours do not overflow") << "999999999:00:00" << 2147483647;
}

void PodcastRssTest::durations() {
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QCOMPARE(PodcastRss::durationSeconds(text), seconds);
}

// The items give description and itunes:summary in opposite orders: whichever comes last in the
// document wins. The second item's length, 12kb, is no number and reads as 0, and its missing
// duration is 0 too.
void PodcastRssTest::readsShowAndEpisodes() {
    const QByteArray body = feed(
        "<title> The Show </title><link>https://show.test/</link><description>About</description>"
        "<itunes:author>Ann</itunes:author>"
        "<itunes:image href=\"https://show.test/art.jpg\"/>" +
        item("<title>One</title><guid>g1</guid><pubDate>Mon, 01 Jan 2024</pubDate>"
             "<description>first</description><itunes:summary>summary wins</itunes:summary>"
             "<itunes:duration>1:02:03</itunes:duration>" +
             enclosure("https://show.test/1.mp3")) +
        item("<itunes:summary>early</itunes:summary><description>later wins</description><title>Two</title>"
             "<enclosure url=\"https://show.test/2.m4a\" type=\"audio/mp4\" length=\"12kb\"/>"));
    const PodcastShow show = PodcastRss::parse(body, "https://show.test/feed");
    QCOMPARE(show.feedUrl, QString("https://show.test/feed"));
    QCOMPARE(show.title, QString("The Show"));
    QCOMPARE(show.link, QString("https://show.test/"));
    QCOMPARE(show.description, QString("About"));
    QCOMPARE(show.author, QString("Ann"));
    QCOMPARE(show.imageUrl, QString("https://show.test/art.jpg"));
    QCOMPARE(show.episodes.size(), 2);
    const PodcastEpisode& one = show.episodes.at(0);
    QCOMPARE(one.title, QString("One"));
    QCOMPARE(one.guid, QString("g1"));
    QCOMPARE(one.pubDate, QString("Mon, 01 Jan 2024"));
    QCOMPARE(one.description, QString("summary wins"));
    QCOMPARE(one.durationSecs, 3723);
    QCOMPARE(one.enclosureUrl, QString("https://show.test/1.mp3"));
    QCOMPARE(one.enclosureType, QString("audio/mpeg"));
    QCOMPARE(one.enclosureLength, qint64(1234));
    QVERIFY(!one.downloaded);
    QVERIFY(one.localPath.isEmpty());
    const PodcastEpisode& two = show.episodes.at(1);
    QCOMPARE(two.description, QString("later wins"));
    QCOMPARE(two.enclosureLength, qint64(0));
    QCOMPARE(two.enclosureType, QString("audio/mp4"));
    QCOMPARE(two.durationSecs, 0);
}

void PodcastRssTest::channelFields_data() {
    // Qt Test stores a plain string literal in a row as a QString, so the values of this column
    // need their explicit QByteArray to match its type.
    QTest::addColumn<QByteArray>("channel");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("imageUrl");
    // The prefix does not set atom:link apart from link: the later element replaces the earlier
    // one, and as it has no text the show's link ends up empty.
    QTest::newRow("atom link after the link leaves it empty")
        << QByteArray(
               "<title>T</title><link>https://show.test/</link>"
               "<atom:link href=\"https://show.test/feed\" rel=\"self\" type=\"application/rss+xml\"/>")
        << "T"
        << ""
        << "";
    QTest::newRow("plain image url") << QByteArray(
                                            "<title>T</title><image><url> https://show.test/p.png </url></image>")
                                     << "T"
                                     << ""
                                     << "https://show.test/p.png";
    QTest::newRow("image title before url is skipped")
        << QByteArray("<title>T</title><image><title>Logo</title><url>u.png</url></image>") << "T"
        << ""
        << "u.png";
    // Once the url has been read, a title still inside the image counts as the show's own, so Logo
    // replaces T. In the row above it comes before the url and is passed over.
    QTest::newRow("image title after url overwrites the show title")
        << QByteArray("<title>T</title><image><url>u.png</url><title>Logo</title></image>") << "Logo"
        << ""
        << "u.png";
    QTest::newRow("image without url sets nothing")
        << QByteArray("<title>T</title><image><link>x</link></image>") << "T"
        << ""
        << "";
    // Unlike the empty atom:link, an itunes:image with no href does not replace what was found
    // before it.
    QTest::newRow("itunes image without href keeps the plain one")
        << QByteArray("<image><url>u.png</url></image><itunes:image/>") << ""
        << ""
        << "u.png";
    QTest::newRow("itunes title counts as title") << QByteArray("<title>T</title><itunes:title>I</itunes:title>") << "I"
                                                  << ""
                                                  << "";
    QTest::newRow("item fields stay out of the channel")
        << QByteArray("<title>T</title><item><title>E</title><link>l</link></item>") << "T"
        << ""
        << "";
}

void PodcastRssTest::channelFields() {
    QFETCH(QByteArray, channel);
    QFETCH(QString, title);
    QFETCH(QString, link);
    QFETCH(QString, imageUrl);
    const PodcastShow show = PodcastRss::parse(feed(channel), "f");
    QCOMPARE(show.title, title);
    QCOMPARE(show.link, link);
    QCOMPARE(show.imageUrl, imageUrl);
}

// An item needs an enclosure with an address to become an episode, so the first and third are
// dropped. The second has no guid and takes its enclosure's address, e.mp3, as one.
void PodcastRssTest::itemsWithoutEnclosureOrGuid() {
    const PodcastShow show = PodcastRss::parse(
        feed(item("<title>No enclosure</title><guid>g0</guid>") + item("<title>No guid</title>" + enclosure("e.mp3")) +
             item("<title>Empty url</title><enclosure type=\"audio/mpeg\"/>")),
        "f");
    QCOMPARE(show.episodes.size(), 1);
    QCOMPARE(show.episodes.first().title, QString("No guid"));
    QCOMPARE(show.episodes.first().guid, QString("e.mp3"));
}

// A tag inside a description stops the reading there: the item being read is lost, and so is the
// well-formed one after it, while Kept stays. In the truncated feed below, the cut at 150 bytes
// falls two characters into the item tag, so no episode was begun.
void PodcastRssTest::markupInADescriptionEndsTheParse() {
    const PodcastShow show = PodcastRss::parse(
        feed("<title>T</title>" + item("<title>Kept</title>" + enclosure("1.mp3")) +
             item("<title>Lost</title><description>Hello <b>world</b></description>" + enclosure("2.mp3")) +
             item("<title>After</title>" + enclosure("3.mp3"))),
        "f");
    QCOMPARE(show.title, QString("T"));
    QCOMPARE(show.episodes.size(), 1);
    QCOMPARE(show.episodes.first().title, QString("Kept"));
    // Truncated and non-XML bodies: what came before stays, nothing hangs.
    QCOMPARE(PodcastRss::parse(feed(item("<title>A</title>" + enclosure("1.mp3"))).left(150), "f").episodes.size(), 0);
    // The feed's address comes from the caller and not from the body, so it is set even when
    // nothing could be read.
    QCOMPARE(PodcastRss::parse("not xml at all", "f").feedUrl, QString("f"));
    QCOMPARE(PodcastRss::parse(QByteArray(), "f").episodes.size(), 0);
}

// The file column is the name with "#" where the episode's hash stands.
void PodcastRssTest::fileNames_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("file");
    QTest::newRow("punctuation and accents") << "Ep. 12: Héllo"
                                             << "g"
                                             << "https://h/e.mp3"
                                             << "Ep__12__H_llo_#.mp3";
    // The cut applies to the title alone, before the hash is added, so a long title cannot push
    // the hash out.
    QTest::newRow("long title cut to 80") << QString(100, 'a') << "g"
                                          << "https://h/e.mp3" << QString(80, 'a') + "_#.mp3";
    QTest::newRow("no suffix") << "Show"
                               << "g"
                               << "https://h/media/episode"
                               << "Show_#.mp3";
    QTest::newRow("dot in a folder only") << "Show"
                                          << "g"
                                          << "https://h/v1.2/episode"
                                          << "Show_#.mp3";
    // The suffix is looked for after %2E has become a dot, and the query is left out, so its .mp3
    // does not count.
    QTest::newRow("suffix of the decoded path") << "Show"
                                                << "g"
                                                << "https://h/a%2Eogg?x=1.mp3"
                                                << "Show_#.ogg";
    // Blanks at the ends go first, then each remaining character that is not allowed becomes one
    // underscore: the tab, the newline and the control character here.
    QTest::newRow("suffix with blanks and control characters") << "Show"
                                                               << "g"
                                                               << "https://h/e.%20m%094a%0A%01"
                                                               << "Show_#.m_4a__";
    QTest::newRow("long suffix cut to 16") << "Show"
                                           << "g"
                                           << "https://h/e." + QString(40, 'x') << "Show_#." + QString(16, 'x');
    QTest::newRow("suffix that cleans to nothing") << "Show"
                                                   << "g"
                                                   << "https://h/e.%20%20"
                                                   << "Show_#.mp3";
    QTest::newRow("white space simplified") << "  A \t B  "
                                            << "g"
                                            << "https://h/e.m4a"
                                            << "A_B_#.m4a";
    // The guid stands in, cut to 20 characters: tag_show_test_2024__ is exactly 20, and the third
    // underscore is the one before the hash.
    QTest::newRow("no usable title: guid") << ""
                                           << "tag:show.test,2024:/ep/1234567890"
                                           << "https://h/e.mp3"
                                           << "tag_show_test_2024___#.mp3";
    // Dots and slashes in the title turn into underscores. In the address, the decoded path ends
    // in /sh, which has no dot, so the suffix falls back to mp3.
    QTest::newRow("no escape from the folder") << "../../etc/passwd"
                                               << "g"
                                               << "https://h/x.%2F..%2Fsh"
                                               << "______etc_passwd_#.mp3";
    QTest::newRow("nothing at all") << ""
                                    << ""
                                    << "https://h/e.mp3"
                                    << "episode_#.mp3";
}

void PodcastRssTest::fileNames() {
    QFETCH(QString, title);
    QFETCH(QString, guid);
    QFETCH(QString, url);
    QFETCH(QString, file);
    const QString name = EpisodeDownload::baseName(title, guid, url) + "." + EpisodeDownload::extension(QUrl(url));
    // escape() writes the placeholder as a backslash and #, which is what gets replaced by eight
    // lower-case hex digits; dots in the expected name stay literal.
    const QRegularExpression expected("^" + QRegularExpression::escape(file).replace("\\#", "[0-9a-f]{8}") + "$");
    QVERIFY2(expected.match(name).hasMatch(), qPrintable(name));
}

// Titles that clean alike, and one guid in two feeds, still give two names;
// the same episode always gives the same one.
void PodcastRssTest::namesKeepEpisodesApart() {
    const QString cyrillic = EpisodeDownload::baseName(QString::fromUtf8("Эпизод"), "a", "https://h/a.mp3");
    QCOMPARE(cyrillic.left(6), QString("______"));
    QVERIFY(cyrillic != EpisodeDownload::baseName(QString::fromUtf8("Выпуск"), "b", "https://h/b.mp3"));
    const QString japanese = EpisodeDownload::baseName(QString::fromUtf8("第一話"), "1", "https://one/ep.mp3");
    QVERIFY(japanese != EpisodeDownload::baseName(QString::fromUtf8("第二話"), "1", "https://two/ep.mp3"));
    // Built again from the same three values, the name must not change, so nothing like the time
    // or a random number may enter the hash.
    QCOMPARE(japanese, EpisodeDownload::baseName(QString::fromUtf8("第一話"), "1", "https://one/ep.mp3"));
}

QLN_TEST_MAIN(PodcastRssTest)
#include "PodcastRssTest.moc"
