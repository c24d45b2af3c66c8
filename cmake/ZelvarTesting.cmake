# How every test of the project is built and registered with ctest.
include(GoogleTest)

set(ZELVAR_TEST_ENVIRONMENT "TZ=UTC;LANG=C.UTF-8")
set(ZELVAR_NETNS_RUN "${PROJECT_SOURCE_DIR}/scripts/netns-run.sh")

# zelvar_add_test(NAME
#     [SOURCES s ...] [LIBS l ...] [COMMAND c ...] [ARGS a ...] [ADDRS ip ...] [DEPENDS t ...]
#     [GTEST] [QT] [NETNS] [SERIAL] [TIMEOUT n] [LABELS l ...])
# Builds NAME from SOURCES and registers it; with COMMAND (a script) nothing is built.
#   GTEST  GoogleTest program: each test case is a ctest test, except under NETNS, where the
#          program runs whole.
#   QT     QtTest or window program: moc, Qt6::Test, the offscreen platform.
#   NETNS  runs inside scripts/netns-run.sh (ADDRS: extra loopback addresses there); exit 77,
#          where no namespace can be made, shows as "skipped".
#   SERIAL never at the same time as another test.
#   TIMEOUT seconds; without it a GoogleTest case gets 120 and a whole program 300, so that a
#          hang fails within minutes rather than at ctest's default of 25.
# The label is the folder below tests/ (core, e2e, faults, ui, install) plus LABELS.
function(zelvar_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "GTEST;QT;NETNS;SERIAL" "TIMEOUT"
                          "SOURCES;LIBS;COMMAND;ARGS;ADDRS;DEPENDS;LABELS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "zelvar_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()

    file(RELATIVE_PATH area "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*" "" area "${area}")
    set(labels ${area} ${ARG_LABELS})
    if(ARG_NETNS)
        list(APPEND labels netns)
    endif()

    set(environment ${ZELVAR_TEST_ENVIRONMENT})
    if(ARG_QT)
        list(APPEND environment "QT_QPA_PLATFORM=offscreen")
    endif()

    if(ARG_COMMAND)
        set(command ${ARG_COMMAND})
    else()
        add_executable(${name} ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE zelvar_build_settings zelvar_test_support ${ARG_LIBS})
        if(ARG_QT)
            set_target_properties(${name} PROPERTIES AUTOMOC ON)
            target_link_libraries(${name} PRIVATE Qt6::Test)
        endif()
        if(ARG_GTEST AND ARG_NETNS)
            target_link_libraries(${name} PRIVATE zelvar_private_network_gtest_main)
        elseif(ARG_GTEST)
            target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
        endif()
        if(ARG_DEPENDS)
            add_dependencies(${name} ${ARG_DEPENDS})
        endif()
        set(command $<TARGET_FILE:${name}>)
    endif()

    if(NOT ARG_TIMEOUT)
        if(ARG_GTEST AND NOT ARG_NETNS)
            set(ARG_TIMEOUT 120)
        else()
            set(ARG_TIMEOUT 300)
        endif()
    endif()

    # Scalars only: ENVIRONMENT and LABELS are lists and go separately.
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()

    if(ARG_GTEST AND NOT ARG_NETNS)
        gtest_discover_tests(${name} EXTRA_ARGS ${ARG_ARGS} DISCOVERY_TIMEOUT 30
                             PROPERTIES ${properties})
        # The discovery splits list values given to PROPERTIES apart (ENVIRONMENT would keep its
        # first variable and the labels would be lost), so the two lists are set on the
        # discovered tests by a file that ctest reads after them.
        set(list_properties "${CMAKE_CURRENT_BINARY_DIR}/${name}_list_properties.cmake")
        file(WRITE "${list_properties}"
             "if(${name}_TESTS)\n"
             "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
             "    ENVIRONMENT [==[${environment}]==] LABELS [==[${labels}]==])\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_properties}")
        return()
    endif()
    if(ARG_NETNS)
        set(addr_args "")
        foreach(addr IN LISTS ARG_ADDRS)
            list(APPEND addr_args --addr ${addr})
        endforeach()
        set(command ${ZELVAR_NETNS_RUN} ${addr_args} -- ${command})
        list(APPEND properties SKIP_RETURN_CODE 77)
    endif()
    add_test(NAME ${name} COMMAND ${command} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS "${labels}"
                         ${properties})
endfunction()
