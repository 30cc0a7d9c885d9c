#pragma once

#include "audio/AudioDecoder.h"
#include "audio/SampleConverter.h"

struct mpg123_handle_struct;

// The mpg123 back-end: MPEG audio (MP3 and its relatives) only. mpg123
// decodes at the file's own rate with the requested channel count, and a
// SampleConverter brings other rates to the output rate, also when the rate
// changes part-way (files joined end to end). Damage in the middle of a file
// is resynchronised over, however long. Tags come from ID3v2, with ID3v1
// filling what it leaves out; of a large ID3v2 tag (one holding a cover)
// only the text frames are read, so a picture in it costs the open nothing.
//
// Threads: as AudioDecoder. The first construction in the process
// initialises the mpg123 library (once; never undone).
class Mpg123Decoder : public AudioDecoder {
public:
    Mpg123Decoder(int sampleRate, int channels, std::string component);
    ~Mpg123Decoder() override;

    // Reads the first frame, so a file that is not MPEG audio (or that mpg123
    // cannot decode) is refused here. Fills the source format, duration, bit
    // rate and tags (the title only when the file names one).
    bool open(const std::string& path, TrackInfo& info) override;
    void close() override;
    bool isOpen() const override { return handle_ != nullptr; }
    bool seek(int64_t posMs) override;
    Step decode() override;

private:
    bool configureFor(int rate);
    size_t followRateChange(size_t already);

    mpg123_handle_struct* handle_ = nullptr;
    int rate_ = 0;  // the rate mpg123 decodes this file at
    SampleConverter converter_;
    std::vector<float> raw_;  // one read of mpg123's output
};
