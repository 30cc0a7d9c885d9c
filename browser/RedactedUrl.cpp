#include "browser/RedactedUrl.h"

#include <QRegularExpression>
#include <QStringList>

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
    const int fragment = rest.indexOf('#');
    if (fragment >= 0) rest.truncate(fragment);
    int authorityEnd = rest.indexOf(QRegularExpression("[/?]"));
    if (authorityEnd < 0) authorityEnd = rest.size();
    QString authority = rest.left(authorityEnd);
    const int at = authority.lastIndexOf('@');
    if (at >= 0) {
        p.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    p.host = authority;
    rest = rest.mid(authorityEnd);
    const int q = rest.indexOf('?');
    if (q >= 0) {
        p.query = rest.mid(q + 1);
        rest.truncate(q);
    }
    p.path = rest;
    p.valid = true;
    return p;
}

QString lastSegment(const QString& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

}  // namespace

QString RedactedUrl::of(const QString& url, LastSegment last) {
    const Parts p = split(url.trimmed());
    if (!p.valid || p.scheme.compare("file", Qt::CaseInsensitive) == 0) return url;
    QString path = p.path;
    if (last == LastSegment::Hidden && !lastSegment(path).isEmpty())
        path = path.left(path.lastIndexOf('/') + 1) + kHidden;
    return p.scheme + "://" + p.host + path;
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
    const QString segment = last == LastSegment::Hidden ? lastSegment(p.path) : QString();
    for (const QString& secret : {p.userInfo, p.userInfo.section(':', 1), p.query, segment})
        if (secret.size() >= kMinSecretLength) out.replace(secret, kHidden);
    return out;
}

}  // namespace qln
