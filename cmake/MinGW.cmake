# Settings for the MinGW-w64 build, added to project_settings.
#
# std::binary_semaphore, which std::stop_callback waits on when a callback
# being removed still runs on another thread, is built on libstdc++'s
# atomic-wait fallback where there is no futex. In GCC 12 that fallback can
# miss a wake-up (the notifier does not take the waiter's mutex), which hangs
# a thread ending a cancellation handle for good. POSIX semaphores (from
# winpthreads) replace it; the switch changes the layout of the semaphore
# types, so every translation unit of ours gets it, and no library we link
# exposes them.
#
# GCC 12's libstdc++ defines std::type_info::operator== inline from C++23 on,
# while its static library still carries the older out-of-line definition (in
# tinfo.o, which every program with RTTI pulls in). A translation unit that
# calls the operator without inlining it (std::make_shared does, so any -O0
# build) emits its own copy, and the static link fails on the duplicate. Both
# copies compare the same way, so on a toolchain that shows the fault the
# linker keeps the first definition it meets; a fixed toolchain passes the
# first check and links as usual. Genuine duplicates of our own still fail the
# native build, whose linker is not told this.
include(CheckCXXSourceCompiles)

function(corvane_mingw_settings target)
  target_compile_definitions(${target} INTERFACE _GLIBCXX_USE_POSIX_SEMAPHORE=1)

  set(probe [=[
#include <memory>
int main() { return std::make_shared<int>(1).use_count() == 1 ? 0 : 1; }
]=])
  set(CMAKE_REQUIRED_FLAGS "-O0")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${probe}" CORVANE_MINGW_STATIC_CXX23_LINKS)
  if(CORVANE_MINGW_STATIC_CXX23_LINKS)
    return()
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static -Wl,--allow-multiple-definition)
  check_cxx_source_compiles("${probe}" CORVANE_MINGW_TYPEINFO_DUPLICATE)
  if(NOT CORVANE_MINGW_TYPEINFO_DUPLICATE)
    message(FATAL_ERROR "a static C++23 program does not link with ${CMAKE_CXX_COMPILER}")
  endif()
  message(STATUS "MinGW: duplicate std::type_info::operator== in libstdc++; linking with --allow-multiple-definition")
  target_link_options(${target} INTERFACE -Wl,--allow-multiple-definition)
endfunction()
