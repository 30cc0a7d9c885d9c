// Fuzzes the podcast feed reader and the episode file naming with the same
// bytes. Besides the sanitizers' checks it stops on a broken promise: every
// episode has an enclosure URL and a guid, and every file name built from
// what a feed says stays a plain name inside its folder.
//   seeds: fuzz/seeds/podcast_rss/*
#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

#include "browser/EpisodeDownload.h"
#include "browser/PodcastRss.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.') &&
           name.size() <= 89;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qln::PodcastShow show = qln::PodcastRss::parse(bytes, QStringLiteral("https://feed.test/rss"));
    check(show.feedUrl == QLatin1String("https://feed.test/rss"));
    for (const qln::PodcastEpisode& e : show.episodes) {
        check(!e.enclosureUrl.isEmpty());
        check(!e.guid.isEmpty());
        check(isPlainName(qln::EpisodeDownload::baseName(e.title, e.guid, e.enclosureUrl)));
        const QString suffix = qln::EpisodeDownload::extension(QUrl(e.enclosureUrl));
        check(!suffix.isEmpty() && !suffix.contains(u'/') && !suffix.contains(u'.'));
    }
    const QString text = QString::fromUtf8(bytes.left(64));
    (void)qln::PodcastRss::durationSeconds(text);
    check(isPlainName(qln::EpisodeDownload::baseName(text, text, text)));
    return 0;
}
