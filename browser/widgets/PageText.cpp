#include "browser/widgets/PageText.h"

#include <QUrl>

namespace qln::PageText {

QString html(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

QString urlValue(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace qln::PageText
