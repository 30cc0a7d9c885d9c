#pragma once

#include <QPixmap>
#include <QWidget>

namespace qln {

// A cover picture as a rounded square, smooth-scaled to the widget and
// centred, or a drawn note when there is none. Takes pictures only, so any
// window or dialog can show a cover it found. The scaled copy is cached:
// the picture is rescaled only when the side length or the picture changes.
//
// GUI thread only.
class AlbumArtWidget : public QWidget {
    Q_OBJECT
public:
    explicit AlbumArtWidget(QWidget* parent = nullptr);

    // A null pixmap shows the note.
    void setPixmap(const QPixmap& pixmap);
    void clear();

    // How often the picture has been rescaled since construction.
    int scaleCount() const { return scales; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap sourcePixmap;
    QPixmap scaledPixmap;
    int cachedSide = 0;  // side scaledPixmap was made for; 0: none
    int scales = 0;
};

}  // namespace qln
