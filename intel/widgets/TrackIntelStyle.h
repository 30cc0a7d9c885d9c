/*
 * Holds the constant Qt style sheets that give the panel its look, one string per kind of widget.
 * Each is a complete sheet with a type selector, so it also reaches matching children of the
 * widget it is set on. Where two sheets set the same property, the one on the nearer widget wins.
 */
#pragma once

// The track intel panel's style sheets: one dark look for every section, in
// both themes. Its quieter lines (pending text, genre, audio, stream address)
// are a muted grey that still reads on the section background.
namespace qln::TrackIntelStyle {

inline constexpr const char kScrolledWidget[] = "QWidget { background: #0f172a; }";
// QLabel derives from QFrame, so this rule also matches labels inside the frame; the backgrounds
// in their own sheets override this one.
inline constexpr const char kSectionFrame[] =
    "QFrame { background: #1e293b; border: 1px solid #1e3a5f; border-radius: 1px; }";
inline constexpr const char kSectionHeader[] =
    "QLabel { background: #0a0e1a; color: #14b8a6; font-size: 10px; font-weight: bold; padding: 3px 6px; "
    "border-radius: 1px 1px 0 0; }";
inline constexpr const char kPending[] =
    "QLabel { background: transparent; color: #94a3b8; font-size: 10px; font-style: italic; padding: 4px 2px; }";
// Padding matches the pending style, so a label switching between the two changes only colour,
// text size and slant.
inline constexpr const char kFilled[] =
    "QLabel { background: transparent; color: #e2e8f0; font-size: 11px; padding: 4px 2px; }";
inline constexpr const char kTrackTitle[] =
    "QLabel { color: #e2e8f0; font-size: 11px; font-weight: bold; background: transparent; }";
inline constexpr const char kGenreLine[] = "QLabel { color: #94a3b8; font-size: 10px; background: transparent; }";
inline constexpr const char kAudioLine[] =
    "QLabel { color: #94a3b8; font-size: 10px; font-family: monospace; background: transparent; }";
inline constexpr const char kStationName[] =
    "QLabel { color: #14b8a6; font-size: 12px; font-weight: bold; background: transparent; }";
inline constexpr const char kStreamAddress[] =
    "QLabel { color: #94a3b8; font-size: 9px; font-family: monospace; background: transparent; }";
inline constexpr const char kInner[] = "QWidget { background: transparent; }";
// Hovering changes just the two colours; size, padding and border width stay, so the button does
// not shift.
inline constexpr const char kButton[] =
    "QPushButton { background: #162032; color: #14b8a6; font-size: 10px; border-radius: 1px; padding: 2px 6px; "
    "border: 1px solid #1e3a5f; }QPushButton:hover { background: #1e293b; border-color: #14b8a6; }";
inline constexpr const char kNowPlayingLine[] = "QFrame { color: #C8BEB4; margin: 0 6px; }";
inline constexpr const char kPlaceholder[] =
    "QLabel { color: #9A8E80; font-size: 11px; font-style: italic; padding: 16px 8px; background: transparent; }";

}  // namespace qln::TrackIntelStyle
