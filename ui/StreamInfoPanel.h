#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

#include "audio/IcyHeaders.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qln {

// The content of the "Stream Info" dock: a pinned station header (live
// badge, name, quality, genre, connection security) above a feed of
// timestamped cards, newest on top: one when a station connects, one per new
// title, one when the stream stops. Keeps at most 120 cards. Every value
// from a stream server is shown as plain text.
//
// GUI thread only.
class StreamInfoPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCards = 120;

    explicit StreamInfoPanel(QWidget* parent = nullptr);
    ~StreamInfoPanel() override;

    // Header to the station's look plus a "Station Connected" card.
    void setHeaders(const IcyHeaders& headers, bool secure);
    // A "Now Playing" card; an empty title adds nothing.
    void addNowPlaying(const QString& title);
    // Header to the offline look plus a "Disconnected" card; earlier cards stay.
    void reset();

    int cards() const { return cardCount; }

private:
    void updateHeader(const IcyHeaders& headers, bool secure);
    void addCard(const QString& icon, const QString& title, const QStringList& lines, const QString& color);
    static QString qualityString(int bitrate, const std::string& contentType);

    QLabel* badgeLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* qualityLabel = nullptr;
    QLabel* genreLabel = nullptr;
    QLabel* securityLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* cardContainer = nullptr;
    QVBoxLayout* cardLayout = nullptr;
    int cardCount = 0;
};

}  // namespace qln
