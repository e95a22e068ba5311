// Standard output of a run, written by std::cout straight to descriptor 1,
// the one place every line of it goes through. Before a stop a write waits
// for the pipe as long as it takes, as a blocking one does. After the first
// stop signal (standard output then non-blocking, StopSignals.h) a write the
// pipe cannot take yet waits for room, what was taken in part retried, for
// stopWaitSeconds in all from the first such wait: a slow reader gets the
// whole trace, one who never reads holds the stop no longer than that. Only
// then is the rest dropped, and std::cout fails.
#pragma once

constexpr int stopWaitSeconds = 2;

// First thing in main, after the signals are caught.
void writeStandardOutputBounded();
