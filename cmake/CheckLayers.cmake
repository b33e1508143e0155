# Fails when a product file includes a header of a folder that is not below its own.
#   cmake -DLAYERS="core=platform|net=core,tls|..." -DSOURCE_DIR=<tree> -P CheckLayers.cmake
# LAYERS names each layer folder with the layers right below it (names that are no folder, such as
# the TLS library, are passed over); what a folder may include is the closure of that relation.
# Every include in quotes whose first path part is a folder of the tree counts, so a file that
# reaches into tests/ or bench/ is caught as well.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" _entries "${LAYERS}")
set(_layers "")
foreach(_entry IN LISTS _entries)
  string(REGEX MATCH "^([^=]*)=(.*)$" _ "${_entry}")
  set(_name "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" _below "${CMAKE_MATCH_2}")
  list(APPEND _layers "${_name}")
  set(_below_${_name} "${_below}")
endforeach()

# The closure, computed bottom-up: the table lists every layer after the layers below it.
foreach(_name IN LISTS _layers)
  set(_allowed_${_name} "${_name}")
  foreach(_lower IN LISTS _below_${_name})
    list(APPEND _allowed_${_name} ${_allowed_${_lower}} "${_lower}")
  endforeach()
  list(REMOVE_DUPLICATES _allowed_${_name})
endforeach()

file(GLOB _top_entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(_folders "")
foreach(_entry IN LISTS _top_entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${_entry}" AND NOT _entry MATCHES "^\\.")
    list(APPEND _folders "${_entry}")
  endif()
endforeach()

set(_faults "")
foreach(_name IN LISTS _layers)
  file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${_name}/*.h" "${SOURCE_DIR}/${_name}/*.cpp")
  foreach(_file IN LISTS _files)
    file(STRINGS "${SOURCE_DIR}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(_line IN LISTS _includes)
      string(REGEX MATCH "\"([^\"/]+)/[^\"]*\"" _ "${_line}")
      set(_target "${CMAKE_MATCH_1}")
      if(_target IN_LIST _folders AND NOT _target IN_LIST _allowed_${_name})
        string(STRIP "${_line}" _line)
        list(JOIN _allowed_${_name} ", " _allowed_text)
        list(APPEND _faults "  ${_file}: ${_line} (${_name}/ may include only ${_allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n" _text)
  message(FATAL_ERROR "An include reaches upward or sideways, past the layers below its folder:\n${_text}\n"
    "The layers and what each links to are listed in CMakeLists.txt (qrelay_layer).")
endif()
list(LENGTH _layers _count)
message(STATUS "Layers: every include of ${_count} layer folders stays below its folder")
