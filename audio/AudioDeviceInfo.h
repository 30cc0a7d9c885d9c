#pragma once

#include <string>

// One output device as PortAudio lists it.
struct AudioDeviceInfo {
    int index = -1;                // PortAudio device index
    std::string name;              // "(unknown)" when the device has none
    int maxOutputChannels = 0;     // at least 1 for every listed device
    double defaultSampleRate = 0;  // Hz
    bool isDefault = false;        // PortAudio's default output device
};
