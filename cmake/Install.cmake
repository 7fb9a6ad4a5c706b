# cmake --install: the program finds its data next to its executable, so the
# executable, the style files, the drum sound font with its licence notice
# and the quick reference go into one folder (lib/bellwick), and bin/ holds a
# link to the executable. Around them, what a desktop reads: the desktop
# entry, the AppStream metainfo, the icon in the hicolor theme and the manual
# page.
include(GNUInstallDirs)

set(appdir ${BELLWICK_INSTALL_APPDIR})
install(TARGETS bellwick RUNTIME DESTINATION ${appdir})
install(CODE "
    set(styles_list \"${CMAKE_SOURCE_DIR}/data/styles.txt\")
    set(styles_built \"${BELLWICK_RUNTIME_DIR}/styles\")
    set(styles_dest \"${appdir}/styles\")
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallStyles.cmake)
install(FILES ${BELLWICK_RUNTIME_DIR}/quickreference.txt ${CMAKE_SOURCE_DIR}/NOTICE DESTINATION ${appdir})
if(TARGET soundfont)
    install(FILES ${BELLWICK_RUNTIME_DIR}/sbankdrum.dat DESTINATION ${appdir})
endif()

# bin/bellwick -> ../lib/bellwick/bellwick: the program resolves the link to
# find its folder. A relative link keeps the tree movable (DESTDIR, packages).
install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(bindir \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_BINDIR}\")
    file(RELATIVE_PATH target \"\${prefix}/${CMAKE_INSTALL_BINDIR}\" \"\${prefix}/${appdir}/bellwick\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(REMOVE \"\${bindir}/bellwick\")
    file(CREATE_LINK \"\${target}\" \"\${bindir}/bellwick\" SYMBOLIC)
    message(STATUS \"Installing: \${bindir}/bellwick -> \${target}\")
")

install(FILES ${BELLWICK_DESKTOP_DIR}/${BELLWICK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BELLWICK_DESKTOP_DIR}/${BELLWICK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${BELLWICK_DESKTOP_DIR}/bellwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/bellwick.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${BELLWICK_APP_ID}.svg)
foreach(size ${BELLWICK_ICON_SIZES})
    install(FILES ${BELLWICK_DESKTOP_DIR}/icons/${size}x${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${BELLWICK_APP_ID}.png)
endforeach()
