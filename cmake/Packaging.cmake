# A package of what goes on the reader, from the install rules: a tarball, and for the armhf
# build also a Debian package, reader-toolset_VERSION_armhf.deb. Package it from a stripped
# install (cpack strips: CPACK_STRIP_FILES).
set(CPACK_PACKAGE_NAME reader-toolset)
set(CPACK_PACKAGE_VENDOR "Reader toolset developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Factory and service tools of the e-book reader")
set(CPACK_PACKAGE_CONTACT "Reader firmware team <firmware@reader-toolset.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  list(APPEND CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The programs that run on the reader in the factory and in service.\n"
    "usbfactory serves the factory host over the USB device port (serial\n"
    "number, write ID, unlock, SIM information); inkprobe programs the e-paper\n"
    "controller's waveform flash and runs the display test; inkreg reads and\n"
    "writes the controller's registers; inkpaint shows test pictures; cardsign\n"
    "binds the memory card to the device; clocktool reads and sets the clock.")
  # The libraries from dpkg-shlibdeps, run on the cross toolchain's libraries through
  # cmake/dpkg-shlibdeps-cross (cmake/CPackProject.cmake), and the programs the tools run:
  # openssl (cardsign); mount and umount, rm, cp, dd, cmp and mkcramfs (usbfactory).
  set(READER_DEBIAN_RUN_DEPENDS
      "openssl, mount, coreutils (>= 8.0), diffutils (>= 3.0), util-linux (>= 2.36)")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/arm-linux-gnueabihf/lib)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${READER_DEBIAN_RUN_DEPENDS}")
  # liblumusb.so: the library cache is refreshed by dpkg's ldconfig trigger, not by maintainer
  # scripts that call ldconfig (the ones cpack would write).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/debian/triggers
      ${PROJECT_SOURCE_DIR}/debian/postinst ${PROJECT_SOURCE_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_READER_SHLIBDEPS ${PROJECT_SOURCE_DIR}/cmake/dpkg-shlibdeps-cross)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
  # The Debian files every package carries: copyright and changelog.
  set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/reader-toolset)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${_docdir})
  # A native package (no Debian revision): its changelog is changelog.gz.
  set(_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${_changelog}
    COMMAND Python3::Interpreter -c
            "import gzip,sys; d=open(sys.argv[1],'rb').read(); f=open(sys.argv[2],'wb'); g=gzip.GzipFile(filename='',mode='wb',compresslevel=9,fileobj=f,mtime=0); g.write(d); g.close(); f.close()"
            ${PROJECT_SOURCE_DIR}/debian/changelog ${_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
    COMMENT "Debian changelog"
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${_changelog})
  install(FILES ${_changelog} DESTINATION ${_docdir})
endif()
include(CPack)
