#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QTextBrowser;

namespace qln {

// Help > About: one generated page about the program (what it is, what this
// build does, where to find it, the libraries it uses and their licences) in
// a text browser that never follows links itself. A clicked link opens on
// the desktop only for the schemes mailto, http and https. The opener runs it
// modally and marks it delete-on-close. GUI thread only.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // The page, with the version in its badge and in the source archive's name.
    static QString pageHtml(const QString& version);
    // Hands url to the desktop launcher when its scheme is mailto, http or
    // https; true when it was handed on.
    static bool openLink(const QUrl& url);

    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_ = nullptr;
};

}  // namespace qln
