#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/CartAudio.h"

namespace qln {

class CartTimeline;
class RenderEpoch;

// One slot of the cart wall: a clip decoded whole into memory, its play
// state, cue point, gain and loop flag, and for a playlist cart the files it
// cycles through.
//
// Threads: everything runs on the GUI thread except render(), which the
// wall's output callback calls on PortAudio's thread. The two share state,
// position and the advance mark in one atomic word: the callback changes it
// only by compare-and-swap from what it read, so a fire, cue or stop from the
// GUI racing the cart's own end always wins. Audio and playlist are immutable
// once published and replaced by pointer exchange; the old ones are handed to
// the wall's RenderEpoch (freed at once for a cart without one). volume, loop
// and the cue point are atomics the GUI may set at any time.
//
// On the wall, what the callback renders is heard a device buffer later:
// state() and position() say what is heard, from the wall's CartTimeline,
// and a change the GUI made that is not heard yet as it was made. A cart
// without a timeline (or while the wall's stream is stopped) shows what its
// callback left.
class CartButton {
public:
    // The four states of a cart keep their numbers; Loading marks a slot whose
    // file is being decoded in the background (fire, cue and stop ignore it).
    enum State : int { Empty = 0, Loaded = 1, Cued = 2, Playing = 3, Loading = 4 };

    // `timeline` and `slot`: where the wall marks this cart as it mixes.
    explicit CartButton(RenderEpoch* epoch = nullptr, const CartTimeline* timeline = nullptr, size_t slot = 0);
    ~CartButton();
    CartButton(const CartButton&) = delete;
    CartButton& operator=(const CartButton&) = delete;

    // GUI-thread fields.
    std::string filePath;  // cleared when a load starts, set when it succeeds
    std::string label;     // from the file name on load; the user may rename
    int color = 0;         // index into the cart palette
    int sampleRate = 44100;
    int channels = 2;
    int playlistIndex = 0;  // the playlist file now loaded
    // Read by the callback; the GUI sets them directly.
    std::atomic<float> volume{1.0f};
    std::atomic<bool> loop{false};

    // GUI thread: what is heard (see above).
    State state() const;
    uint64_t position() const;
    // Any thread: the state as the callback last left it, a device buffer
    // ahead of what is heard.
    State renderedState() const;
    bool advancePending() const;
    uint64_t cuePoint() const { return cuePoint_.load(); }
    // Kept within the cart's length, so the callback never loops on a point
    // past the end.
    void setCuePoint(uint64_t frame);

    // GUI thread: the audio now held (empty while none) and its length.
    const std::vector<float>& samples() const;
    uint64_t lengthFrames() const;
    float durationSeconds() const;
    float positionSeconds() const;
    const std::vector<std::string>& playlist() const;

    // Decodes path synchronously at the given format; false (slot Empty, with
    // "[CartButton] Failed to decode: <path>") when it yields no audio.
    bool load(const std::string& path, int sampleRate, int channels);

    // Mixes nothing: writes up to `frames` frames of the cart into out (the
    // rest of the block 0 once the cart stops) and returns the frames taken
    // from the cart; 0 and out untouched when it is not playing. With
    // `channels` given, a cart holding another channel count renders nothing.
    size_t render(float* out, size_t frames, int channels = 0);

    void fire();
    void cue();
    void stop();

    // What the wall's callback saw of the cart as it began a stretch of its
    // output: the cart's word, the audio it held and how many changes the
    // GUI thread had made to it. Any thread.
    struct Mark {
        uint64_t head = 0;
        const CartAudio* audio = nullptr;
        uint64_t changes = 0;
    };
    Mark mark() const;
    // GUI thread, while the wall's callback is stopped: puts the cart back,
    // playing, where it was `frames` frames after `mark` (through its loops,
    // as render() takes it). False, and nothing changed, when the mark is not
    // of the cart playing the audio it holds now (or of a file a playlist
    // advance replaced whose end was still queued, which then comes back with
    // the files started after it kept to follow its end, in their order),
    // when the GUI has changed the cart since (a stop or cue stands), or when
    // the cart had played to its end by then.
    bool resumeFrom(const Mark& mark, uint64_t frames);

    void setPlaylist(std::vector<std::string> files, int startIndex);
    void clearPlaylist();
    // Loads the next playlist file (skipping files that fail, once round the
    // list at most) and plays it from its start; false, slot Empty, when none
    // loads.
    bool advancePlaylist(int sampleRate, int channels);

    // The wall's playlist advance, GUI thread. The callback marks a playlist
    // cart that has played to its end (advancePending()); the wall then
    // decodes the next file in the background while the cart keeps the file
    // it ended, whose end the device may still be playing. Until the next
    // file starts, and while its end is heard after that (however many
    // short files start and end behind it meanwhile), the cart is that file
    // playing: a stop, cue or fire acts on it, and a rewind to what is heard
    // plays its end again, the files after it following in their order. A
    // command (fire, cue, stop, a load, a clear, a new playlist) drops the
    // advance under way and changes advanceSerial().
    //
    // The callback has ended this playlist cart and no next file has
    // started since.
    bool endedForAdvance() const;
    uint64_t advanceSerial() const { return advanceSerial_; }
    // The decoded next file of the advance begun at `serial` (null audio:
    // no file of the playlist decodes). Started at once from frame 0 while
    // the cart is still at its end (without audio the slot is emptied, as a
    // failed load leaves it), kept behind the files already waiting while a
    // rewind has it playing an end again, dropped after a command. True when
    // the cart changed.
    bool finishAdvance(uint64_t serial, std::shared_ptr<const CartAudio> audio, const std::string& path,
                       int playlistIndex);
    // Starts the first of the files kept to follow, once the cart is at its
    // end; false when there is none to start.
    bool playKeptNext();
    // Lets go of the files advances replaced whose ends are heard: those
    // before the one heard now.
    void releaseEndedFiles();

    // The wall's background loads: beginLoading() silences the slot and drops
    // its audio; finishLoading() publishes the result (null: the load failed,
    // slot Empty). playing: start it at once from frame 0.
    // GUI thread; finishLoading() also while the callback runs, for a cart
    // it does not render (not Playing).
    void beginLoading();
    void finishLoading(std::shared_ptr<const CartAudio> audio, const std::string& path, bool playing);
    // Back to Empty, keeping only colour and volume.
    void clear();

    // Decodes a whole file into the given format; any thread. Null, after
    // one "[CartButton] Failed to decode: <path>" line, when the file holds no
    // decodable audio; null without a line when cancelled.
    static std::shared_ptr<const CartAudio> decodeFile(const std::string& path, int sampleRate, int channels,
                                                       const std::atomic<bool>* cancel = nullptr);
    // Decodes the first file that loads, starting at `start` and going once
    // round the list; returns its index (-1 when none) and sets audio.
    static int decodeFromPlaylist(const std::vector<std::string>& files, int start, int sampleRate, int channels,
                                  const std::atomic<bool>* cancel, std::shared_ptr<const CartAudio>& audio);
    // The text after the last '/', cut at its last '.'; a path without '/'
    // is taken whole.
    static std::string labelFromPath(const std::string& path);

private:
    // GUI thread: a change of the cart's word, counted.
    void setHead(uint64_t position, State state, bool advance = false);
    void changed(uint64_t head);
    // GUI thread: the word of what is heard.
    uint64_t shownHead() const;
    // The word the cart has `frames` frames after `mark`, by render()'s
    // rules, for a mark of audio `length` frames long with its cue point at
    // `cue`.
    uint64_t playedOn(const Mark& mark, uint64_t frames, uint64_t length, uint64_t cue) const;
    void setAudio(std::shared_ptr<const CartAudio> audio);
    void retire(std::shared_ptr<const void> garbage);

    // A file the cart holds or held, with what belongs to it.
    struct HeldFile {
        std::shared_ptr<const CartAudio> audio;
        std::string path;
        std::string label;
        int playlistIndex = 0;
        uint64_t cuePoint = 0;
    };
    HeldFile held() const;
    // Makes `file` the cart's own again; while the callback is stopped.
    void hold(HeldFile file);
    void startNext(HeldFile next);
    // The place in ended_ of the file `mark` was made of since its last
    // start, ended_.size() when none.
    size_t endedFileOf(const Mark& mark) const;
    // Lets go of the `count` oldest files of ended_.
    void retireEnded(size_t count);
    void dropAdvance();

    RenderEpoch* epoch_;
    const CartTimeline* timeline_;
    const size_t slot_;
    // position << 4 | advance << 3 | state
    std::atomic<uint64_t> head_{0};
    // The GUI thread's changes to head_ (counted after each, so a mark that
    // holds the count holds the change) and the word it last set.
    std::atomic<uint64_t> changes_{0};
    uint64_t lastSet_ = 0;
    std::atomic<uint64_t> cuePoint_{0};
    std::atomic<const CartAudio*> audio_{nullptr};
    std::shared_ptr<const CartAudio> audioOwner_;
    std::atomic<const std::vector<std::string>*> playlist_{nullptr};
    std::shared_ptr<const std::vector<std::string>> playlistOwner_;
    // GUI thread: the advance (see endedForAdvance()). ended_ holds the
    // files advances replaced whose ends may still be queued, oldest first,
    // each with the count of changes_ its marks carry; next_ the decoded
    // files waiting to follow the cart's end, in playing order. The callback
    // never sees either.
    struct EndedFile {
        HeldFile file;
        uint64_t changes = 0;
    };
    uint64_t advanceSerial_ = 0;
    std::deque<EndedFile> ended_;
    std::deque<HeldFile> next_;
};

}  // namespace qln
