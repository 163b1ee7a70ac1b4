# The heavy outside headers are parsed once per build tree rather than once per unit. Only
# outside headers belong here: a change to one of ours must rebuild only what includes it.
# Boost.Asio and Beast stay out of the libraries' header: few of their units use them, and
# measured, the other units lost more time loading them than those few saved. The tests'
# batches nearly all await coroutines, so theirs holds Asio's core.
#
# Each kind of consumer has one host target that builds the precompiled header; the others
# reuse it. That needs the consumers' compile options to be the host's (clang also refuses
# differing sanitizers) and their definitions to include the host's. So the host links only
# the outside targets whose headers it holds, and is created in the folder of its first
# consumer, where it gets the same folder options (the fuzz tree's sanitizer flags).
set(AMBREL_PCH_LIBRARY_HEADERS <nlohmann/json.hpp>)
set(AMBREL_PCH_LIBRARY_DEPS nlohmann_json::nlohmann_json)

set(AMBREL_PCH_TESTS_HEADERS ${AMBREL_PCH_LIBRARY_HEADERS} <gtest/gtest.h> <boost/asio/awaitable.hpp>
    <boost/asio/any_io_executor.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
    <boost/asio/strand.hpp> <boost/asio/steady_timer.hpp> <boost/asio/io_context.hpp>
    <boost/asio/thread_pool.hpp> <boost/asio/experimental/concurrent_channel.hpp>)
set(AMBREL_PCH_TESTS_DEPS ${AMBREL_PCH_LIBRARY_DEPS} GTest::gtest)

# The widgets' Qt headers, chosen by measuring: they halve the time of a batch of widget units.
set(AMBREL_PCH_UI_HEADERS ${AMBREL_PCH_LIBRARY_HEADERS} <QtWidgets/QtWidgets> <QtGui/QPainter>)
set(AMBREL_PCH_UI_DEPS ${AMBREL_PCH_LIBRARY_DEPS} Qt6::Widgets)

set(AMBREL_PCH_UITESTS_HEADERS ${AMBREL_PCH_UI_HEADERS} <gtest/gtest.h> <QtTest/QtTest>)
set(AMBREL_PCH_UITESTS_DEPS ${AMBREL_PCH_UI_DEPS} GTest::gtest Qt6::Test)

# The windows' benchmarks when they are compiled as the tests are. Qt's test library tells each
# of its users its own folders, so they cannot share the widget tests' header.
set(AMBREL_PCH_UIBENCH_HEADERS ${AMBREL_PCH_UITESTS_HEADERS})
set(AMBREL_PCH_UIBENCH_DEPS ${AMBREL_PCH_UITESTS_DEPS})

set(AMBREL_PCH_FUZZ_HEADERS ${AMBREL_PCH_LIBRARY_HEADERS})
set(AMBREL_PCH_FUZZ_DEPS ${AMBREL_PCH_LIBRARY_DEPS})

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ would silently parse the headers again; clang refuses a mismatch by itself.
    add_compile_options(-Werror=invalid-pch)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # A clang precompiled header names its inputs by absolute path and holds the time it was
    # built. So that ccache can hand one built in another clone to this one: no time, the
    # inputs embedded rather than read again from the other clone, and the paths given with
    # the driver's options, which ccache rewrites relative to the clone, rather than behind
    # -Xclang as CMake does. The extension keeps the driver from taking an old precompiled
    # header as input while it builds the new one (-include looks for <header>.pch).
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
    set(CMAKE_PCH_EXTENSION .clangpch)
    set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH
        -Xclang -emit-pch -Xclang -fmodules-embed-all-files -include <PCH_HEADER> -x c++-header)
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include-pch <PCH_FILE>)
endif()

# Gives target the precompiled header of its kind: LIBRARY, TESTS, UI, UITESTS, UIBENCH or
# FUZZ. The hosts of the Qt kinds link Qt, so that they are built position-independent as Qt
# asks of its users.
function(ambrel_precompiled_headers target kind)
    set(host AmbrelPrecompiled${kind})
    if(NOT TARGET ${host})
        add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp)
        target_link_libraries(${host} PRIVATE ${AMBREL_PCH_${kind}_DEPS})
        if(kind MATCHES "TESTS$|BENCH$")
            target_compile_options(${host} PRIVATE ${AMBREL_TEST_COMPILE_OPTIONS})
        endif()
        target_precompile_headers(${host} PRIVATE ${AMBREL_PCH_${kind}_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()
