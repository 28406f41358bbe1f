// Names of the test's own (POSIX): the process enters a network namespace
// and a mount namespace of its own, where the loopback is up and
// /etc/hosts, /etc/nsswitch.conf and /etc/resolv.conf are files of the
// test's (bound over the machine's, which stay as they are). A name then
// resolves as the test's hosts file says, else through a resolver on
// 127.0.0.1:53 of the namespace, which is the test's too: nothing of the
// machine's DNS or its ports is reached. The processes the test starts
// inherit both namespaces.
//
// Needs root (or the root of a user namespace, as scripts/private-shm runs
// the tests) and a process with no thread yet; where either is missing,
// Why() says so and the test skips. Destroyed, it goes back to the
// process's own namespaces where it can (a thread left in a lookup keeps
// it in them: each test runs as a process of its own).
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "resource/UUniqueResource.h"

namespace bridgetest {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VOQ_OWN_NAMES_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VOQ_OWN_NAMES_SANITIZED)
inline constexpr bool Sanitized = true;
#else
inline constexpr bool Sanitized = false;
#endif

class OwnNames {
 public:
  // `hosts`: the hosts file's text. Names not in it are asked of
  // 127.0.0.1:53, each try waiting `dnsTimeoutSeconds`.
  OwnNames(const std::filesystem::path& folder, const std::string& hosts, int dnsTimeoutSeconds = 2) {
    if (Threads() != 1) {
      why_ = "the process has threads already: namespaces of its own need a process without";
      return;
    }
    if (Sanitized) {
      // Inside a PID namespace (a fresh root's), LeakSanitizer's check at
      // exit cannot read the task list of a process that entered a mount
      // namespace of its own, and fails a test that passed.
      why_ = "LeakSanitizer cannot check a process with namespaces of its own at its exit";
      return;
    }
    mountNamespace_.reset(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    netNamespace_.reset(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    folder_.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
      why_ = std::string("no namespaces of the test's own (not root?): unshare: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
      return;
    }
    std::filesystem::create_directories(folder);
    const std::string files[][2] = {
        {"hosts", hosts},
        {"nsswitch.conf", "hosts: files dns\n"},
        {"resolv.conf",
         "nameserver 127.0.0.1\noptions timeout:" + std::to_string(dnsTimeoutSeconds) + " attempts:1\n"},
    };
    for (const auto& [name, text] : files) {
      const std::filesystem::path own = folder / name;
      std::ofstream(own, std::ios::binary) << text;
      const std::string target = "/etc/" + name;
      if (mount(own.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why_ = "cannot bind a file over " + target + ": " + std::strerror(errno);
        return;
      }
    }
    const platform::UniqueFd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!control || ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) {
      why_ = std::string("no loopback in the namespace: ") + std::strerror(errno);
      return;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) {
      why_ = std::string("cannot bring the loopback up: ") + std::strerror(errno);
    }
  }
  ~OwnNames() {
    if (!entered_ || Threads() != 1) return;
    if (setns(mountNamespace_.get(), CLONE_NEWNS) == 0 && setns(netNamespace_.get(), CLONE_NEWNET) == 0) {
      static_cast<void>(fchdir(folder_.get()));  // entering a mount namespace moves to its root
    }
  }
  OwnNames(const OwnNames&) = delete;
  OwnNames& operator=(const OwnNames&) = delete;

  // Empty once the names are the test's; else why they are not.
  const std::string& Why() const { return why_; }

 private:
  static int Threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
  }

  std::string why_;
  bool entered_ = false;
  platform::UniqueFd mountNamespace_, netNamespace_, folder_;
};

// A resolver on 127.0.0.1:53 (of the test's own network namespace) that
// takes every question and answers none: a lookup that asks it waits out
// the resolver's timeout, as with a name server that has gone.
struct SilentNameServer {
  SilentNameServer() : socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening =
        socket && bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  platform::UniqueFd socket;
  bool listening = false;
};

}  // namespace bridgetest

#endif
