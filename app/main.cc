#include "app/startup.h"

int main(int argc, char** argv) { return heartbeat::main(argc, argv); }
