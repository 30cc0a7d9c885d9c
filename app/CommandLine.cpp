/*
 * Sorts the start-up arguments into three text slots and then picks the one to act on. parse()
 * takes the arguments in order and gives each to the first rule that fits: an option with a value,
 * a custom-scheme link, an ignored dash option, a web address, or else a file path. Links pass
 * through normalizeStreamUrl() before isVideoUrl() chooses their slot. The queries work from the
 * slots alone, so they can be asked repeatedly and in any order.
 */
#include "app/CommandLine.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

#include "browser/RedactedUrl.h"

namespace qln {

namespace {
const QString kScheme = QStringLiteral("qn7qln://");
}

// Rebuilds a player page link from its host, port and id alone: the path /webplayer with id=7
// becomes /stream?id=7&buf=small, over https whatever the scheme was. A link that is invalid, has
// no "webplayer" in its path or has no id keeps its text, apart from the trim and the scheme swap.
QString normalizeStreamUrl(const QString& input) {
    QString s = input.trimmed();
    if (s.startsWith(kScheme, Qt::CaseInsensitive)) s = "https://" + s.mid(kScheme.size());
    const QUrl url(s, QUrl::TolerantMode);
    if (!url.isValid() || !url.path(QUrl::FullyDecoded).contains("webplayer")) return s;
    const QString id = QUrlQuery(url).queryItemValue("id", QUrl::FullyDecoded);
    if (id.isEmpty()) return s;
    QUrl out;
    out.setScheme("https");
    out.setHost(url.host(QUrl::FullyDecoded));
    // port() is -1 when the link names no port, and the result then names none either.
    if (url.port() > 0) out.setPort(url.port());
    out.setPath("/stream");
    QUrlQuery query;
    query.addQueryItem("id", id);
    query.addQueryItem("buf", "small");
    out.setQuery(query);
    return out.toString();
}

CommandLine CommandLine::parse(const QStringList& args) {
    struct Prefix {
        const char* text;
        QString CommandLine::*slot;
    };
    static const Prefix kValueOptions[] = {
        {"--video-stream-url=", &CommandLine::videoUrl},
        {"--audio-stream-url=", &CommandLine::streamUrl},
        {"--playlist-url=", &CommandLine::streamUrl},  // the stream reader resolves playlists itself
        {"--file=", &CommandLine::filePath},
    };
    CommandLine cl;
    for (const QString& arg : args) {
        bool taken = false;
        for (const Prefix& p : kValueOptions) {
            const QLatin1String prefix(p.text);
            if (arg.startsWith(prefix)) {
                // An empty value, as in "--file=", clears what an earlier argument stored, and
                // action() then counts the slot as unset.
                cl.*p.slot = arg.mid(prefix.size());
                taken = true;
                break;
            }
        }
        if (taken) continue;
        if (arg.startsWith(kScheme, Qt::CaseInsensitive)) {
            const QString u = normalizeStreamUrl(arg);
            // A stream's user name, password and query, and a video's key,
            // stay out of the log.
            const auto mode = isVideoUrl(u) ? RedactedUrl::LastSegment::Hidden : RedactedUrl::LastSegment::Shown;
            fprintf(stderr, "[Quillon] Protocol: %s -> %s\n", RedactedUrl::of(arg, mode).toUtf8().constData(),
                    RedactedUrl::of(u, mode).toUtf8().constData());
            (isVideoUrl(u) ? cl.videoUrl : cl.streamUrl) = u;
        } else if (arg.startsWith('-')) {
            // Unknown options, and the known ones written without "=".
        } else if (arg.startsWith("http://", Qt::CaseInsensitive) || arg.startsWith("https://", Qt::CaseInsensitive)) {
            const QString u = normalizeStreamUrl(arg);
            (isVideoUrl(u) ? cl.videoUrl : cl.streamUrl) = u;
        } else {
            cl.filePath = arg;
        }
    }
    return cl;
}

CommandLine::Action CommandLine::action() const {
    if (!videoUrl.isEmpty()) return Action::Video;
    if (!streamUrl.isEmpty()) return Action::Stream;
    if (!filePath.isEmpty()) return Action::File;
    return Action::None;
}

// Switches on action() so that the text belongs to the kind that won, even when several slots are
// filled.
QString CommandLine::actionText() const {
    switch (action()) {
    case Action::Video: return videoUrl;
    case Action::Stream: return streamUrl;
    case Action::File: return filePath;
    case Action::None: break;
    }
    return {};
}

int CommandLine::actionDelayMs() const { return action() == Action::Video ? 200 : 100; }

}  // namespace qln
