/*
 * Replaces characters in a copy one for one, chosen by Unicode category, so the result keeps the
 * input's length.
 */
#include "ui/OneLine.h"

namespace qln {

QString oneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return out;
}

}  // namespace qln
