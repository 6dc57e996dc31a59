# Compile and link options of the project's own targets, attached to each target once all are
# defined (reader_attach_project_options() at the end of the top-level CMakeLists.txt), so they do
# not depend on the order in which directories are added.
#   platform    64-bit file offsets and time also on 32-bit targets: a card past 2 GiB, an RTC
#               past 2038. Every unit gets them, so off_t and time_t agree across libraries.
#   warnings    -Wall and friends; -Werror with READER_WERROR.
#   sanitizers  AddressSanitizer and UndefinedBehaviorSanitizer with READER_SANITIZE, on all but
#               the emulator: its preload library is loaded into every program under test and
#               must not carry a sanitizer runtime of its own.
set(READER_PLATFORM_DEFINITIONS _FILE_OFFSET_BITS=64 _TIME_BITS=64)
set(READER_WARNING_OPTIONS -Wall -Wextra -Wshadow -Wformat=2 -Wnon-virtual-dtor)
if(READER_WERROR)
  list(APPEND READER_WARNING_OPTIONS -Werror)
endif()
set(READER_SANITIZER_COMPILE_OPTIONS
  -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
set(READER_SANITIZER_LINK_OPTIONS -fsanitize=address,undefined)
set(READER_UNSANITIZED_DIR ${PROJECT_SOURCE_DIR}/emulator)
# The emulator and the tests' trace parsers are the bench the suites run on, not code under test:
# a Debug build optimises them too (at -O0 they took most of the time of the flash and display
# tests). Each such target adds it to its own options.
set(READER_BENCH_OPTIMIZATION $<$<CONFIG:Debug>:-O2>)

function(reader_attach_options_to target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(source_dir ${target} SOURCE_DIR)
  if(imported OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" own)
  if(NOT own)
    return()
  endif()
  target_compile_definitions(${target} PRIVATE ${READER_PLATFORM_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${READER_WARNING_OPTIONS})
  cmake_path(IS_PREFIX READER_UNSANITIZED_DIR "${source_dir}" unsanitized)
  if(READER_SANITIZE AND NOT unsanitized)
    target_compile_options(${target} PRIVATE ${READER_SANITIZER_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${READER_SANITIZER_LINK_OPTIONS})
  endif()
endfunction()

function(reader_attach_project_options directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    reader_attach_options_to(${target})
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    reader_attach_project_options(${subdirectory})
  endforeach()
endfunction()
