# The include rule of the engine's folders (run: cmake -DROOT=<source dir> -DBELOW_MANAGER=ON|OFF
# -P check_layers.cmake): core/ includes no other engine folder; only api/ includes api/; with
# BELOW_MANAGER, nothing of core, flow, task, node, store or plate includes manager/. Fails
# naming each file and line that breaks it.
file(GLOB_RECURSE files "${ROOT}/pex/*.h" "${ROOT}/pex/*.cpp")
set(broken 0)
foreach(f IN LISTS files)
  file(RELATIVE_PATH rel "${ROOT}/pex" "${f}")
  string(REGEX MATCH "^[a-z]+" from "${rel}")
  file(STRINGS "${f}" lines REGEX "^#include \"[a-z]+/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"([a-z]+)/" _ "${line}")
    set(to "${CMAKE_MATCH_1}")
    if((from STREQUAL "core" AND NOT to STREQUAL "core") OR
       (to STREQUAL "api" AND NOT from STREQUAL "api") OR
       (to STREQUAL "manager" AND BELOW_MANAGER AND
        from MATCHES "^(core|flow|task|node|store|plate)$"))
      message(SEND_ERROR "pex/${rel}: ${line}")
      math(EXPR broken "${broken} + 1")
    endif()
  endforeach()
endforeach()
if(broken EQUAL 0)
  message(STATUS "engine layers: every include follows the rule")
endif()
