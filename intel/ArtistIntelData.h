#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace qln {

// What the artist intel fetcher has gathered about one artist; every field
// starts empty and fills as the fetcher's steps answer.
struct ArtistIntelData {
    struct ReleaseGroup {
        QString title;
        QString year;  // first four characters of the first release date
        QString type;  // primary type
        QString mbid;
        QString coverUrl;  // final address of the front cover, when found
    };

    QString artist;
    QString mbid;
    QString country;
    QString origin;
    QString formed;
    QString disbanded;
    QString type;
    QString gender;
    QStringList tags;
    QStringList members;
    QStringList imageUrls;
    // Holds the Wikipedia page title until the biography is asked for, then
    // the extract.
    QString biography;
    QString officialWebsite;
    QList<ReleaseGroup> releaseGroups;
    QString bandImagesJson;
    QString discographyJson;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::ArtistIntelData::ReleaseGroup)
