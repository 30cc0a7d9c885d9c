#pragma once

namespace qln {

// The ready-made personas the preferences dialog offers for the AI
// features: a label for the list and a one-paragraph system text, each well
// within the persona's 500-character limit. Constant data; any thread.
class PersonaPresets {
public:
    struct Preset {
        const char* label;  // UTF-8
        const char* text;   // UTF-8, begins "You are"
    };

    static int count();  // 20
    // 0 <= index < count()
    static const Preset& at(int index);
};

}  // namespace qln
