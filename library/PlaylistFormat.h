#pragma once

namespace qln {

// The playlist file formats the exporter writes; the values are stored in
// settings and used as menu positions.
enum PlaylistFormat { M3U = 0, M3U8 = 1, PLS = 2, XSPF = 3, ASX = 4 };

}  // namespace qln
