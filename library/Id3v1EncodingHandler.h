#pragma once

#include <taglib/id3v1tag.h>

#include <string>

namespace qln {

// Reads the text of old ID3v1 tags, which carry no declared encoding: UTF-8
// when the bytes are valid UTF-8, else the first of the common legacy code
// pages (Japanese, Chinese, Korean, Western) that converts them cleanly, else
// Latin-1. Writing picks an encoding that reads back as the same text, so
// saving a file whose ID3v1 tag holds such text keeps it instead of turning
// it into question marks.
//
// Stateless; one instance is installed for the whole process by TagIO and may
// be used from any thread.
class Id3v1EncodingHandler : public TagLib::ID3v1::StringHandler {
public:
    virtual ~Id3v1EncodingHandler();

    TagLib::String parse(const TagLib::ByteVector& data) const override;
    TagLib::ByteVector render(const TagLib::String& text) const override;

    // The structural UTF-8 test the decoder uses.
    static bool looksLikeUtf8(const char* data, size_t size);
    // Installs the process-wide handler once; safe from several threads.
    static void installOnce();
};

}  // namespace qln
