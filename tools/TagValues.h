#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

namespace qln {

// One file's tag values in the tag manager, held by value and copied whole.
// Numbers of 0 mean none. The file's own cover is not held: `fileArt` says
// it has one, read from the file only when the panel shows it, so a
// thousand rows of large covers cost no memory. Art the user applies is
// held decoded in `art`.
struct TagValues {
    QString title, artist, albumArtist, album, genre, comment, composer;
    QString label;  // no column: carried from the read to the save
    int year = 0;
    int trackNumber = 0;
    int discNumber = 0;
    float bpm = 0.0f;
    QString key;
    QImage art;            // applied art; null: see fileArt
    bool fileArt = false;  // when art is null: the file's own picture stands

    bool hasArt() const { return !art.isNull() || fileArt; }
    // The same texts and numbers (the art is not compared).
    bool sameTags(const TagValues& other) const;
    // The art, read from the file at `path` when it is the file's own,
    // decoded to fit `bound` (aspect kept); a null image when there is none
    // or the picture cannot be decoded or is unreasonably large, or once
    // `stop` (when given) is raised. It reads the file: not for the GUI
    // thread.
    QImage artPreview(const QSize& bound, const QString& path, const std::atomic<bool>* stop = nullptr) const;
};

}  // namespace qln
