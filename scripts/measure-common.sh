# shellcheck shell=bash
# Shared by the measuring scripts (sourced, not run): a configuration that
# needs no metadata service, and starting, watching and stopping the program
# in the current folder. The caller holds the program's pid in $pid.

# Moves into a fresh folder, removed at exit together with a program still running.
enter_scratch_folder() {
  work=$(mktemp -d)
  pid=
  trap 'cleanup_scratch_folder' EXIT
  cd "$work" || return
}

cleanup_scratch_folder() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}

# Writes heartbeat.ini with a Period of $1 and no rotation.
write_config() {
  cat >heartbeat.ini <<INI
[Event]
MeteredResourceZOK = res-cluster-7a41
CreatorZOK = res-user-19c2
EnvironmentZOK = res-env-03d8
MeteredResourceName = demo-cluster
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK
InstanceID = i-0f1e2d3c4b5a69788
InstanceType = m5.2xlarge
InstanceIP = 10.0.12.34
[Output]
Path = heartbeat.json
Period = $1
MaxBytes = 0
BackupCount = 0
INI
}

# Starts the program at $1 on heartbeat.ini, in the background.
start_program() {
  rm -f heartbeat.json
  "$1" --configFile heartbeat.ini >/dev/null 2>stderr.txt &
  pid=$!
}

stop_program() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

lines() { [ -f heartbeat.json ] && wc -l <heartbeat.json || echo 0; }

await_lines() {
  until [ "$(lines)" -ge "$1" ]; do sleep 0.002; done
}
