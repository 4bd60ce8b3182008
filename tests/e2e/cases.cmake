# The end-to-end cases of the command front end:
#   e2e_case(<name> ARGS <arguments...> STATUS <exit status>
#            STDOUT <text> | STDOUT_FILE <file below tests/data>
#            STDERR <text> | STDERR_FILE <file below tests/data>)
# A stream without an expectation must stay empty.

# Top-level usage on standard error, whatever follows the help word.
e2e_case(usage_without_arguments STATUS 0 STDERR_FILE help/usage.txt)
e2e_case(usage_for_help_word ARGS help --bogus STATUS 0 STDERR_FILE help/usage.txt)
e2e_case(usage_for_long_help ARGS --help STATUS 0 STDERR_FILE help/usage.txt)
e2e_case(usage_for_short_help ARGS -h seed STATUS 0 STDERR_FILE help/usage.txt)

# Version texts name the command; --version first goes to the combined mode.
e2e_case(version_of_combined_mode ARGS --version STATUS 0
  STDERR "corvane, version v@VERSION@ (change: 33957)\n  compiler:         @TOOLCHAIN@\n")
e2e_case(version_short_form ARGS -V STATUS 0
  STDERR "corvane, version v@VERSION@ (change: 33957)\n  compiler:         @TOOLCHAIN@\n")
e2e_case(version_of_seed ARGS seed --version STATUS 0
  STDERR "corvane seed, version v@VERSION@ (change: 33957)\n  compiler:         @TOOLCHAIN@\n")
e2e_case(version_before_a_bad_flag ARGS paths -V --bogus STATUS 0
  STDERR "corvane paths, version v@VERSION@ (change: 33957)\n  compiler:         @TOOLCHAIN@\n")

# Each command's own help.
e2e_case(help_of_paths ARGS paths --help STATUS 0 STDERR_FILE help/paths.txt)
e2e_case(help_of_discover ARGS discover -h STATUS 0 STDERR_FILE help/discover.txt)
e2e_case(help_of_seed ARGS seed --input=x --help STATUS 0 STDERR_FILE help/seed.txt)
e2e_case(help_of_combined_mode ARGS --debug -h STATUS 0 STDERR_FILE help/corvane.txt)

# Failures: the text once on standard error, status 1, nothing on standard output.
e2e_case(stray_word_goes_to_combined_mode ARGS foo STATUS 1 STDERR "unexpected foo\n")
e2e_case(command_words_match_exactly ARGS Paths --output x STATUS 1 STDERR "unexpected Paths\n")
e2e_case(unknown_flag ARGS paths --bogus=1 STATUS 1 STDERR "unknown long flag '--bogus'\n")
e2e_case(missing_required_flags ARGS discover --workers 3 STATUS 1
  STDERR "required flag(s) '--paths', '--output' not provided\n")
e2e_case(missing_value ARGS seed --input x --max-batches -1 STATUS 1
  STDERR "expected argument for flag '--max-batches'\n")
e2e_case(bad_duration ARGS seed --input x --poll-interval 2x STATUS 1
  STDERR "time: unknown unit \"x\" in duration \"2x\"\n")
e2e_case(seed_range_check ARGS seed --input x --batch-size 0 STATUS 1
  STDERR "batch size, maximum queue, and polling interval must be positive; maximum batches cannot be negative\n")
e2e_case(paths_range_check ARGS paths -o out.txt --path-workers 0 STATUS 1
  STDERR "path timeout, maximum stream files, stream size samples, and path workers must be positive\n")
e2e_case(combined_mode_needs_input ARGS --debug STATUS 1
  STDERR "--input is required unless --generate-depot-paths is used\n")
e2e_case(combined_mode_refuses_paths_with_follow ARGS --generate-depot-paths p.txt --follow
  STATUS 1 STDERR "--generate-depot-paths cannot be combined with discovery or seeding options\n")
e2e_case(arguments_from_a_file ARGS seed @@DATA@/e2e/seed-args.txt STATUS 1
  STDERR "flag 'input' cannot be repeated\n")
# A bad first line ends a dry run before it logs or writes a checkpoint; the
# lock file of the checkpoint, taken first, is all it leaves.
e2e_case(seed_stops_at_a_bad_line
  ARGS seed --input @DATA@/e2e/bad-revs.txt --dry-run --checkpoint seed.json STATUS 1
  STDERR "input line 2 is not a depot revision: \"depot/a.c#1\"\n"
  ENTRIES seed.json.lock)

# Path generation with the test child playing the client. The result line
# names the output as typed; nothing but the published file is left behind.
# Only the hanging command meets the path timeout: every other child must start
# and answer within it, also on a loaded machine or under an emulator.
e2e_case(paths_writes_the_depot_path_list
  ENV CORVANE_TESTCHILD_SCRIPT=@DATA@/e2e/paths-server.txt
  ARGS paths --dvbin @TESTCHILD@ -p host:1 -u alice -o lists/paths.txt --path-timeout 3s
    --max-stream-files 100 --path-workers 2
  STATUS 0 STDOUT "Wrote 6 depot paths to lists/paths.txt\n"
  FILES lists/paths.txt
    "//big/*\n//big/a/...\n//big/b/...\n//s/x/... //s/y/...\n//s/z/...\n//small/...\n"
  ENTRIES lists lists/paths.txt)
e2e_case(combined_mode_generates_depot_paths
  ENV CORVANE_TESTCHILD_SCRIPT=@DATA@/e2e/paths-server.txt
  ARGS --generate-depot-paths paths.txt --input ignored.txt --dvbin @TESTCHILD@ -p host:1
    -u alice --path-timeout 3s --max-stream-files 1000
  STATUS 0 STDOUT "Wrote 5 depot paths to paths.txt\n"
  FILES paths.txt "//big/*\n//big/a/...\n//big/b/...\n//s/x/... //s/y/... //s/z/...\n//small/...\n"
  ENTRIES paths.txt)
# The output's directory is made before the first client command, to check
# that the list can be written there; a failed run leaves it, empty.
e2e_case(paths_failure_ends_the_run_and_writes_nothing
  ENV CORVANE_TESTCHILD_SCRIPT=@DATA@/e2e/paths-failing.txt
  ARGS paths --dvbin @TESTCHILD@ -o lists/paths.txt
  STATUS 1
  STDERR "generate depot paths: dv sizes -sh //bad/...: exit status 1: //bad/... - protected namespace\n"
  ENTRIES lists)
e2e_case(paths_refuses_an_existing_output ARGS paths -o . STATUS 1
  STDERR "generate depot paths: depot path output \".\" already exists\n")
e2e_case(paths_timeout_must_be_positive ARGS paths -o p.txt --path-timeout 0s STATUS 1
  STDERR "path timeout, maximum stream files, stream size samples, and path workers must be positive\n")

# The hidden flags write to standard output, not to the help's standard error,
# and end with status 0 before any check of the command's own.
e2e_case(completion_candidates_on_standard_output ARGS --completion-bash se
  STATUS 0 STDOUT "seed\n")
e2e_case(completion_candidates_of_a_command ARGS seed --completion-bash --input x --dry
  STATUS 0 STDOUT "--dry-run\n")
e2e_case(completion_of_a_file_name ARGS discover --completion-bash --output=re
  STATUS 0 STDOUT ":files\n")
