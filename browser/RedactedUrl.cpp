#include "browser/RedactedUrl.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace qln {

namespace {

const QString kHidden = "***";
// Shorter pieces are too likely to be ordinary words of the text.
constexpr int kMinSecretLength = 4;

const QRegularExpression& addressPattern() {
    // Trailing punctuation belongs to the sentence around the address.
    static const QRegularExpression re(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]*[^\s"'<>:.,;)\]])");
    return re;
}

struct Parts {
    QString scheme, userInfo, host, path, query;
    bool valid = false;
};

Parts split(const QString& url) {
    Parts p;
    const int sep = url.indexOf("://");
    static const QRegularExpression scheme(R"(^[A-Za-z][A-Za-z0-9+.\-]*$)");
    if (sep <= 0 || !scheme.match(url.left(sep)).hasMatch()) return p;
    p.scheme = url.left(sep);
    QString rest = url.mid(sep + 3);
    // The user info ends at the last "@" before the path: a password typed
    // as it is may hold a "?" or "#".
    int authorityEnd = rest.indexOf('/');
    if (authorityEnd < 0) authorityEnd = rest.size();
    QString authority = rest.left(authorityEnd);
    rest = rest.mid(authorityEnd);
    const int at = authority.lastIndexOf('@');
    if (at >= 0) {
        p.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    // A query or fragment straight after the host.
    const int hostEnd = authority.indexOf(QRegularExpression("[?#]"));
    if (hostEnd >= 0) {
        rest.prepend(authority.mid(hostEnd));
        authority.truncate(hostEnd);
    }
    p.host = authority;
    const int fragment = rest.indexOf('#');
    if (fragment >= 0) rest.truncate(fragment);
    const int q = rest.indexOf('?');
    if (q >= 0) {
        p.query = rest.mid(q + 1);
        rest.truncate(q);
    }
    p.path = rest;
    p.valid = true;
    return p;
}

bool isRtmp(const QString& scheme) {
    static const QStringList kSchemes{"rtmp", "rtmps", "rtmpt", "rtmpe", "rtmpte", "rtmpts"};
    return kSchemes.contains(scheme.toLower());
}

// The path as it may be shown, and the segments it hides.
struct ShownPath {
    QString path;
    QStringList hidden;
};

ShownPath shownPath(const Parts& p, RedactedUrl::LastSegment last) {
    const QStringList segments = p.path.split('/', Qt::SkipEmptyParts);
    if (isRtmp(p.scheme)) {
        // rtmp://host/app[/instance]/key: the key may sit anywhere after the
        // application name, a stream name after it.
        if (segments.size() <= 1) return {p.path, {}};
        return {'/' + segments.first() + '/' + kHidden, segments.mid(1)};
    }
    if (last == RedactedUrl::LastSegment::Shown || segments.isEmpty()) return {p.path, {}};
    QString path = p.path;
    while (path.endsWith('/')) path.chop(1);
    return {path.left(path.lastIndexOf('/') + 1) + kHidden, {segments.last()}};
}

}  // namespace

QString RedactedUrl::of(const QString& url, LastSegment last) {
    const Parts p = split(url.trimmed());
    if (!p.valid || p.scheme.compare("file", Qt::CaseInsensitive) == 0) return url;
    return p.scheme + "://" + p.host + shownPath(p, last).path;
}

QString RedactedUrl::inText(const QString& text, const QString& url, LastSegment last) {
    QString out;
    qsizetype from = 0;
    auto it = addressPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(from, m.capturedStart() - from) + of(m.captured(), last);
        from = m.capturedEnd();
    }
    out += text.mid(from);
    const Parts p = split(url.trimmed());
    if (!p.valid || p.scheme.compare("file", Qt::CaseInsensitive) == 0) return out;
    // The pieces on their own, as a program may quote them: the user info
    // whole and in its two halves, the query whole and each value in it, and
    // the hidden path segments. Longest first, so that no piece of a longer
    // one is left behind by replacing a shorter one inside it.
    QStringList secrets{p.userInfo, p.userInfo.section(':', 0, 0), p.userInfo.section(':', 1), p.query};
    for (const QString& item : p.query.split('&', Qt::SkipEmptyParts)) secrets << item.section('=', 1);
    secrets += shownPath(p, last).hidden;
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : secrets)
        if (secret.size() >= kMinSecretLength) out.replace(secret, kHidden);
    return out;
}

}  // namespace qln
