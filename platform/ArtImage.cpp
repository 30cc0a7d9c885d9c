#include "platform/ArtImage.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/PictureWalk.h"

namespace qln {

namespace {

// One line whatever the name holds (file names may hold line breaks).
void refuse(const QString& what, const QString& limit, const QString& source) {
    QString name = source;
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control) c = u' ';
    std::fprintf(stderr, "[ArtImage] %s not shown (%s): %s\n", qPrintable(what), qPrintable(limit), qPrintable(name));
}

qint64 area(const QSize& size) {
    return qint64(size.width()) * size.height();
}

QString pixels(const QSize& size) {
    return QString("Picture of %1 x %2 pixels").arg(size.width()).arg(size.height());
}

// What decoding the walked picture to `target` holds, beside its bytes.
qint64 heldBytes(const PictureWalk& walk, const QSize& target) {
    const QSize size = walk.size();
    // A picture of 16 bits a sample is held once at its full depth: it is
    // made one of 8 bits in place before it is scaled (decode()).
    if (walk.decodedBytesPerPixel() > 4)
        return area(size) * walk.decodedBytesPerPixel() + (target != size ? area(target) * 4 : 0);
    if (walk.format() != PictureWalk::Format::Jpeg)
        return area(size) * walk.decodedBytesPerPixel() * 2;  // the picture and its scaled or converted copy
    // The JPEG decoder halves as far as the target allows (to an eighth) and
    // hands over that picture, which is then scaled into the target.
    int denominator = 1;
    if (target != size) {
        const int ratio = std::min(size.width() / target.width(), size.height() / target.height());
        denominator = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    }
    const QSize decoded((size.width() + denominator - 1) / denominator,
                        (size.height() + denominator - 1) / denominator);
    return walk.coefficientBytes() + area(decoded) * 4 + (decoded != target ? area(target) * 4 : 0);
}

// Reads nothing once its stop flag is raised, so the decoder reading from it
// finds the end of its data and stops.
class StoppableBuffer : public QBuffer {
public:
    StoppableBuffer(QByteArray* data, const std::atomic<bool>* stop) : QBuffer(data), stop_(stop) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (stop_ && stop_->load(std::memory_order_relaxed)) return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic<bool>* stop_;
};

}  // namespace

QImage ArtImage::load(const QString& path, const std::atomic<bool>* stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    if (file.size() > kMaxFileBytes) {
        refuse(QString("Picture file of %1 bytes").arg(file.size()),
               QString("more than %1 MB").arg(kMaxFileBytes >> 20), path);
        return QImage();
    }
    const QByteArray bytes = file.read(kMaxFileBytes);
    return decode(bytes, QSize(), path, true, stop);
}

QImage ArtImage::decode(QByteArrayView bytes, const QSize& bound, const QString& source, bool autoTransform,
                        const std::atomic<bool>* stop) {
    PictureWalk walk = PictureWalk::walk(bytes);
    const auto refused = [&] {
        if (!walk.refusal().isEmpty()) refuse(walk.refusal(), walk.refusalReason(), source);
        return !walk.refusal().isEmpty() || walk.format() == PictureWalk::Format::None;
    };
    if (refused()) return QImage();
    const QSize size = walk.size();
    const int limit = walk.decodesScaled() ? kMaxScaledSide : kMaxSide;
    if (area(size) > qint64(limit) * limit) {
        refuse(pixels(size), QString("more than %1 x %1").arg(limit), source);
        return QImage();
    }
    if (walk.scans() > kMaxScans) {
        refuse(QString("Picture of %1 scans").arg(walk.scans()), QString("more than %1").arg(kMaxScans), source);
        return QImage();
    }
    if (walk.coefficientsDecoded() > kMaxCoefficientsDecoded) {
        refuse(pixels(size) + QString(" in %1 scans").arg(walk.scans()),
               QString("more than %1 million coefficients to decode").arg(kMaxCoefficientsDecoded / 1000000), source);
        return QImage();
    }

    QSize target = size;
    if (bound.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        target = size.scaled(bound, Qt::KeepAspectRatio);
    if (area(target) > kMaxPixels) {
        const double f = std::sqrt(double(kMaxPixels) / double(area(target)));
        target = QSize(int(target.width() * f), int(target.height() * f));
    }
    target = target.expandedTo(QSize(1, 1));
    // A JPEG too large to fit the memory whole comes as the decoder's own
    // half, quarter or eighth.
    for (int denominator = 2; walk.format() == PictureWalk::Format::Jpeg && denominator <= 8; denominator *= 2) {
        const QSize half((size.width() + denominator - 1) / denominator,
                         (size.height() + denominator - 1) / denominator);
        if (heldBytes(walk, target) <= kMaxHeldBytes || area(half) >= area(target)) continue;
        target = half;
    }
    if (heldBytes(walk, target) > kMaxHeldBytes) {
        refuse(pixels(size), QString("more than %1 MB to decode").arg(kMaxHeldBytes >> 20), source);
        return QImage();
    }
    walk.readImageData();
    if (refused()) return QImage();

    // Read in place when the walk wrote nothing: a cover can be megabytes.
    QByteArray data = walk.written().isEmpty() ? QByteArray::fromRawData(bytes.data(), bytes.size()) : walk.written();
    StoppableBuffer buffer(&data, stop);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, walk.readerFormat());
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(autoTransform);
    // Qt's own check on the picture it allocates, as a second guard: room
    // for the largest allowed at 8 bytes a pixel.
    reader.setAllocationLimit(int((kMaxPixels * 8) >> 20) + 1);
    const bool deep = walk.decodedBytesPerPixel() > 4;
    if (target != size && !deep) reader.setScaledSize(target);
    QImage image = reader.read();
    if (stop && stop->load()) return QImage();
    // Made 8 bits a sample in place, on the one copy there is: Qt's own
    // scaling would first convert it to premultiplied 16 bits on a second
    // copy (72 MB more at 3072 square), and every use of a cover takes 8.
    if (deep) toPixmapFormat(image);
    // A reader that cannot decode scaled gives the whole picture.
    if (!image.isNull() && area(image.size()) > area(target))
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ArtImage::toPixmapFormat(QImage& image) {
    if (!image.isNull())
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

}  // namespace qln
