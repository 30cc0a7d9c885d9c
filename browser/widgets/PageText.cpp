/*
 * Escapes text for HTML and for URL queries, and builds the script policy and the nonce that a
 * generated page uses together.
 */
#include "browser/widgets/PageText.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUrl>

namespace qln::PageText {

QString html(const QString& text) {
    QString out = text.toHtmlEscaped();
    // Must follow toHtmlEscaped(), which leaves ' alone: done earlier, the & of the new reference
    // would itself be escaped.
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

QString urlValue(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString securityPolicy(const QString& scriptNonce) {
    const QString script = scriptNonce.isEmpty() ? QStringLiteral("'none'") : "'nonce-" + scriptNonce + "'";
    return QStringLiteral(
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src %1; "
               "style-src 'unsafe-inline'; img-src https:; base-uri 'none'; form-action 'none'\">")
        .arg(script);
}

QString newNonce() {
    // Four 32-bit words are 16 bytes, or 128 random bits, which Base64 turns into 24 characters.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toBase64());
}

}  // namespace qln::PageText
