/*
 * Gives a test its own host name and /etc/hosts, and for MetadataSandbox a network too. Both entry
 * points go through enter_namespaces(), which unshares first, then makes mounts private, and only
 * then renames and mounts, so that the machine outside keeps its own settings.
 * isolate_host_identity() does this once per process and afterwards updates what is already in
 * place.
 */
#include "support/namespace_sandbox.h"

#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/system_call.h"

extern char** environ;

namespace metering_heartbeat::testsupport {
namespace {

void check(int result, const std::string& what) {
  // Fits only calls that return 0 on success and set errno on failure.
  if (result != 0) throw std::system_error(errno, std::generic_category(), what);
}

// Runs a command (searched in PATH) to its end; throws unless it exits with 0.
void run_command(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) throw std::system_error(error, std::generic_category(), command[0]);
  int status = 0;
  if (metering_heartbeat::base::retry_on_interrupt([&] { return ::waitpid(pid, &status, 0); }) <
      0) {
    throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  // The exit code means something only after a normal exit, so a command killed by a signal is
  // caught by the first test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::system_error(ECHILD, std::generic_category(), command[0] + " failed");
  }
}

// Enters fresh namespaces of `kinds` (mount among them), keeps mounts made
// afterwards from propagating back, names the machine and bind-mounts a file
// holding `hosts_text` over /etc/hosts.
void enter_namespaces(int kinds, const std::string& hostname, const std::string& hosts_text) {
  check(::unshare(kinds), "unshare");
  check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "mount --make-rprivate /");
  // Without CLONE_NEWUTS in `kinds` this would rename the machine itself.
  check(::sethostname(hostname.c_str(), hostname.size()), "sethostname " + hostname);
  char path[] = "/tmp/metering-heartbeat-hosts-XXXXXX";
  int descriptor = ::mkstemp(path);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
  ::close(descriptor);
  std::ofstream(path) << hosts_text;
  // The mount holds on to the file itself, so its name in /tmp can be removed right afterwards and
  // nothing is left to clean up.
  check(::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr), "bind-mount /etc/hosts");
  ::unlink(path);
}

}  // namespace

void isolate_host_identity(const std::string& hostname, const std::string& hosts_text) {
  static bool isolated = false;
  if (isolated) {
    // /etc/hosts is already this process's own file: only its content changes.
    check(::sethostname(hostname.c_str(), hostname.size()), "sethostname " + hostname);
    // Truncating rewrites the mounted file in place; the mount stays valid and lookups find the
    // new text.
    std::ofstream("/etc/hosts", std::ios::trunc) << hosts_text;
    return;
  }
  enter_namespaces(CLONE_NEWUTS | CLONE_NEWNS, hostname, hosts_text);
  // Set only once everything has succeeded: after an exception the next call starts again from
  // unshare().
  isolated = true;
}

MetadataSandbox::MetadataSandbox() {
  enter_namespaces(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS, kHostName,
                   std::string("127.0.0.1 localhost\n") + kMetadataAddress + ' ' +
                       kMetadataHostName + '\n' + kHostAddress + ' ' + kHostName + '\n');
  // Runs after the namespaces are entered, because the spawned ip inherits them and so configures
  // the new loopback interface.
  run_command({"ip", "link", "set", "lo", "up"});
  run_command({"ip", "address", "add", std::string(kMetadataAddress) + "/32", "dev", "lo"});
}

// Uncovers the previous /etc/hosts in this mount namespace; detaching works even while the file is
// open somewhere.
MetadataSandbox::~MetadataSandbox() { ::umount2("/etc/hosts", MNT_DETACH); }

}  // namespace metering_heartbeat::testsupport
