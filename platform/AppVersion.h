#pragma once

namespace qln {

// The program's version, as the application object reports it and the
// window title and the About page show it.
inline constexpr const char kAppVersion[] = "1.1.7-beta";

}  // namespace qln
