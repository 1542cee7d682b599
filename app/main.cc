/*
 * Hands the arguments to app::main and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return metering_heartbeat::app::main(argc, argv); }
