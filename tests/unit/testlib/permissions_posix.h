#pragma once
// Permission bits as an ordinary user meets them, also when the suite runs as
// root: while the object lives, the calling thread works without the
// capabilities that let it read, write and search any directory. Linux keeps
// capabilities per thread, so other threads keep theirs, and threads the code
// under test starts meanwhile inherit the reduced set. A process started
// meanwhile gets its capabilities back when it executes its program.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::testing {

class PermissionsApply {
 public:
  PermissionsApply() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    }
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~PermissionsApply() {
    if (active_) {
      ::syscall(SYS_capset, &header_, saved_);
    }
  }
  PermissionsApply(const PermissionsApply&) = delete;
  PermissionsApply& operator=(const PermissionsApply&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace corvane::testing
