#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;

namespace qln {

class MediaLibrary;

// The small modal dialog in which the user types a stream URL or picks one of
// the last twenty accepted, most recent first. The history lives in the
// library's settings ("stream_history", one URL per line); without a library
// the dialog works without one.
//
// GUI thread only. Read url() after exec() returned Accepted.
class OpenUrlDialog : public QDialog {
    Q_OBJECT

public:
    explicit OpenUrlDialog(MediaLibrary* mediaLibrary, QWidget* parent = nullptr);

    // The typed URL without surrounding white space.
    QString url() const;

    static constexpr int kMaxHistory = 20;
    static constexpr const char* kHistoryKey = "stream_history";

private slots:
    void onOk();
    void onHistorySelected(int index);

private:
    QStringList readHistory() const;
    void record(const QString& accepted);

    MediaLibrary* library;
    QComboBox* urlCombo;
    QLineEdit* urlEdit;
};

}  // namespace qln
