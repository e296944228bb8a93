# HALVO_PACKAGE_ARCHITECTURE: dpkg's name for the architecture this build targets ("amd64"), so
# the package and the updater name the same thing.
if(NOT DEFINED HALVO_PACKAGE_ARCHITECTURE)
    find_program(HALVO_DPKG dpkg)
    if(HALVO_DPKG)
        execute_process(COMMAND ${HALVO_DPKG} --print-architecture
                        OUTPUT_VARIABLE HALVO_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(NOT HALVO_PACKAGE_ARCHITECTURE)
        set(HALVO_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    endif()
    set(HALVO_PACKAGE_ARCHITECTURE ${HALVO_PACKAGE_ARCHITECTURE} CACHE STRING "dpkg architecture of this build")
endif()
