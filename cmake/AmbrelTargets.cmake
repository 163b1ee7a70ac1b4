include(${CMAKE_CURRENT_LIST_DIR}/AmbrelPrecompiledHeaders.cmake)

# Test programs run for seconds but took half the build: they are compiled with less
# optimisation and, under g++, line tables only. The libraries they exercise keep the build
# type's options, so what is tested is what ships.
# At -O1 g++ 12 takes the frame of an Asio coroutine for one freed by the wrong delete (GCC
# bug 109224), a false warning.
set(AMBREL_TEST_COMPILE_OPTIONS
    $<$<CONFIG:RelWithDebInfo,Release>:-O1>
    $<$<AND:$<CONFIG:RelWithDebInfo>,$<CXX_COMPILER_ID:GNU>>:-g1>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# One library per source folder. Sources are globbed so that adding a unit needs no edit here.
function(ambrel_library name folder)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(NOT sources)
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    ambrel_precompiled_headers(${name} LIBRARY)
endfunction()

# One test program per test folder, linked with the libraries it exercises.
function(ambrel_tests name folder)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    foreach(dep IN LISTS ARG_DEPS)
        if(NOT TARGET ${dep})
            return()
        endif()
    endforeach()
    if(NOT TARGET AmbrelTestSupport)
        # Built once for all test programs. Only this unit is told where the fixtures are, so
        # the others compile the same in every clone and the compiler cache can share them.
        add_library(AmbrelTestSupport STATIC ${PROJECT_SOURCE_DIR}/tests/TestSupport.cpp)
        target_compile_options(AmbrelTestSupport PRIVATE ${AMBREL_TEST_COMPILE_OPTIONS})
        target_compile_definitions(AmbrelTestSupport PRIVATE
            AMBREL_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    endif()
    add_executable(${name} ${sources})
    target_compile_options(${name} PRIVATE ${AMBREL_TEST_COMPILE_OPTIONS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} AmbrelTestSupport
        GTest::gtest GTest::gmock GTest::gtest_main)
    if(AMBREL_FUZZING)
        # The fuzz tree builds a few test programs again under AddressSanitizer.
        target_compile_options(${name} PRIVATE -fsanitize=address)
        target_link_options(${name} PRIVATE -fsanitize=address)
    else()
        ambrel_precompiled_headers(${name} TESTS)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# A libFuzzer target; without AMBREL_FUZZING it links a small driver that replays files,
# so the target still builds and its corpus can be run by hand.
function(ambrel_fuzz_target name source)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    foreach(dep IN LISTS ARG_DEPS)
        if(NOT TARGET ${dep})
            return()
        endif()
    endforeach()
    add_executable(${name} ${source})
    if(AMBREL_FUZZING)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    else()
        if(NOT TARGET AmbrelFuzzDriver)
            # Built once for all fuzz targets.
            add_library(AmbrelFuzzDriver STATIC ${PROJECT_SOURCE_DIR}/fuzz/FuzzDriver.cpp)
        endif()
        target_link_libraries(${name} PRIVATE AmbrelFuzzDriver)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    ambrel_precompiled_headers(${name} FUZZ)
    set_property(GLOBAL APPEND PROPERTY AMBREL_FUZZ_TARGETS ${name})
endfunction()
