#pragma once

#include <QPalette>
#include <QString>

#include <string>

namespace qln {

// The program's two looks: an application style sheet from the resources and
// a matching palette, so that what the sheet does not style (page
// backgrounds, scroll-area viewports, item views' text) is drawn in the
// theme's colours too and text never stands on the toolkit's own grey.
//
// GUI thread only (the style sheet and palette are application-wide).
class Theme {
public:
    // The stored name that selects the light theme; every other name (and
    // none) selects the dark one.
    static constexpr const char* kLightName = "Dovodidevi Vez";

    static bool isLight(const std::string& name) { return name == kLightName; }
    // The resource path of the style sheet for a stored theme name.
    static QString sheetPath(const std::string& name);
    static QPalette palette(const std::string& name);
    // Sets the application's style sheet and palette for the name. False when
    // the sheet cannot be read: then nothing changes. The look already
    // installed is left as it is (no widget is restyled).
    static bool apply(const std::string& name);
};

}  // namespace qln
