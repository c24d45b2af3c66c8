# How a library shows its headers to the code that links it.
#
# Headers are included by their path below the top folder ("devices/DeviceCache.h"). Rather than
# giving every target the whole top folder, which lets any file include any header, each library
# publishes an include root of its own: a folder in the build tree that holds nothing but a link
# named after the library's source folder. A target sees "devices/..." only when it links
# zelvar_devices (directly or through a PUBLIC link), so a core file that includes a window
# header fails to compile instead of quietly growing a dependency.
#
#   <build>/include-roots/devices/devices      -> <source>/devices
#   <build>/include-roots/ui_widgets/ui/widgets -> <source>/ui/widgets

# zelvar_include_root(FOLDER OUT_VAR): makes the include root of FOLDER, a path relative to
# the project's top folder, and stores its path in OUT_VAR.
function(zelvar_include_root folder out_var)
    string(REPLACE "/" "_" name "${folder}")
    set(root "${PROJECT_BINARY_DIR}/include-roots/${name}")
    set(link "${root}/${folder}")
    set(target "${PROJECT_SOURCE_DIR}/${folder}")
    set(current "")
    if(IS_SYMLINK "${link}")
        file(READ_SYMLINK "${link}" current)
    endif()
    # Made again when the source tree has moved.
    if(NOT current STREQUAL target)
        get_filename_component(parent "${link}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        file(REMOVE "${link}")
        file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
    endif()
    set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# zelvar_publish_folder(TARGET): TARGET publishes the folder of the calling CMakeLists.txt.
function(zelvar_publish_folder target)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    zelvar_include_root("${folder}" root)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    else()
        set(scope PUBLIC)
    endif()
    target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()
