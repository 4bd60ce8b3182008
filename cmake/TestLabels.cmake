# corvane_label_discovered_tests(TARGET LABELS label... [EXCEPT regex])
#
# Gives the tests that gtest_discover_tests found in TARGET these labels, all
# of them but those whose names match EXCEPT. The discovery runs at build
# time, so the labels are set when CTest reads the list the discovery wrote
# (the variable TARGET_TESTS): a suite added or renamed later is labelled as
# well. Call it after the target's gtest_discover_tests, with the complete
# set of labels each test is to have.
function(corvane_label_discovered_tests target)
  cmake_parse_arguments(arg "" "EXCEPT" "LABELS" ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  set(body "foreach(test IN LISTS ${target}_TESTS)\n")
  if(arg_EXCEPT)
    string(APPEND body "  if(test MATCHES [==[${arg_EXCEPT}]==])\n    continue()\n  endif()\n")
  endif()
  string(APPEND body "  set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${arg_LABELS}]==])\n")
  string(APPEND body "endforeach()\n")
  file(WRITE "${script}" "${body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
