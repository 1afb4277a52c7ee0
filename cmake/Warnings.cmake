# The project's warnings, on every target of the project; errors too with VELMORA_WERROR.
function(velmora_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
        if(VELMORA_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                 -Wold-style-cast -Wcast-align -Woverloaded-virtual)
        if(VELMORA_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

# A library of the project: add_library's arguments, the tree's root on the include path of whoever uses it
# (#include "midi/MidiDriver.h"), and the project's warnings.
function(velmora_library name)
    add_library(${name} ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    velmora_warnings(${name})
endfunction()
