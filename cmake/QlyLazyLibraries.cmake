# qly_lazy_libraries(<executable> LIBS <soname>|<soname>=<file>...)
# The executable does not link the named shared libraries; each of their functions that one of
# its static libraries of ours calls becomes a stub (cmake/qly-lazy-stubs.sh) that loads the
# library on the first call (app/lazy/LazyLibraries.cpp). The libraries and what they pull in
# are then not mapped and relocated at start. A library the executable needs for anything but
# calls of its functions (data, or calls from the executable's own sources) stays linked the
# usual way: the executable links with --as-needed, so a library whose every use has a stub is
# left out of its needed list and the others stay in.
#
# The stubs are x86-64 assembly (System V calling convention, ELF) and their generator reads the
# archives with GNU nm and readelf, so QLY_LAZY_LIBRARIES is on by default only there, with the
# GNU compiler. With it off (any other processor or toolchain) the executable links its libraries
# the usual way and they are all loaded at start.
set(_qly_lazy_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$"
   AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_NM AND CMAKE_READELF)
  set(_qly_lazy_default ON)
endif()
option(QLY_LAZY_LIBRARIES "Load some of the program's libraries on first call (x86-64 stubs)" ${_qly_lazy_default})
if(QLY_LAZY_LIBRARIES AND NOT (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8))
  message(FATAL_ERROR "QLY_LAZY_LIBRARIES: the stubs are x86-64 code; this build is for ${CMAKE_SYSTEM_PROCESSOR}. "
                      "Configure with -DQLY_LAZY_LIBRARIES=OFF.")
endif()
set(QLY_LAZY_STUBS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/qly-lazy-stubs.sh")

function(_qly_lazy_archives target out)
  set(seen ${${out}})
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^\\$<LINK_LIBRARY:[^,]+,([^>]+)>$")
      set(lib "${CMAKE_MATCH_1}")
    endif()
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND seen ${lib})
        _qly_lazy_archives(${lib} seen)
      endif()
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(qly_lazy_libraries target)
  if(NOT QLY_LAZY_LIBRARIES)
    return()  # the libraries stay linked through the static libraries' own link interfaces
  endif()
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  set(entries)
  foreach(soname IN LISTS L_LIBS)
    # <soname>=<file>: the functions of that file, loaded by that name.
    if(soname MATCHES "=")
      list(APPEND entries "${soname}")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "QLY_LAZY_${soname}" var)
    find_library(${var} NAMES ${soname} REQUIRED)
    list(APPEND entries "${soname}=${${var}}")
  endforeach()
  set(archives)
  _qly_lazy_archives(${target} archives)
  set(files)
  foreach(a IN LISTS archives)
    list(APPEND files "$<TARGET_FILE:${a}>")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_lazy_stubs.S")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E env "READELF=${CMAKE_READELF}"
            sh "${QLY_LAZY_STUBS_SCRIPT}" "${CMAKE_NM}" "${out}" ${entries} -- ${files}
    DEPENDS ${archives} "${QLY_LAZY_STUBS_SCRIPT}"
    COMMENT "Stubs of the libraries ${target} loads on first call"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE qly_lazylibs)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
