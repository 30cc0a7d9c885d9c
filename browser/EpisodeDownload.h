#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QNetworkReply;
class QSaveFile;
class QUrl;

namespace qln {

// Streams one episode download into its file through a save file, so the
// episode is never held in memory whole and a failed or aborted download
// leaves no file behind. The file is named after the episode title, a short
// hash that tells episodes of equal titles apart, and the suffix of the
// address the reply finally came from. Lives as a child of the reply.
//
// Threads: the reply's thread (the GUI thread).
class EpisodeDownload : public QObject {
    Q_OBJECT
public:
    // Bodies over maxBytes are refused with tooLargeText.
    EpisodeDownload(QNetworkReply* reply, const QString& folder, const QString& guid, const QString& title,
                    qint64 maxBytes, const QString& tooLargeText);
    ~EpisodeDownload() override;

    // After the reply has finished without error: writes what is left and
    // commits the file. False, with the reason in failure(), when the file
    // could not be written.
    bool finish();
    // Drops what was written so far: no file is left behind.
    void discard();
    // Why writing failed (the reply is aborted for it); empty if it did not.
    QString failure() const { return failure_; }
    // Where the episode goes: known once the reply has its final address.
    QString targetPath() const;

    // The file name for an episode: the title with every character other than
    // ASCII letters, digits, "_", "-" and white space made "_", white space
    // simplified, spaces made "_", cut to 80 characters (from the guid's
    // first 20 characters when the title leaves nothing), then "_" and the
    // first eight hexadecimal digits of the SHA-1 of the guid, a line feed
    // and the enclosure address. Titles that clean alike (all non-ASCII
    // letters become "_") and equal guids of different feeds still give
    // different names.
    static QString baseName(const QString& title, const QString& guid, const QString& enclosureUrl);
    // The suffix of the address's decoded path, cleaned as the title is and
    // cut to 16 characters; "mp3" when that leaves nothing.
    static QString extension(const QUrl& url);

private:
    void onReadyRead();
    bool openTarget();
    bool writeAvailable();
    void failWrite(const QString& reason);

    QNetworkReply* reply_;
    QString folder_;
    QString guid_;
    QString title_;
    qint64 maxBytes_;
    QString tooLargeText_;
    qint64 written_ = 0;
    QString path_;
    std::unique_ptr<QSaveFile> file_;
    QString failure_;
};

}  // namespace qln
