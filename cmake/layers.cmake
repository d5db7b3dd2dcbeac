# The engine's layers. KELVO_LAYERS names them lowest first; KELVO_LAYER_<name> lists the folders
# under src/ that make each one up. A folder may include its own headers and those of the folders
# before it in this order, never one after it (tests/layers holds every include to that, the
# platform stand-ins among themselves too).
#
# Each layer is one static library over the layer below it, so a call upwards does not link. Its
# sources see the headers below them and no higher one: for every header of a higher layer, a
# file of the same path in the layer's guard folder, searched before src/, stops the build with
# an #error that names the edge.

function(kelvo_add_layers)
    set(guards ${CMAKE_BINARY_DIR}/layer-guards)
    file(REMOVE_RECURSE ${guards})
    set(below "")
    foreach(layer ${KELVO_LAYERS})
        set(sources "")
        foreach(folder ${KELVO_LAYER_${layer}})
            file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
            list(APPEND sources ${found})
        endforeach()
        add_library(kelvo_${layer} STATIC ${sources})
        target_include_directories(kelvo_${layer} BEFORE PRIVATE ${guards}/${layer})
        if(below)
            target_link_libraries(kelvo_${layer} PUBLIC kelvo_${below})
        else()
            target_include_directories(kelvo_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src)
        endif()
        set(below ${layer})
    endforeach()

    # The guards: every header of every higher layer.
    set(lower "")
    foreach(layer ${KELVO_LAYERS})
        list(APPEND lower ${layer})
        foreach(higher ${KELVO_LAYERS})
            if(higher IN_LIST lower)
                continue()
            endif()
            foreach(folder ${KELVO_LAYER_${higher}})
                file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src
                     ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
                foreach(header ${headers})
                    file(WRITE ${guards}/${layer}/${header}
                         "#error \"the ${layer} layer includes ${header} of the ${higher} layer above it\"\n")
                endforeach()
            endforeach()
        endforeach()
    endforeach()

    # Everything the programs, tests, tools and benchmarks link: the top layer and all below it.
    list(GET KELVO_LAYERS -1 top)
    add_library(kelvo_engine INTERFACE)
    target_link_libraries(kelvo_engine INTERFACE kelvo_${top})

    # The whole order, folder by folder, for the include test.
    set(order "")
    foreach(layer ${KELVO_LAYERS})
        list(APPEND order ${KELVO_LAYER_${layer}})
    endforeach()
    set(KELVO_FOLDER_ORDER "${order}" PARENT_SCOPE)
    set(KELVO_LAYER_GUARDS ${guards} PARENT_SCOPE)
endfunction()
