#include "heartbeat/startup.h"

namespace heartbeat {

int main(int, char**) { return 0; }

}  // namespace heartbeat
