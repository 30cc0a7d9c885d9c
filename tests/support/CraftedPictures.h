#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace qln::test {

// Tiny pictures whose headers lie, made at test time: a real 16 x 16
// picture with its declared size patched, as a crafted cover would be.
namespace CraftedPictures {

// The kinds bytes() makes: "progressive JPEG", "baseline JPEG" and "PNG"
// declare `declared` (20,000 x 20,000 unless told) over 16 x 16 pixels of
// data; "truncated JPEG" and "truncated PNG" are cut before their size.
QStringList kinds();
QByteArray bytes(const QString& kind, const QSize& declared = QSize(20000, 20000));
// `image` as a file of `format` would hold it (a true picture).
QByteArray encoded(const QImage& image, const char* format, bool progressive = false);

}  // namespace CraftedPictures

}  // namespace qln::test
