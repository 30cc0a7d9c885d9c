#pragma once

#include <cstdint>

namespace qln {

class MediaLibrary;

// AutoDJ's settings, handed whole to AutoDjEngine::setConfig. The window
// fills it from the "autodj/..." rows of app_settings with fromSettings() at
// start and whenever the preferences are applied. title_sep_hours and
// crossfade are kept for the preferences but no AutoDJ rule reads them.
struct AutoDjConfig {
    int32_t queue_depth = 5;        // pre-queue length; also bounds the histories
    int32_t min_weight = 10;        // tracks below this weight are never picked
    int32_t history_depth = 30;     // recently played ids kept away
    int32_t artist_separation = 3;  // recently played artists kept away (0: off)
    int32_t title_sep_hours = 4;
    bool bpm_flow = false;     // hold the tempo near the last track's
    float bpm_delta = 0.25f;   // largest relative tempo change, a fraction
    bool rating_wt = true;     // favour highly rated tracks
    bool genre_rot = false;    // favour a genre change
    bool energy_flow = false;  // favour an energy cycle
    bool crossfade = true;

    // The eleven rows as the window reads them: decimal integers with the
    // defaults above when absent, the flags true when non-zero and
    // "autodj/bpm_delta_pct" a percentage. Values are taken as stored (the
    // engine copes with zero and negative ones); a row that holds no number
    // reads as its default. A null or unopened library gives the defaults.
    static AutoDjConfig fromSettings(MediaLibrary* library);
};

}  // namespace qln
