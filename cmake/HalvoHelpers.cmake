# add_unit_test(NAME <name> SOURCES <files…> [LIBS <targets…>] [LABELS <labels…>]
#               [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value…>])
# One executable per test; ctest runs it from the build tree with the sanitizer options set.
function(add_unit_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${HALVO_TEST_ENVIRONMENT};${T_ENVIRONMENT}")
endfunction()

# add_script_test(NAME <name> COMMAND <cmd…> [LABELS …] [TIMEOUT s] [ENVIRONMENT …])
# For tests driven by a script (namespaces, real servers, node clients).
function(add_script_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${HALVO_TEST_ENVIRONMENT};${T_ENVIRONMENT}")
endfunction()
