/*
 * Builds the libraries and favorites that stream tests start from, with each library file in a
 * directory made for the given name.
 */
#include "StreamLibraryFixture.h"

#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

namespace qln::test {

std::unique_ptr<MediaLibrary> freshLibrary(const QString& name) {
    const QString path = TestEnvironment::makeDir(name) + "/library.db";
    auto library = std::make_unique<MediaLibrary>(path.toStdString());
    // Callers check for null before use, so a failed open ends their test early.
    if (!library->open()) return nullptr;
    return library;
}

std::unique_ptr<MediaLibrary> brokenLibrary(const QString& name) {
    const QString path = Fixtures::writeBytes(TestEnvironment::makeDir(name), "library.db",
                                              QByteArray("this is not a database\n").repeated(100));
    auto library = std::make_unique<MediaLibrary>(path.toStdString());
    // The result is ignored because the object is returned even when opening fails.
    library->open();
    return library;
}

StreamFavorite favorite(const QString& url, const QString& name, int64_t categoryId) {
    StreamFavorite f;
    f.url = url.toStdString();
    f.name = name.toStdString();
    f.category_id = categoryId;
    return f;
}

}  // namespace qln::test
