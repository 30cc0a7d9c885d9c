/*
 * Compresses a picture row by row into a QByteArray through libjpeg, with a destination and an
 * error handler of its own. Both leave libjpeg by longjmp to the setjmp in write(): value 1 means
 * enough bytes are out for the requested cut, value 2 means libjpeg reported an error, which
 * yields an empty result.
 */
#include "support/JpegWriter.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace qln::test {

namespace {

struct Destination {
    // Must stay the first member: the callbacks cast libjpeg's pointer to the manager back to the
    // whole struct. The same holds for Errors.
    jpeg_destination_mgr manager;
    QByteArray* out;
    qint64 cutAt;
    std::jmp_buf* stop;
    JOCTET buffer[65536];
};

void startDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = sizeof d->buffer;
}

boolean flushDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    // libjpeg calls this with the buffer full and expects all of it to be taken, whatever
    // free_in_buffer says.
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer);
    startDestination(c);
    // With cutAt 100000 the first flush leaves 65536 bytes and goes on; the second leaves 131072
    // and jumps, and write() keeps the first 100000.
    if (d->cutAt > 0 && d->out->size() >= d->cutAt) std::longjmp(*d->stop, 1);
    return TRUE;
}

void endDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer), qsizetype(sizeof d->buffer - d->manager.free_in_buffer));
}

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf* stop;
};

void failed(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    std::fprintf(stderr, "[JpegWriter] %s\n", text);
    // libjpeg requires that error_exit does not return to it.
    std::longjmp(*reinterpret_cast<Errors*>(c->err)->stop, 2);
}

}  // namespace

QByteArray JpegWriter::write(const Spec& spec, const std::function<QRgb(int x, int y)>& pixel) {
    const bool cmyk = spec.colour != Colour::YCbCr;
    const int channels = cmyk ? 4 : 3;
    QByteArray out;
    std::vector<JSAMPLE> row(size_t(spec.size.width()) * size_t(channels));
    std::vector<jpeg_scan_info> script;
    for (const Scan& s : spec.scans) {
        jpeg_scan_info info{};
        // The full count is passed on even when the copy below stops at the array's end, so
        // libjpeg itself rejects a scan with too many components.
        info.comps_in_scan = int(s.components.size());
        for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) info.component_index[i] = s.components[i];
        info.Ss = s.ss;
        info.Se = s.se;
        info.Ah = s.ah;
        info.Al = s.al;
        script.push_back(info);
    }
    std::jmp_buf stop;
    jpeg_compress_struct c{};
    Errors errors{};
    errors.stop = &stop;
    c.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = failed;
    Destination destination{};
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = flushDestination;
    destination.manager.term_destination = endDestination;
    destination.out = &out;
    destination.cutAt = spec.cutAt;
    destination.stop = &stop;
    // Set before libjpeg is first entered, and after out, row and script exist, so a jump back
    // skips none of their destructors.
    if (const int how = setjmp(stop)) {
        jpeg_destroy_compress(&c);
        return how == 1 ? out.left(spec.cutAt) : QByteArray();
    }
    jpeg_create_compress(&c);
    // Only after jpeg_create_compress, which clears the struct except for a few fields such as
    // err.
    c.dest = &destination.manager;
    c.image_width = JDIMENSION(spec.size.width());
    c.image_height = JDIMENSION(spec.size.height());
    c.input_components = channels;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Derives the file's colour space from in_color_space and resets the other settings, so the
    // input format comes before it and each choice of the Spec after it.
    jpeg_set_defaults(&c);
    if (spec.colour == Colour::Ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, spec.quality, TRUE);
    // Follows the colour space calls because they set the sampling factors anew.
    if (spec.fullChroma)
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.arith_code = spec.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = spec.restartRows;
    if (!script.empty()) {
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    } else if (spec.progressive) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < spec.size.width(); ++x) {
            const QRgb rgb = pixel(x, y);
            JSAMPLE* p = &row[size_t(x) * size_t(channels)];
            p[0] = JSAMPLE(qRed(rgb));
            p[1] = JSAMPLE(qGreen(rgb));
            p[2] = JSAMPLE(qBlue(rgb));
            if (cmyk) p[3] = 255;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Hands over the last, partly filled buffer through endDestination. With several scans most
    // output is produced here, so the jump for a cut can come from this call too.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return out;
}

}  // namespace qln::test
