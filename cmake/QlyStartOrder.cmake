# The program's start-up code placed together.
#
# A start runs a few thousand of the program's functions, spread over its whole code. The kernel
# maps a file's cached pages around each page fault (fault-around, 64 kB), so scattered start-up
# code brings most of the program's code into the process: resident memory that the start does
# not use, and more faults. With QLY_START_ORDER each function is compiled into a section of its
# own (-ffunction-sections, Release and RelWithDebInfo builds: the one users build and run with
# scripts/run, and the test suite's) and the program's link puts the functions named in an
# order file (app/start-order.txt, the functions one start runs) first in its .text (the system
# linker's own script with those functions named at the front of .text).
#
# The order file is made by cmake/qly-start-order.sh from a start run under callgrind. A stale
# file only costs speed: a name that no longer exists matches no section, and a function missing
# from it stays where the linker puts it anyway.
set(_qly_start_order_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(_qly_start_order_default ON)
endif()
option(QLY_START_ORDER "Place the code a start runs together in the program (Release and RelWithDebInfo builds)" ${_qly_start_order_default})

if(QLY_START_ORDER)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,RelWithDebInfo>>:-ffunction-sections>)
endif()

# qly_start_order(<executable> <order file>)
# In Release and RelWithDebInfo builds links <executable> with the functions named in <order file>
# (one symbol name a line as the object files spell it, '#' starts a comment) placed first in its
# code. The linker script is the system linker's own (as the compiler's driver links this kind of
# program, read at configure time) with those functions put at the front of its .text section:
# one .text, as debuggers, profilers and valgrind expect. Where that script cannot be read or has
# no .text statement of the known form, the program is linked as usual (a warning says so; the
# test StartOrder.StartCodeFirstInTheProgram, tests/app, then fails).
function(qly_start_order target order_file)
  if(NOT QLY_START_ORDER OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${order_file}")
  # Asked for: a test checks that the link took it (a fallback below only warns).
  set_property(TARGET ${target} PROPERTY QLY_START_ORDER_FILE "${order_file}")
  set(probe "${CMAKE_CURRENT_BINARY_DIR}/${target}-start-order-probe")
  file(MAKE_DIRECTORY "${probe}")
  file(WRITE "${probe}/main.cpp" "int main() { return 0; }\n")
  set(extra)
  if(QLY_PACKED_RELOCATIONS)
    set(extra -Wl,-z,pack-relative-relocs)
  endif()
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -Wl,--verbose ${extra} -o "${probe}/a.out" "${probe}/main.cpp"
                  OUTPUT_VARIABLE verbose ERROR_QUIET RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${probe}")
  # The script is printed between two lines of '='.
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" _ "${verbose}")
  set(default "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n  \\.text[ \t]*:[ \t]*\n  {\n" head "${default}")
  if(NOT rc EQUAL 0 OR NOT head)
    message(WARNING "qly_start_order(${target}): the linker's own script was not found; the program is linked "
                    "without its start-up code placed together")
    return()
  endif()
  file(STRINGS "${order_file}" names REGEX "^[A-Za-z_.$][A-Za-z0-9_.$]*$")
  # The static initialisers and main (.text.startup) and what runs at the end (.text.exit) run
  # in every start as well. A complete constructor or destructor (C1, D1) is an alias of the
  # base one (C2, D2) where the two are the same code, and its section bears the base one's name.
  # A function compiled for several processors has its resolver in the section of its plain name.
  set(placed "${head}    /* The code a start runs (${order_file}, cmake/QlyStartOrder.cmake). */\n")
  string(APPEND placed "    *(.text.startup .text.startup.*)\n    *(.text.exit .text.exit.*)\n")
  # The C runtime's entry, the processor check behind functions compiled for several processors
  # and the C library's static parts: run at every start, not compiled with a section a function.
  string(APPEND placed "    *crt1.o(.text .text.*)\n    *crtbegin*.o(.text .text.*)\n    *libgcc.a:cpuinfo.o(.text .text.*)\n")
  string(APPEND placed "    *libc_nonshared.a:*(.text .text.*)\n")
  foreach(name IN LISTS names)
    string(APPEND placed "    *(.text.${name})\n")
    if(name MATCHES "C1[EI]|D1E")
      string(REGEX REPLACE "C1([EI])" "C2\\1" base "${name}")
      string(REPLACE "D1E" "D2E" base "${base}")
      string(APPEND placed "    *(.text.${base})\n")
    endif()
  endforeach()
  string(REPLACE "${head}" "${placed}" script_text "${default}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}-start-order.ld")
  file(CONFIGURE OUTPUT "${script}" CONTENT "${script_text}\n" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:-T,${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
