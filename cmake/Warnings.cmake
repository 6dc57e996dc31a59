# Common warning flags for every target of the project.
add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wnon-virtual-dtor)
if(READER_WERROR)
  add_compile_options(-Werror)
endif()
