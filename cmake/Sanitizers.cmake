# AddressSanitizer and UndefinedBehaviorSanitizer for the targets defined after this point.
# The emulator is defined before it: its preload library is loaded into every program under test
# and must not carry a sanitizer runtime of its own.
if(READER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
