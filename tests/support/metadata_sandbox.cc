/*
 * Puts the calling thread into its own network, mount and host-name namespaces and prepares them
 * with the ip command, sethostname() and a bind-mounted hosts file. The namespaces must come
 * first, as every later step would otherwise change the machine itself. The destructor undoes the
 * mount and deletes the file, but the thread stays in the new namespaces.
 */
#include "support/metadata_sandbox.h"

#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Runs a command (searched in PATH) to its end; throws unless it exits with 0.
void run_command(std::vector<std::string> command) {
  std::vector<char*> argv;
  // The pointers refer into `command`, a by-value parameter that outlives the spawn.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawnp() returns its error instead of setting errno, so throw_errno() would not fit
  // here.
  if (error != 0) throw std::system_error(error, std::generic_category(), command[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::system_error(ECHILD, std::generic_category(), command[0] + " failed");
  }
}

}  // namespace

MetadataSandbox::MetadataSandbox() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) throw_errno("unshare");
  // Mounts made here stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) throw_errno("mount");
  // A new network namespace starts with its loopback interface down.
  run_command({"ip", "link", "set", "lo", "up"});
  run_command({"ip", "address", "add", std::string(kMetadataAddress) + "/32", "dev", "lo"});
  if (::sethostname(kHostName, std::char_traits<char>::length(kHostName)) != 0) {
    throw_errno("sethostname");
  }

  char hosts_template[] = "/tmp/heartbeat-e2e-hosts-XXXXXX";
  int descriptor = ::mkstemp(hosts_template);
  if (descriptor < 0) throw_errno("mkstemp");
  ::close(descriptor);
  hosts_file_ = hosts_template;
  // The temporary stream is closed at the end of this statement, so the entries are written out
  // before the file is mounted.
  std::ofstream(hosts_file_) << "127.0.0.1 localhost\n"
                             << kMetadataAddress << ' ' << kMetadataHostName << '\n'
                             << kHostAddress << ' ' << kHostName << '\n';
  if (::mount(hosts_file_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    throw_errno("bind mount over /etc/hosts");
  }
}

MetadataSandbox::~MetadataSandbox() {
  ::umount2("/etc/hosts", MNT_DETACH);
  ::unlink(hosts_file_.c_str());
}

}  // namespace testsupport
