# Manual pages and help texts from one page source per program (PROGRAM.man.txt beside its code,
# format in cmake/manpage.py). The pages are built into man/ of the build tree, compressed as
# Debian wants them (gzip -9n), and installed with the program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(READER_MANPAGE_TOOL ${PROJECT_SOURCE_DIR}/cmake/manpage.py)
set(READER_MAN_DIR ${PROJECT_BINARY_DIR}/man)

function(_reader_page_section source out)
  file(STRINGS ${source} line REGEX "^SECTION [1-9]$" LIMIT_COUNT 1)
  if(NOT line)
    message(FATAL_ERROR "${source}: no SECTION line")
  endif()
  string(REPLACE "SECTION " "" section "${line}")
  set(${out} ${section} PARENT_SCOPE)
endfunction()

# The reader's programs go with the default install and the package; the PC's programs (the
# component "host") only with cmake --install BUILD --component host.
function(_reader_page_install target page section component)
  if(component STREQUAL "host")
    set(extra EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component} ${extra})
endfunction()

# The program's --help text (program_help.h: program_help::kHelp, kVersion, answer()) and its
# page, both from the USAGE block and the rest of the page source.
function(reader_program_page target source)
  _reader_page_section(${source} section)
  set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_help)
  set(header ${include_dir}/program_help.h)
  set(page ${READER_MAN_DIR}/${target}.${section})
  add_custom_command(
    OUTPUT ${header} ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${include_dir} ${READER_MAN_DIR}
    COMMAND Python3::Interpreter ${READER_MANPAGE_TOOL} --source ${source}
            --version ${PROJECT_VERSION} --man ${page} --header ${header}
    DEPENDS ${source} ${READER_MANPAGE_TOOL}
    COMMENT "Help text and manual page of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${include_dir})
  _reader_page_install(${target} ${page} ${section} Unspecified)
endfunction()

# The page of a program whose help text is put together in its code: its SYNOPSIS is the
# program's own --help output, taken after each build of the program.
function(reader_captured_page target source)
  if(CMAKE_CROSSCOMPILING)
    return()  # a program of the PC: its page comes from the native build
  endif()
  _reader_page_section(${source} section)
  set(page ${READER_MAN_DIR}/${target}.${section})
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${READER_MAN_DIR}
    COMMAND Python3::Interpreter ${READER_MANPAGE_TOOL} --source ${source}
            --version ${PROJECT_VERSION} --man ${page} --help-of $<TARGET_FILE:${target}>
    DEPENDS ${target} ${source} ${READER_MANPAGE_TOOL}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_page ALL DEPENDS ${page}.gz)
  _reader_page_install(${target} ${page} ${section} host)
endfunction()
