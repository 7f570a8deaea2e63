# Shared helpers for the component CMakeLists files.

# Label of the tests that run only on the build machine's own architecture:
# they start the FPGA simulator or module programs as processes of their own,
# or run themselves again under the simulator's preload library, and an
# emulated program (qemu-user, cross builds) cannot start another program of
# its architecture. A cross build does not build their programs (see
# zoq_native_only_program); scripts/test.sh leaves this label out of its
# emulated run.
set(ZOQ_NATIVE_ONLY native-only)

# Every test has a time limit of its own, so that a hang ends the test, not
# the run (CTest's default is 1500 s). ZOQ_TEST_TIMEOUT is the limit of one
# test case where its registration names none; an emulated build (qemu-user)
# runs several times slower, and every limit is scaled by ZOQ_TIMEOUT_SCALE.
set(ZOQ_TEST_TIMEOUT 120)
if(CMAKE_CROSSCOMPILING)
	set(ZOQ_TIMEOUT_SCALE 5)
else()
	set(ZOQ_TIMEOUT_SCALE 1)
endif()

# zoq_test_timeout(OUT SECONDS)
# Sets OUT to the limit of a test that takes at most SECONDS natively.
function(zoq_test_timeout out seconds)
	math(EXPR scaled "${seconds} * ${ZOQ_TIMEOUT_SCALE}")
	set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# zoq_test_code_unoptimized()
# In a ZOQ_TEST_CODE_O0 build, compiles the targets of the calling directory
# (test programs whose code only drives the code under test and judges no
# time) at -O0, after the build's own -O. The libraries they test are built
# elsewhere with the build's flags.
macro(zoq_test_code_unoptimized)
	if(ZOQ_TEST_CODE_O0)
		add_compile_options(-O0)
	endif()
endmacro()

# zoq_native_only_program(OUT TARGET LABELS...)
# TARGET is a program whose tests run only natively. Natively OUT is true:
# the caller registers its tests with LABELS and ZOQ_NATIVE_ONLY. In a cross
# build, whose emulated run would leave them out, it is not built (a fifth
# of that build's compile time): it stands in the listing as one disabled
# test with those labels, and OUT is false.
function(zoq_native_only_program out target)
	if(NOT CMAKE_CROSSCOMPILING)
		set(${out} TRUE PARENT_SCOPE)
		return()
	endif()
	set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
	add_test(NAME ${target} COMMAND ${target})
	set_tests_properties(${target} PROPERTIES LABELS "${ARGN};${ZOQ_NATIVE_ONLY}" DISABLED TRUE TIMEOUT 600)
	set(${out} FALSE PARENT_SCOPE)
endfunction()

# zoq_gtest(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT s] [NATIVE_ONLY])
# Builds a GoogleTest program and registers its cases with CTest, each with
# the time limit TIMEOUT (default ZOQ_TEST_TIMEOUT). A NATIVE_ONLY program is
# labelled so, and is not built by a cross build (zoq_native_only_program).
function(zoq_gtest name)
	cmake_parse_arguments(T "NATIVE_ONLY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
	if(ZOQ_FUZZ)
		return()
	endif()
	if(NOT T_TIMEOUT)
		set(T_TIMEOUT ${ZOQ_TEST_TIMEOUT})
	endif()
	zoq_test_timeout(timeout ${T_TIMEOUT})
	find_package(GTest REQUIRED)
	add_executable(${name} ${T_SOURCES})
	target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
	if(T_NATIVE_ONLY)
		zoq_native_only_program(here ${name} ${T_LABELS})
		if(NOT here)
			return()
		endif()
		list(APPEND T_LABELS ${ZOQ_NATIVE_ONLY})
	endif()
	include(GoogleTest)
	gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
	zoq_discovered_labels(${name} ${T_LABELS})
endfunction()

# zoq_discovered_labels(TARGET LABELS...)
# Labels every case that gtest_discover_tests registers for TARGET. Its own
# PROPERTIES keep only the first element of a list, so the labels are set by
# a script that CTest reads after the discovered cases.
function(zoq_discovered_labels target)
	if(NOT ARGN)
		return()
	endif()
	set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
	file(WRITE ${script}
		"if(${target}_TESTS)\n"
		"\tset_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n"
		"endif()\n")
	set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# zoq_target_command(OUT TARGET)
# Sets OUT to a path that a test program may execute to start the program
# TARGET: the program itself, or in a cross build a script that starts it
# under the emulator (an emulated program cannot start an ARM program).
function(zoq_target_command out target)
	if(NOT ZOQ_TARGET_EMULATOR)
		set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
		return()
	endif()
	list(JOIN ZOQ_TARGET_EMULATOR " " emulator)
	set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.run)
	file(GENERATE OUTPUT ${script}
		CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${target}> \"$@\"\n"
		FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
			GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	set(${out} ${script} PARENT_SCOPE)
endfunction()

# zoq_fuzz(NAME SOURCES... LIBS ... SECONDS n [DICT file] [SEEDS dir...]
#          [WRITES_SEEDS] [MAX_LEN n])
# Builds a libFuzzer target (clang only, ZOQ_FUZZ builds) and runs it for a
# bounded time as a test, with the tokens of DICT and the inputs of SEEDS
# (directories kept in the source tree) when given; new inputs go to a
# directory of the build, never to SEEDS. WRITES_SEEDS: the target also makes
# seeds of its own with the code it tests (a format with no text form, kept
# valid as the code changes): the build runs it once after linking with
# ZOQ_FUZZ_WRITE_SEEDS naming a directory of the build (tests/support/
# fuzz_seeds.h). MAX_LEN bounds the inputs tried (default 4096 bytes).
# INPUT_SECONDS fails the run when one input takes longer (libFuzzer's
# -timeout; its default is 1200 s).
# Length control is loosened (-len_control=10; libFuzzer's default 100 grows
# inputs from a few bytes so slowly that a 20-30 s run never leaves them):
# mutations start at the size of the largest seed and grow soon after.
function(zoq_fuzz name)
	cmake_parse_arguments(F "WRITES_SEEDS" "SECONDS;DICT;MAX_LEN;INPUT_SECONDS" "SOURCES;LIBS;SEEDS" ${ARGN})
	if(NOT ZOQ_FUZZ)
		return()
	endif()
	if(NOT F_SECONDS)
		set(F_SECONDS 20)
	endif()
	if(NOT F_MAX_LEN)
		set(F_MAX_LEN 4096)
	endif()
	add_executable(${name} ${F_SOURCES})
	# fuzz_targets builds every fuzz target and only what they link
	if(NOT TARGET fuzz_targets)
		add_custom_target(fuzz_targets)
	endif()
	add_dependencies(fuzz_targets ${name})
	target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
	target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
	target_link_libraries(${name} PRIVATE ${F_LIBS})
	target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
	set(dict)
	if(F_DICT)
		set(dict -dict=${F_DICT})
	endif()
	set(input_limit)
	if(F_INPUT_SECONDS)
		set(input_limit -timeout=${F_INPUT_SECONDS})
	endif()
	set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
	file(MAKE_DIRECTORY ${corpus})
	list(APPEND corpus ${F_SEEDS})
	if(F_WRITES_SEEDS)
		set(written ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds)
		add_custom_command(TARGET ${name} POST_BUILD
			COMMAND ${CMAKE_COMMAND} -E rm -rf ${written}
			COMMAND ${CMAKE_COMMAND} -E make_directory ${written}
			COMMAND ${CMAKE_COMMAND} -E env ZOQ_FUZZ_WRITE_SEEDS=${written}
				ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${name}>
			COMMENT "Writing the seeds of ${name}")
		list(APPEND corpus ${written})
	endif()
	add_test(NAME ${name} COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048
		-max_len=${F_MAX_LEN} -len_control=10 ${input_limit} ${dict} ${corpus})
	# the run itself is bounded; the margin covers loading the corpus and the
	# last input
	math(EXPR limit "${F_SECONDS} + 120")
	set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()

# zoq_unity_cxx_only(DIR)
# Keeps the C sources of every target under DIR out of the unity batches:
# the C modules give their file-local helpers the same short names, and a C
# file compiles fast on its own. C++ sources stay batched.
function(zoq_unity_cxx_only dir)
	get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
	foreach(t IN LISTS targets)
		get_target_property(type ${t} TYPE)
		if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
			continue()
		endif()
		get_target_property(srcs ${t} SOURCES)
		get_target_property(srcdir ${t} SOURCE_DIR)
		set(c_srcs)
		foreach(s IN LISTS srcs)
			if(s MATCHES "\\.c$" AND NOT s MATCHES "^\\$<")
				cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${srcdir} OUTPUT_VARIABLE abs)
				list(APPEND c_srcs ${abs})
			endif()
		endforeach()
		if(c_srcs)
			set_source_files_properties(${c_srcs} TARGET_DIRECTORY ${t}
				PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
		endif()
	endforeach()
	get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
	foreach(d IN LISTS subdirs)
		zoq_unity_cxx_only(${d})
	endforeach()
endfunction()
