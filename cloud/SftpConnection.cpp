/*
 * Builds the account text of a stored SFTP server, compares two logins field by field and screens
 * the user and host parts before they reach an ssh command line.
 */
#include "cloud/SftpConnection.h"

namespace qln {

QString SftpConnection::userAtHost() const {
    QString text = username + QLatin1Char('@') + host;
    if (port != 22) text += QLatin1Char(':') + QString::number(port);
    return text;
}

bool SftpConnection::sameLogin(const SftpConnection& other) const {
    return host == other.host && port == other.port && username == other.username && authType == other.authType &&
           keyPath == other.keyPath && password == other.password;
}

bool SftpConnection::isSafeLoginPart(const QString& text) {
    if (text.isEmpty() || text.startsWith(QLatin1Char('-'))) return false;
    for (const QChar c : text) {
        // Format characters are refused too: they are invisible, so two names that look alike
        // could differ.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

}  // namespace qln
