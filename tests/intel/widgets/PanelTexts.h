#pragma once

#include <QString>
#include <QStringList>

class QPushButton;

namespace qln {
class TrackIntelPanel;
}

namespace qln::test {

// Every label of the panel's current sections, in order, as "text"; section
// headers as "[header]", buttons as "<text>". Widgets waiting for deletion
// are left out.
QStringList texts(TrackIntelPanel& panel);

// A button of the current sections (not of those waiting for deletion).
QPushButton* findButton(TrackIntelPanel& panel, const QString& text);

}  // namespace qln::test
