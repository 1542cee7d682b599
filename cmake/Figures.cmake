# The figures that both the program and its shipped files state, each set once
# here. configure_file writes them into small headers at the lowest stage whose
# code needs them (generated/<stage>/), into the unit and the man page
# (packaging/CMakeLists.txt); the docs name this file instead of repeating
# them. Figures that only the code needs live in the code: the lookup's time
# bounds in src/instancemetadata/lookup_bounds.h, the configuration's size
# bound in src/config/text_file.h, its values' bounds in
# src/config/reference_resolver.h.

# The unit's watchdog, in whole seconds: WatchdogSec= of the unit and the
# man page. The program sends its keep-alive messages at a third of whatever
# interval systemd passes it ($WATCHDOG_USEC), so its code holds no copy.
set(METERING_HEARTBEAT_WATCHDOG_SEC 15)

# How long past its Period the last event may be before --probe calls the
# heartbeat stopped, in whole seconds: the time a loaded machine may hold up a
# tick and its write. app/probe_slack.h (the help text of --probe, and the
# probe's judgement in app/) and the man page.
set(METERING_HEARTBEAT_PROBE_SLACK_SEC 10)

# The signals that end the program, each with its number, the same on every
# Linux architecture: once started with a last event, during start-up at once
# (as PID 1 of a container with the exit status 128 + the number).
# base/termination_signals.h (launch conditions and the producer's
# termination, which checks the numbers against <csignal>) and the man page,
# in this order.
set(METERING_HEARTBEAT_TERMINATION_SIGNALS SIGTERM=15 SIGINT=2 SIGHUP=1)

# The names and the numbers of METERING_HEARTBEAT_TERMINATION_SIGNALS, as two
# lists in the caller's `names_var` and `numbers_var`.
function(metering_heartbeat_termination_signals names_var numbers_var)
  set(names "")
  set(numbers "")
  foreach(signal IN LISTS METERING_HEARTBEAT_TERMINATION_SIGNALS)
    string(REPLACE "=" ";" signal ${signal})
    list(GET signal 0 name)
    list(GET signal 1 number)
    list(APPEND names ${name})
    list(APPEND numbers ${number})
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${numbers_var} ${numbers} PARENT_SCOPE)
endfunction()
