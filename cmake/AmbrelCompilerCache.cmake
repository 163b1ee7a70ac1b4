# ccache settings live here rather than in the machine's ccache configuration, so that every
# clone builds with the same ones. Paths under the source folder are rewritten relative to the
# build folder and the debug information names the source folder ".", so a clone in another
# folder hits the objects of an earlier build of the same commit. The sloppiness is what
# precompiled headers need: ccache cannot see the macros and time stamps behind them, and a
# precompiled header is built moments before its users, which ccache would refuse as too new.
# Depend mode takes a unit's headers from the compiler's own dependency file instead of
# running the preprocessor once more for every unit that misses the cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_DEPEND=true
        ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
