#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace qln {

// One file's tag values in the tag manager, held by value and copied whole.
// Numbers of 0 mean none. Cover art is kept as the file holds it (`artData`,
// its encoded bytes, decoded only when the panel shows it) until the user
// applies art of their own, which is held decoded in `art`.
struct TagValues {
    QString title, artist, albumArtist, album, genre, comment, composer;
    QString label;  // no column: carried from the read to the save
    int year = 0;
    int trackNumber = 0;
    int discNumber = 0;
    float bpm = 0.0f;
    QString key;
    QImage art;          // applied art; null: see artData
    QByteArray artData;  // the file's own encoded picture, when art is null

    bool hasArt() const { return !art.isNull() || !artData.isEmpty(); }
    // The art decoded to fit `bound` (aspect kept); a null image when there is
    // none or the picture cannot be decoded or is unreasonably large.
    QImage artPreview(const QSize& bound) const;
};

}  // namespace qln
