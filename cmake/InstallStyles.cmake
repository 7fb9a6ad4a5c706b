# Run by cmake --install: installs the style files the catalogue's list names
# (data/styles.txt), as built, and nothing else the build folder may hold
# (the tests write style files of their own there while they run).
file(STRINGS "${styles_list}" lines REGEX "^[^# \t]")
set(files)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t].*" "" name "${line}")
    string(REPLACE ".mid" ".wsty" name "${name}")
    if(EXISTS "${styles_built}/${name}")
        list(APPEND files "${styles_built}/${name}")
    endif()
endforeach()
list(REMOVE_DUPLICATES files)
if(NOT files)
    message(FATAL_ERROR "No style files in ${styles_built}: build the program first")
endif()
file(INSTALL ${files} DESTINATION "${CMAKE_INSTALL_PREFIX}/${styles_dest}")
