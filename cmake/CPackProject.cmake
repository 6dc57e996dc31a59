# Read by cpack for each generator. The Debian generator finds dpkg-shlibdeps as
# SHLIBDEPS_EXECUTABLE: a cross build gives it the wrapper that names the reader's packages.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_READER_SHLIBDEPS)
  set(SHLIBDEPS_EXECUTABLE ${CPACK_READER_SHLIBDEPS})
endif()
