# Common flags for every target of the project.
# 64-bit file offsets and time on 32-bit targets: a card past 2 GiB, an RTC past 2038.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

# Warnings.
add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wnon-virtual-dtor)
if(READER_WERROR)
  add_compile_options(-Werror)
endif()
