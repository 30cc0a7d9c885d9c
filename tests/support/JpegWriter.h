#pragma once

#include <QtGui/qrgb.h>
#include <QByteArray>
#include <QList>
#include <QSize>

#include <functional>

namespace qln::test {

// JPEG files Qt's writer does not make, written with libjpeg: CMYK and YCCK
// colour, full-colour (4:4:4) sampling, restart markers, arithmetic coding
// and scan scripts of one's own. Rows are made as they are written, so a
// large picture never exists whole.
class JpegWriter {
public:
    enum class Colour { YCbCr, Cmyk, Ycck };

    // One scan of a progressive script: the components it carries (their
    // indices), the band of coefficients and the successive-approximation
    // bits, as the JPEG standard names them.
    struct Scan {
        QList<int> components;
        int ss = 0, se = 63, ah = 0, al = 0;
    };

    struct Spec {
        QSize size;
        Colour colour = Colour::YCbCr;
        bool fullChroma = false;   // 4:4:4 rather than the usual 4:2:0
        bool progressive = false;  // libjpeg's own script, when `scans` is empty
        QList<Scan> scans;
        bool arithmetic = false;
        int restartRows = 0;  // a restart marker every this many rows of blocks
        int quality = 90;
        // Writing stops once this many bytes are out (0: the whole file); the
        // file is then cut there.
        qint64 cutAt = 0;
    };

    // `pixel(x, y)` gives each pixel's colour. A CMYK (or YCCK) file stores
    // red, green and blue as C, M and Y with K full, which is how Qt reads
    // such files back to the same colours.
    static QByteArray write(const Spec& spec, const std::function<QRgb(int x, int y)>& pixel);
};

}  // namespace qln::test
