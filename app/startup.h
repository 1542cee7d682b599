#pragma once

namespace metering_heartbeat::app {

// Runs the program: opens /dev/null on closed standard descriptors, ignores
// the signals of failed writes and makes the termination signals end start-up
// at once (also as PID 1 of a PID namespace), parses the command line, reports the
// options, waits for and loads the configuration file, then hands it to the
// producer. Returns the process's exit status once the diagnostics are out;
// the help and usage errors exit from the parser itself.
int main(int argc, char** argv);

}  // namespace metering_heartbeat::app
