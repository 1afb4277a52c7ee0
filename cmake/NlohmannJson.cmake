# nlohmann-json is header-only and the same for every platform. A cross build finds only the target's own
# packages, so there the host's headers are reached through a directory that holds them and nothing else
# (emscripten's search prefix is its sysroot and /, which leaves out /usr: named below).
find_package(nlohmann_json 3.10 QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
    find_path(nlohmann_json_dir nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
    if(NOT nlohmann_json_dir)
        message(FATAL_ERROR "the support log needs nlohmann-json (apt-get install nlohmann-json3-dev)")
    endif()
    set(json_include ${CMAKE_CURRENT_BINARY_DIR}/json-include)
    file(MAKE_DIRECTORY ${json_include})
    file(CREATE_LINK ${nlohmann_json_dir}/nlohmann ${json_include}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${json_include})
endif()
