#pragma once

#include <QString>

#include <memory>

#include "library/MediaLibrary.h"

namespace qln::test {

// A new library file in a directory of its own, opened, with the stream
// categories every new library starts with; null when it cannot be opened.
std::unique_ptr<MediaLibrary> freshLibrary(const QString& name);

// A library whose file holds text, not a database: it stays closed, reads
// give empty results and writes do nothing.
std::unique_ptr<MediaLibrary> brokenLibrary(const QString& name);

// A stream favourite with the fields most tests set.
StreamFavorite favorite(const QString& url, const QString& name, int64_t categoryId = 0);

}  // namespace qln::test
