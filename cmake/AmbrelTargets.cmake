include(${CMAKE_CURRENT_LIST_DIR}/AmbrelPrecompiledHeaders.cmake)

# Test programs run for seconds but took half the build: they are compiled unoptimised (40%
# faster than -O1) and, under g++, with line tables only. The libraries they exercise keep
# the build type's options, so what is tested is what ships.
set(AMBREL_TEST_COMPILE_OPTIONS
    $<$<CONFIG:RelWithDebInfo,Release>:-O0>
    $<$<AND:$<CONFIG:RelWithDebInfo>,$<CXX_COMPILER_ID:GNU>>:-g1>)

# A first build spends most of its time parsing the same headers and generating the same
# template code in unit after unit. With AMBREL_UNITY_BUILD each target compiles its units in
# batches, each batch one generated unit that includes several of them: a fresh build takes
# less than half the time, an edit recompiles its whole batch. The batches include their units
# by paths relative to themselves, so that clones in other folders share them through the
# compiler cache. A unit with compile definitions of its own stays alone, as does one marked
# AMBREL_UNBATCHED.
option(AMBREL_UNITY_BUILD "Compile the units of each target in batches" OFF)
set(AMBREL_UNITY_BATCH_SIZE 16 CACHE STRING "Units in one batch of a unity build")
# Test units are compiled unoptimised, so their time goes mostly to the headers they share:
# larger batches parse those headers fewer times.
set(AMBREL_UNITY_TEST_BATCH_SIZE 32 CACHE STRING "Units in one batch of a unity build of tests")
if(AMBREL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ takes a unit included by a batch for a header, where a type from an anonymous
    # namespace inside another type would be a fault; in a unit it is not.
    add_compile_options(-Wno-subobject-linkage)
endif()

# Replaces the list in `sourcesVar` by the batches of target `name`, `size` units each.
function(ambrel_batch_units name sourcesVar size)
    if(NOT AMBREL_UNITY_BUILD)
        return()
    endif()
    set(batched)
    set(alone)
    foreach(source IN LISTS ${sourcesVar})
        get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
        get_source_file_property(unbatched ${source} AMBREL_UNBATCHED)
        if(definitions OR unbatched)
            list(APPEND alone ${source})
        else()
            list(APPEND batched ${source})
        endif()
    endforeach()
    list(SORT batched)
    list(LENGTH batched total)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/batches)
    set(batches)
    set(content "")
    set(count 0)
    foreach(source IN LISTS batched)
        file(RELATIVE_PATH relative ${folder} ${source})
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR filled "${count} % ${size}")
        if(filled EQUAL 0 OR count EQUAL total)
            list(LENGTH batches index)
            set(batch ${folder}/${name}-${index}.cpp)
            # Written only when it changes, so an unchanged batch is not rebuilt.
            file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
            list(APPEND batches ${batch})
            set(content "")
        endif()
    endforeach()
    set(${sourcesVar} ${alone} ${batches} PARENT_SCOPE)
endfunction()

# One library per source folder; a subfolder is a library of its own, unless AREAS makes each
# subfolder an area of this one library (the windows). Sources are globbed so that adding a
# unit needs no edit here. With QT, the headers are listed too, so that AUTOMOC finds the
# Q_OBJECT classes in them (batches hide the units' own names from it).
function(ambrel_library name folder)
    cmake_parse_arguments(ARG "AREAS;QT" "" "DEPS" ${ARGN})
    set(pattern *.cpp)
    if(ARG_AREAS)
        set(pattern */*.cpp)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/${pattern})
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(NOT sources)
        return()
    endif()
    ambrel_batch_units(${name} sources ${AMBREL_UNITY_BATCH_SIZE})
    if(ARG_QT)
        string(REPLACE ".cpp" ".hpp" headerPattern ${pattern})
        file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/${headerPattern})
        list(APPEND sources ${headers})
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        ambrel_precompiled_headers(${name} UI)
    else()
        ambrel_precompiled_headers(${name} LIBRARY)
    endif()
endfunction()

# One test program per test folder (its subfolders have their own), linked with the libraries
# it exercises.
function(ambrel_tests name folder)
    cmake_parse_arguments(ARG "SERIAL;WIDGETS" "LABEL" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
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
            AMBREL_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
            AMBREL_LOCAL_SERVICE_DIR="${PROJECT_SOURCE_DIR}/tools/local-service")
    endif()
    ambrel_batch_units(${name} sources ${AMBREL_UNITY_TEST_BATCH_SIZE})
    add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/TemporaryDataHome.cpp)
    target_compile_options(${name} PRIVATE ${AMBREL_TEST_COMPILE_OPTIONS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} AmbrelTestSupport GTest::gtest GTest::gmock)
    if(ARG_WIDGETS)
        # Widget tests bring their own main, which makes the application first.
        target_link_libraries(${name} PRIVATE Qt6::Test)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/${folder}/WidgetTestSupport.hpp)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(AMBREL_FUZZING)
        # The fuzz tree builds a few test programs again under AddressSanitizer.
        target_compile_options(${name} PRIVATE -fsanitize=address)
        target_link_options(${name} PRIVATE -fsanitize=address)
    elseif(ARG_WIDGETS)
        ambrel_precompiled_headers(${name} UITESTS)
    else()
        ambrel_precompiled_headers(${name} TESTS)
    endif()
    set(properties TIMEOUT 300)
    if(ARG_LABEL)
        list(APPEND properties LABELS ${ARG_LABEL})
    endif()
    if(ARG_WIDGETS)
        # The images they keep for people to look at.
        list(APPEND properties ENVIRONMENT AMBREL_TEST_ARTIFACTS=${PROJECT_BINARY_DIR}/artifacts/${name})
    endif()
    if(ARG_SERIAL)
        # Its tests must not share the processors with others (SERIAL).
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# A program of widget tests: on Qt's offscreen platform, with the main of its folder.
function(ambrel_widget_tests name folder)
    ambrel_tests(${name} ${folder} WIDGETS LABEL ui-widgets ${ARGN})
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
