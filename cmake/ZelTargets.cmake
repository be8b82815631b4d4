# Helpers shared by every folder.

# Warnings for our own code.
function(zel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# zel_add_test(NAME <name> LABEL <subsystem> SOURCES <files...> LIBS <libs...> [JUCE] [WINDOWS]
#              [SERIAL] [ENVIRONMENT <VAR=value...>])
# A GoogleTest executable registered with CTest; every test case carries the label so a
# subsystem's tests run alone with `ctest -L <label>`. JUCE tests get a main that sets up
# the message manager; WINDOWS (JUCE tests that put windows or dialogs on the desktop) one that
# skips them, with the reason, when there is no X display. SERIAL: tests that judge real-time audio
# end to end run alone, not beside the rest of the suite.
function(zel_add_test)
    cmake_parse_arguments(T "JUCE;WINDOWS;SERIAL" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    zel_warnings(${T_NAME})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
    if(T_WINDOWS)
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zel_test_main_windows GTest::gtest GTest::gmock)
    elseif(T_JUCE)
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zel_test_main_juce GTest::gtest GTest::gmock)
    else()
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(properties LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
    if(T_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(T_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${T_NAME} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()
