#pragma once

struct AVFormatContext;

// Reads a container's stream information with audio decoders only.
//
// FFmpeg's own probe opens a decoder for every stream whose parameters its
// header leaves open and decodes packets for it: a cover carried as an
// attached picture (FLAC, MP3, MP4, Ogg) is decoded whole, and a crafted one
// costs seconds and gigabytes before the first sample plays. Here the probe
// may open audio decoders and nothing else: the audio is probed as before
// (rate, layout, sample format, duration), every other stream keeps what
// its header says and none of its packets is ever decoded.
//
// Threads: any, one format context at a time.
class AudioStreamProbe {
public:
    // avformat_find_stream_info on an opened `format`, audio decoders only:
    // its result.
    static int findStreamInfo(AVFormatContext* format);
};
