# Compiles one-line files with the include folders that a library's own sources get, and checks
# which headers they reach:
#   cmake -DCXX=<compiler> -DINCLUDES=<folders> -DSEES=<headers> -DBLIND=<headers> -DWORK=<folder>
#         -P check_layers.cmake
# Each header of SEES must compile; each of BLIND must not be found at all (a header that is found
# but fails to compile would hide a path that leaks).
foreach(var CXX INCLUDES SEES BLIND WORK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_layers.cmake needs -D${var}=...")
    endif()
endforeach()

set(flags -std=c++20 -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
    list(APPEND flags "-I${folder}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")

set(failures 0)
function(compile header result_var error_var)
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(probe "${WORK}/${name}.cpp")
    file(WRITE "${probe}" "#include \"${header}\"\n")
    execute_process(COMMAND "${CXX}" ${flags} "${probe}"
                    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
    set(${result_var} "${result}" PARENT_SCOPE)
    set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

foreach(header IN LISTS SEES)
    compile("${header}" result error)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "does not reach ${header}:\n${error}")
    endif()
endforeach()
foreach(header IN LISTS BLIND)
    compile("${header}" result error)
    string(REPLACE "." "\\." pattern "${header}")
    if(result EQUAL 0)
        message(SEND_ERROR "reaches ${header}")
    elseif(NOT error MATCHES "(${pattern}: No such file|'${pattern}' file not found)")
        message(SEND_ERROR "finds ${header} but fails on it:\n${error}")
    endif()
endforeach()
