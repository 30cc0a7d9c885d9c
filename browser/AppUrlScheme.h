#pragma once

namespace qln {

// The program's own URL scheme: the media browser's generated pages are
// served under it and express every user action as one of its links.
inline constexpr const char kAppUrlScheme[] = "quillon";

// Tells the web engine about the program's scheme (and shares the OpenGL
// contexts the engine's views expect). The engine takes schemes only before
// any application object exists: call this first thing in main, and in the
// main of every test that creates a web view.
void registerAppUrlScheme();

}  // namespace qln
