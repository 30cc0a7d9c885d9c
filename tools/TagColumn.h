#pragma once

namespace qln {

// The tag manager's table columns, in order.
enum TagColumn : int {
    ColFile = 0,
    ColTitle,
    ColArtist,
    ColAlbumArtist,
    ColAlbum,
    ColYear,
    ColTrack,
    ColDisc,
    ColGenre,
    ColBpm,
    ColKey,
    ColComposer,
    ColComment,
    ColCount
};

}  // namespace qln
