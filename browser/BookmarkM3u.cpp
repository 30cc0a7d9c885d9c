/*
 * Converts stream bookmarks to M3U text and back. Writing cleans each name and URL as raw bytes;
 * reading decodes the whole input first, then passes it line by line to a small parser whose only
 * state is the name waiting for its URL.
 */
#include "browser/BookmarkM3u.h"

#include <QString>
#include <QStringDecoder>

namespace qln {

namespace {

QByteArray oneLine(const std::string& text) {
    QByteArray line = QByteArray::fromStdString(text);
    for (char& c : line) {
        // Without the cast a signed char would make UTF-8 bytes from 0x80 up negative, and so
        // below 0x20: accented letters would become spaces.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return line;
}

}  // namespace

QByteArray BookmarkM3u::write(const std::vector<StreamFavorite>& bookmarks) {
    QByteArray out("#EXTM3U\n");
    for (const StreamFavorite& bookmark : bookmarks) {
        out += "#EXTINF:-1," + oneLine(bookmark.name) + '\n';
        out += oneLine(bookmark.url) + '\n';
    }
    return out;
}

std::vector<StreamFavorite> BookmarkM3u::parse(const QByteArray& data) {
    QStringDecoder decoder(QStringConverter::encodingForData(data).value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(data);

    std::vector<StreamFavorite> result;
    QString pendingName;
    auto takeLine = [&](QStringView raw) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u"#EXTM3U")) return;
        if (line.startsWith(u"#EXTINF:")) {
            const qsizetype comma = line.indexOf(u',');
            // Only the first comma separates: "#EXTINF:-1,News, Live" gives "News, Live".
            if (comma >= 0) pendingName = line.mid(comma + 1).trimmed().toString();
            return;
        }
        if (line.startsWith(u'#')) return;
        StreamFavorite bookmark;
        bookmark.url = line.toString().toStdString();
        bookmark.name = pendingName.isEmpty() ? bookmark.url : pendingName.toStdString();
        pendingName.clear();
        result.push_back(std::move(bookmark));
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // CR LF ends two lines here; the second is empty and takeLine() skips it.
        if (c == u'\n' || c == u'\r') {
            takeLine(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }
    // The last line may have no line break after it.
    takeLine(QStringView(text).mid(start));
    return result;
}

}  // namespace qln
