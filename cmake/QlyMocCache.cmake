# moc's output kept in a cache shared between build trees and clones (cmake/qly-moc-cache.py says
# when a kept output is given back): a fresh tree whose compiled objects come from the compiler
# cache then no longer runs moc on every header again. QLY_MOC_CACHE=0 in the environment turns
# it off for one build, -DQLY_MOC_CACHE=OFF for the tree.
option(QLY_MOC_CACHE "Keep moc's output in a cache shared between build trees" ON)

function(_qly_moc_cache_dir dir wrapper)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE "${wrapper}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qly_moc_cache_dir("${sub}" "${wrapper}")
  endforeach()
endfunction()

# Called (deferred) at the end of the top folder: every target of the tree is defined then.
function(_qly_moc_cache_all)
  find_program(QLY_PYTHON3 python3)
  # The interpreter itself, not a launcher in front of it (pyenv's shims cost seconds per call),
  # started without the site folders (the cache uses the standard library only).
  if(QLY_PYTHON3)
    execute_process(COMMAND "${QLY_PYTHON3}" -c "import sys; print(sys.executable)"
                    OUTPUT_VARIABLE python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  endif()
  if(NOT QLY_PYTHON3 OR NOT rc EQUAL 0 OR NOT EXISTS "${python}" OR NOT TARGET Qt6::moc)
    message(STATUS "moc cache: off (no python3 or no Qt6::moc)")
    return()
  endif()
  get_target_property(moc Qt6::moc IMPORTED_LOCATION)
  if(NOT moc)
    get_target_property(moc Qt6::moc LOCATION)
  endif()
  set(wrapper "${CMAKE_BINARY_DIR}/qly-moc")
  file(GENERATE OUTPUT "${wrapper}"
       CONTENT "#!/bin/sh\nexec \"${python}\" -I -S \"${CMAKE_SOURCE_DIR}/cmake/qly-moc-cache.py\" \"${moc}\" \"${CMAKE_BINARY_DIR}\" \"${CMAKE_SOURCE_DIR}\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  _qly_moc_cache_dir("${CMAKE_SOURCE_DIR}" "${wrapper}")
endfunction()

if(QLY_MOC_CACHE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _qly_moc_cache_all)
endif()
