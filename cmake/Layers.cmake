# The layers of the tree, lowest first: each source folder, its target, and the folders
# whose headers it may include (the targets it links). This is the one list of them:
# sgraph_check_layers() below compares every target's links with it at configure time,
# scripts/check-layers reads it to check the includes, and checks the README's layout
# table against it. A folder may also include what its dependencies may include.
#
#   folder     target                    depends on
set(SGRAPH_LAYERS
    "kernels   sgraph_kernels          :"
    "core      sgraph_core             :"
    "data      sgraph_data             : core kernels"
    "libsgraph sgraph_framework        : data"
    "common    sgraph_common           : libsgraph"
    "database  sgraph_database         : data"
    "charts    sgraph_charts           : kernels"
    "widgets   sgraph_widgets          : common database charts"
    "editor    sgraph_editor           : data"
    "nodes     sgraph_plugin_objects   : common database widgets charts editor"
    "toolkit   sgraph_plugin_objects   : nodes"
    "analysis  sgraph_analysis_objects : common database widgets charts editor"
    "host      sgraph_hostcore         : common widgets charts"
    "studio    sgraph_studio_lib       : host")

# Fails the configuration when a target links a sgraph library of a layer its folder
# does not depend on (directly or through its dependencies).
function(sgraph_check_layers)
    set(targets "")
    foreach(entry IN LISTS SGRAPH_LAYERS)
        string(REGEX MATCH "^([a-z]+) +([a-z_]+) *:(.*)$" _ "${entry}")
        set(folder ${CMAKE_MATCH_1})
        set(target_of_${folder} ${CMAKE_MATCH_2})
        separate_arguments(deps UNIX_COMMAND "${CMAKE_MATCH_3}")
        set(deps_of_${folder} ${deps})
        list(APPEND folders ${folder})
    endforeach()
    foreach(folder IN LISTS folders)
        # Everything the folder may reach: its dependencies, and theirs.
        set(reach ${deps_of_${folder}})
        set(index 0)
        list(LENGTH reach count)
        while(index LESS count)
            list(GET reach ${index} next)
            foreach(dep IN LISTS deps_of_${next})
                if(NOT dep IN_LIST reach)
                    list(APPEND reach ${dep})
                endif()
            endforeach()
            math(EXPR index "${index} + 1")
            list(LENGTH reach count)
        endwhile()
        set(allowed ${target_of_${folder}})
        foreach(dep IN LISTS reach)
            list(APPEND allowed ${target_of_${dep}})
        endforeach()
        set(target ${target_of_${folder}})
        if(NOT TARGET ${target})
            message(FATAL_ERROR "cmake/Layers.cmake: no target ${target} for folder ${folder}")
        endif()
        get_target_property(links ${target} LINK_LIBRARIES)
        get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
        set(pending ${links} ${interface})
        while(pending)
            list(POP_FRONT pending link)
            if(NOT link MATCHES "^sgraph_" OR NOT TARGET ${link})
                continue()
            endif()
            get_target_property(type ${link} TYPE)
            if(type STREQUAL "INTERFACE_LIBRARY")
                # A bundle of links (sgraph_plugin_links): check what it holds.
                get_target_property(held ${link} INTERFACE_LINK_LIBRARIES)
                list(APPEND pending ${held})
            elseif(NOT link IN_LIST allowed)
                message(FATAL_ERROR "cmake/Layers.cmake: ${folder} (${target}) links ${link}, "
                                    "a layer it does not depend on")
            endif()
        endwhile()
    endforeach()
endfunction()
