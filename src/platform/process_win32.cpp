// Win32 side of process.h: not built yet. Until it is, every start fails with
// a plain message (after the handle check every platform makes), so the rest
// of the program links and reports the gap instead of crashing. Its real form
// is CreateProcessW with an explicit handle list, pipes that are not
// inheritable, and TerminateProcess reported as signal 9.
#include "platform/process.h"

#include "util/format.h"

namespace corvane::platform {

struct Child::Impl {
  class NoPipe final : public ReadPipe {
   public:
    Result<std::size_t> read(char*, std::size_t) override { return 0; }
  };
  NoPipe output;
  NoPipe errors;
};

Result<Child> Child::start(const Cancel& cancel, const ProcessSpec& spec) {
  TRY(cancel.status());
  return fail(errorf(ErrorKind::Process,
                     "start %q: child processes are not supported on this platform yet",
                     spec.program));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

ReadPipe& Child::output() { return impl_->output; }
ReadPipe& Child::errors() { return impl_->errors; }
void Child::kill() {}
ExitInfo Child::wait() { return {}; }

}  // namespace corvane::platform
