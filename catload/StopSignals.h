// SIGINT, SIGTERM and SIGHUP end a run in order: the first asks the server
// to cancel what runs on every connection and marks the run as stopping, so
// that no day is begun after it, each day in flight ends committed or rolled
// back, and the run's last lines say what is stored. A second one ends the
// process at once.
#pragma once

#include <string>

void catchStopSignals();
bool stopRequested();
// Throws the run's failure when a stop was asked for.
void checkNotStopped();
// "Stopped by SIGTERM."
std::string stopMessage();
