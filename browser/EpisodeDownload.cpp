/*
 * Streams a network reply into a save file, which takes its final name only when finish() commits
 * it. Arriving data opens the file on first use and is appended chunk by chunk, up to a size
 * limit. The first failure is kept in `failure_`, which stops further writing and the commit. The
 * object is a child of the reply and goes with it.
 */
#include "browser/EpisodeDownload.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>

#include "browser/TransferGuard.h"
#include "platform/WholeFileWrite.h"

namespace qln {

namespace {

bool isAsciiSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

bool isKept(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
           isAsciiSpace(c);
}

// Only ASCII letters, digits, "_", "-" and white space stay: nothing that
// could leave the folder, hide the file or confuse another program.
QString cleanCharacters(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (!isKept(c)) c = u'_';
    }
    return out;
}

// White space survives the first step so that simplified() can trim and collapse it: " News:  Part
// 1 " becomes "News__Part_1", one underscore for the colon and one for the gap.
QString cleanName(const QString& text) {
    return cleanCharacters(text).simplified().replace(u' ', u'_');
}

}  // namespace

EpisodeDownload::EpisodeDownload(QNetworkReply* reply, const QString& folder, const QString& guid, const QString& title,
                                 qint64 maxBytes, const QString& tooLargeText)
    : QObject(reply),
      reply_(reply),
      folder_(folder),
      guid_(guid),
      title_(title),
      maxBytes_(maxBytes),
      tooLargeText_(tooLargeText) {
    connect(reply, &QNetworkReply::readyRead, this, &EpisodeDownload::onReadyRead);
}

EpisodeDownload::~EpisodeDownload() = default;  // an uncommitted save file removes its temporary

QString EpisodeDownload::baseName(const QString& title, const QString& guid, const QString& enclosureUrl) {
    QString name = cleanName(title).left(80);
    if (name.isEmpty()) name = cleanName(guid.left(20));
    // Neither gave a character: still a visible, ordinary name.
    if (name.isEmpty()) name = QStringLiteral("episode");
    // Eight hex digits of a hash over guid and address keep episodes with equal titles apart,
    // while the same episode gets the same name each time.
    const QByteArray key = (guid + u'\n' + enclosureUrl).toUtf8();
    return name + u'_' + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(8));
}

QString EpisodeDownload::extension(const QUrl& url) {
    // Decoded before the split, so an encoded slash also separates folders. "/a/show.final.M4A"
    // gives "M4A"; "/a/show" and "/a/show." give "mp3".
    const QString path = url.path(QUrl::FullyDecoded);
    const QString last = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot < 0) return QStringLiteral("mp3");
    const QString suffix = cleanName(last.mid(dot + 1)).left(16);
    return suffix.isEmpty() ? QStringLiteral("mp3") : suffix;
}

QString EpisodeDownload::targetPath() const {
    // Once the file is opened its path is fixed. The hash uses the requested address, which a
    // redirect leaves alone; the extension uses the reply's.
    if (!path_.isEmpty()) return path_;
    // The reply's address is the final one, after any redirect.
    return folder_ + u'/' + baseName(title_, guid_, reply_->request().url().toString()) + u'.' +
           extension(reply_->url());
}

void EpisodeDownload::failWrite(const QString& reason) {
    failure_ = tr("%1 could not be written: %2").arg(path_, reason);
    std::fprintf(stderr, "[PodcastPlugin] %s\n", qPrintable(failure_));
}

bool EpisodeDownload::openTarget() {
    if (file_) return true;
    path_ = targetPath();
    file_ = std::make_unique<QSaveFile>(path_);
    if (!file_->open(QIODevice::WriteOnly)) {
        failWrite(file_->errorString());
        return false;
    }
    return true;
}

bool EpisodeDownload::writeAvailable() {
    // This check must come first: after a failed open `file_` is still set, and openTarget() would
    // report success.
    if (!failure_.isEmpty()) return false;
    if (!openTarget()) return false;
    const QByteArray chunk = reply_->readAll();
    written_ += chunk.size();
    // Checked before writing, so the chunk that crosses the limit never reaches the file; exactly
    // `maxBytes_` is still allowed.
    if (written_ > maxBytes_) {
        failure_ = tooLargeText_;
        return false;
    }
    QString reason;
    if (writeAll(*file_, chunk.constData(), chunk.size(), &reason) < chunk.size()) {
        failWrite(reason);
        return false;
    }
    return true;
}

void EpisodeDownload::onReadyRead() {
    // A reply the guard has refused (an error page, any status but a plain
    // success) is not the episode: it never reaches the file.
    if (TransferGuard::failed(reply_)) return;
    if (!writeAvailable()) {
        if (auto* guard = reply_->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly))
            guard->abortWith(failure_);
        else
            reply_->abort();
    }
}

void EpisodeDownload::discard() {
    if (file_) file_->cancelWriting();
    file_.reset();
}

bool EpisodeDownload::finish() {
    // Takes any bytes still unread, and opens the file if no data ever came, so `file_` is set for
    // the commit.
    if (!writeAvailable()) return false;
    QString reason;
    if (!commitSaveFile(*file_, &reason)) {
        failWrite(reason);
        return false;
    }
    return true;
}

}  // namespace qln
