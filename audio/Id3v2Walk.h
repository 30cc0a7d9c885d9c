#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The frames of a file's leading ID3v2 tag, walked header by header: their
// names, places and sizes, without reading a body. A cover is one frame of
// such a tag, often of megabytes.
//
// Threads: any.
class Id3v2Walk {
public:
    struct Frame {
        std::string id;
        uint64_t offset = 0;  // of the frame's header in the file
        int headerBytes = 0;
        uint64_t size = 0;  // of its body
    };

    // From the start of `file`. A file without a leading tag, or one whose
    // frames cannot be walked without reading the tag whole (unsynchronised
    // before version 2.4, compressed in 2.2), gives an empty walk.
    static Id3v2Walk walk(std::istream& file);

    bool empty() const { return frames.empty(); }

    int major = 0;
    unsigned char header[10] = {};  // the tag's own header, as the file has it
    uint64_t end = 0;               // where the tag ends in the file
    std::vector<Frame> frames;
};
