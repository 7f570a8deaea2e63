# Shared helpers for the component CMakeLists files.

# zoq_gtest(NAME SOURCES... LIBS ... [LABELS ...])
# Builds a GoogleTest program and registers its cases with CTest.
function(zoq_gtest name)
	cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
	if(ZOQ_FUZZ)
		return()
	endif()
	find_package(GTest REQUIRED)
	add_executable(${name} ${T_SOURCES})
	target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
	include(GoogleTest)
	gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# zoq_fuzz(NAME SOURCES... LIBS ... SECONDS n)
# Builds a libFuzzer target (clang only, ZOQ_FUZZ builds) and runs it for a
# bounded time as a test.
function(zoq_fuzz name)
	cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
	if(NOT ZOQ_FUZZ)
		return()
	endif()
	if(NOT F_SECONDS)
		set(F_SECONDS 20)
	endif()
	add_executable(${name} ${F_SOURCES})
	target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
	target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
	target_link_libraries(${name} PRIVATE ${F_LIBS})
	add_test(NAME ${name} COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048)
	set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
