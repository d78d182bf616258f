#pragma once
// The process-wide signal state that the program inherits from whatever
// started it.

namespace ferlix::platform {

// Gives the program the signal state it relies on, whatever its launcher
// left: the end of a child process is reported to the program, so that
// waiting for the Host and the seed works; terminate, interrupt and hang-up
// are not ignored; no signal is blocked. Call it first in main, before any
// thread starts: threads take their signal mask from the thread that starts
// them.
void reset_inherited_signal_state();

} // namespace ferlix::platform
