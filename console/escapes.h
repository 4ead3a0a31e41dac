// The escapes by which the program changes the terminal's modes for a run, each beside
// the one that undoes it, in the order they are undone at the end (the reverse of the
// order they are set). What sets and undoes them: the frame (the keyboard mode, the title
// stack, bell-urgency, and the restore after a signal) and the renderer (the cursor mark,
// the colours, the scroll region).
#pragma once

#include <string_view>

namespace tweem::escapes {

// Undone first: what the display leaves set while it draws.
/// DECTCEM: no cursor mark while the alert draws; shown again where the end leaves it.
inline constexpr std::string_view kCursorHidden = "\x1b[?25l";
inline constexpr std::string_view kCursorShown = "\x1b[?25h";
/// SGR 0: the terminal's own colours for whatever is written after the program.
inline constexpr std::string_view kPlainColours = "\x1b[0m";
/// DECSTBM without margins: a scroll of rows 1..H-1 cut short leaves no region behind.
inline constexpr std::string_view kWholeScrollRegion = "\x1b[r";

// Then what the frame set at start, newest first.
/// Bell-urgency (xterm's mode 1042): each bell marks the window as wanting attention.
inline constexpr std::string_view kBellUrgencyOn = "\x1b[?1042h";
inline constexpr std::string_view kBellUrgencyOff = "\x1b[?1042l";
/// The title stack, with its second parameter given: tmux (3.3a, tried) ignores the bare
/// CSI 22 t and CSI 23 t. The push saves window and icon title, the pop puts them back.
inline constexpr std::string_view kTitlePush = "\x1b[22;0t";
inline constexpr std::string_view kTitlePop = "\x1b[23;0t";
/// The kitty keyboard protocol's "disambiguate" mode, so that Escape, Ctrl+I and Tab
/// come apart; popped to whatever mode the terminal had.
inline constexpr std::string_view kKittyPushDisambiguate = "\x1b[>1u";
inline constexpr std::string_view kKittyPop = "\x1b[<u";

}  // namespace tweem::escapes
