# Where an installation puts the programs and what they carry, and the rules that put them
# there (`cmake --install`, the Debian package of scripts/package.sh). The programs look for
# their files beside themselves first, as the build tree has them, then in these folders.
include(GNUInstallDirs)

set(AMBREL_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/ambrel)
set(AMBREL_INSTALL_SHAREDDIR ${CMAKE_INSTALL_DATADIR}/ambrel)
# Relative to the programs' folder, so that an installation under any prefix finds itself.
file(RELATIVE_PATH AMBREL_HELPERS_FROM_PROGRAMS ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${AMBREL_INSTALL_HELPERDIR})
file(RELATIVE_PATH AMBREL_SHARED_FROM_PROGRAMS ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${AMBREL_INSTALL_SHAREDDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallLayout.hpp.in ${PROJECT_BINARY_DIR}/generated/InstallLayout.hpp @ONLY)

if(AMBREL_FUZZING)
    return()
endif()

# The build tree's resource folder reaches the local service of the source tree.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/src/resources)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tools/local-service ${PROJECT_BINARY_DIR}/src/resources/local-service
    SYMBOLIC)

install(TARGETS ambrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ambrel-display RUNTIME DESTINATION ${AMBREL_INSTALL_HELPERDIR})
# The guest program and the execution component go into virtual machines and workspaces.
install(TARGETS ambrel-guest RUNTIME DESTINATION ${AMBREL_INSTALL_HELPERDIR}/resources/ambrel-guest)
install(FILES ${PROJECT_SOURCE_DIR}/src/Ambrel/Execution/guest_worker.py
    DESTINATION ${AMBREL_INSTALL_HELPERDIR}/resources)

# The local service with the Node packages its lock file pins (scripts/install-deps.sh
# installs them); its tests stay behind.
set(AMBREL_LOCAL_SERVICE ${PROJECT_SOURCE_DIR}/tools/local-service)
install(DIRECTORY ${AMBREL_LOCAL_SERVICE}/ DESTINATION ${AMBREL_INSTALL_SHAREDDIR}/local-service
    PATTERN test EXCLUDE
    PATTERN package-lock.json EXCLUDE
    PATTERN .package-lock.json EXCLUDE
    PATTERN server.js EXCLUDE)
# Its entry is a script of its own, started by node.
install(PROGRAMS ${AMBREL_LOCAL_SERVICE}/server.js DESTINATION ${AMBREL_INSTALL_SHAREDDIR}/local-service)
install(CODE "
    if(NOT EXISTS \"${AMBREL_LOCAL_SERVICE}/node_modules/ws/package.json\")
        message(FATAL_ERROR \"The local service's Node packages are missing: run scripts/install-deps.sh first.\")
    endif()")

# The menu entry, the handler of \"ambrel:\" addresses, and the software centres' record.
set(AMBREL_APP_ID com.velmora.ambrel)
install(FILES ${PROJECT_SOURCE_DIR}/data/ambrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/data/${AMBREL_APP_ID}.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/data/${AMBREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/${AMBREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed as Debian keeps them.
configure_file(${PROJECT_SOURCE_DIR}/data/ambrel.1 ${PROJECT_BINARY_DIR}/data/ambrel.1 @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/data/ambrel.1.gz
    COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/data/ambrel.1
    DEPENDS ${PROJECT_BINARY_DIR}/data/ambrel.1 VERBATIM)
add_custom_target(ambrel-manual ALL DEPENDS ${PROJECT_BINARY_DIR}/data/ambrel.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/data/ambrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon in the hicolor theme: the role's mark, drawn at the usual sizes.
if(AMBREL_MAC_ROLE STREQUAL "proxy")
    set(AMBREL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/src/Ambrel/UI/Resources/brand/brand-proxy.svg)
else()
    set(AMBREL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/src/Ambrel/UI/Resources/brand/brand-client.svg)
endif()
set(AMBREL_ICON_THEME ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${AMBREL_ICON_SOURCE} DESTINATION ${AMBREL_ICON_THEME}/scalable/apps RENAME ambrel.svg)
find_program(AMBREL_RSVG_CONVERT rsvg-convert)
if(AMBREL_RSVG_CONVERT)
    set(icons)
    foreach(size 16 22 24 32 48 64 128 256 512)
        set(icon ${PROJECT_BINARY_DIR}/data/icons/${size}x${size}/ambrel.png)
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/data/icons/${size}x${size}
            COMMAND ${AMBREL_RSVG_CONVERT} -w ${size} -h ${size} -o ${icon} ${AMBREL_ICON_SOURCE}
            DEPENDS ${AMBREL_ICON_SOURCE} VERBATIM)
        install(FILES ${icon} DESTINATION ${AMBREL_ICON_THEME}/${size}x${size}/apps)
        list(APPEND icons ${icon})
    endforeach()
    add_custom_target(ambrel-icons ALL DEPENDS ${icons})
else()
    message(STATUS "rsvg-convert not found: only the scalable icon is installed (apt install librsvg2-bin)")
endif()
