#pragma once

#include <array>
#include <string>

#include "broadcast/ClockWheelCategory.h"
#include "broadcast/ClockWheelSlot.h"

namespace qln {

// The plan of one broadcast hour: 60 one-minute slots, slot i being minute i
// of the hour. While a scheduled event that names a wheel is on air, the
// scheduler asks the wheel for the playlist of the current minute.
//
// A plain value, held by value in the scheduler's list; no thread affinity of
// its own (the scheduler and its dialogs use it on the GUI thread).
//
// The wheel text (toJson/fromJson) is a JSON object embedded as a string in
// schedule files. Earlier versions wrote that text without escaping anything
// and read it back with a substring scanner; fromJson still reads such texts.
class ClockWheel {
public:
    static constexpr int kSlotCount = 60;

    explicit ClockWheel(std::string name);

    // Slot (minute mod 60); callers pass the minute of the hour.
    ClockWheelSlot& slotForMinute(int minute);
    const ClockWheelSlot& slotForMinute(int minute) const;
    std::string playlistForMinute(int minute) const;
    // Slots whose category is not Empty.
    int usedSlotCount() const;

    // The wheel text: compact JSON with the keys "name" and "slots"; each slot
    // holds "cat" always and "pl", "lbl", "clr" only when set.
    std::string toJson() const;
    // Never fails: whatever is missing or malformed stays at its default (a
    // wheel named "Default" with 60 Empty slots).
    static ClockWheel fromJson(const std::string& text);

    bool operator==(const ClockWheel& other) const { return name == other.name && minuteSlots == other.minuteSlots; }
    bool operator!=(const ClockWheel& other) const { return !(*this == other); }

    // UTF-8; the scheduler and events refer to a wheel by this name, byte for byte.
    std::string name;
    // The 60 slots. Not called `slots`: that word is a Qt keyword macro.
    std::array<ClockWheelSlot, kSlotCount> minuteSlots;

private:
    // Reads a text in the old unescaped form with plain substring searches.
    static ClockWheel fromScannedText(const std::string& text);
};

}  // namespace qln
