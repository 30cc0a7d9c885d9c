// A second process for the credential tests: "encrypt TEXT" or "decrypt STORED"
// prints the result on stdout.
#include <QCoreApplication>
#include <QTextStream>

#include "platform/CredentialStore.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 2;
    bool ok = false;
    const QString out = args[1] == "encrypt" ? qln::CredentialStore::encrypt(args[2], &ok)
                                             : qln::CredentialStore::decrypt(args[2], &ok);
    QTextStream(stdout) << out;
    return ok ? 0 : 1;
}
