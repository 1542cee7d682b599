#pragma once

namespace heartbeat {

// Runs the program: parses the command line, reports the options, waits for
// and loads the configuration file, then hands it to the producer. Returns the
// process's exit status for start-up failures; the help and usage errors exit
// from the parser itself.
int main(int argc, char** argv);

}  // namespace heartbeat
