#pragma once

class DspChain;

namespace qln {

class MediaLibrary;

// The DSP chain's parameters as "dsp/..." rows of the library's settings:
// written all in one transaction, read back at start-up. Numbers are written
// with a point whatever the locale and read with a point or a comma. A stored
// value that is not a number (or NaN, infinite, empty) loads the value the
// row would have when missing, and one outside a stage's safe range loads
// clamped; either way a "[DspChain] ..." line names the row.
//
// Threads: the GUI thread, the one that changes the chain's stages.
class DspSettings {
public:
    static void save(MediaLibrary& library, const DspChain& chain);
    static void load(MediaLibrary& library, DspChain& chain);
};

}  // namespace qln
