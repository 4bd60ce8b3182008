# Sanitizer switches, applied to an INTERFACE target that our targets link.
# Reports end the process (no recovery from undefined behaviour), so a test
# that triggers one fails; scripts/test.sh sets the runtime options.
function(corvane_apply_sanitizers target)
  set(flags "")
  if(ENABLE_SANITIZER_ADDRESS)
    list(APPEND flags -fsanitize=address)
  endif()
  if(ENABLE_SANITIZER_UNDEFINED)
    list(APPEND flags -fsanitize=undefined -fno-sanitize-recover=undefined)
  endif()
  if(ENABLE_SANITIZER_THREAD)
    if(ENABLE_SANITIZER_ADDRESS)
      message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
    endif()
    list(APPEND flags -fsanitize=thread)
  endif()
  if(flags)
    list(APPEND flags -fno-omit-frame-pointer)
    target_compile_options(${target} INTERFACE ${flags})
    target_link_options(${target} INTERFACE ${flags})
  endif()
endfunction()

# libFuzzer (clang only): the code under test is compiled with coverage
# instrumentation, and each fuzz program links the fuzzer's own main.
if(ENABLE_FUZZING AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ENABLE_FUZZING needs clang (for example CXX=clang++-16)")
endif()

function(corvane_fuzz_instrument target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
endfunction()

function(corvane_fuzz_program target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()
