# Debian packages from the build: `cpack -G DEB` in the build folder (or
# `cmake --build build --target package`) makes one package per install
# component, for a system whose prefix is /usr:
#
#   libktic1      the shared library
#   libktic-dev   its headers, the unversioned link and ktic.pc
#   ktic          the ktic tool and the virtual reader, their man pages,
#                 bash completion and the documents
#   libifd-ktic   the pcscd driver and an example reader.conf
#   ktic-demo     the demo program (where Qt 6 was found)
#   python3-ktic  the Python package
#
# Each names the Debian packages it needs: dpkg-shlibdeps reads them off the
# programs' libraries, and the rest are written below. A build configured
# with -DCMAKE_INSTALL_PREFIX=/usr puts the library in Debian's multiarch
# folder; any other build puts it in /usr/lib, which the loader searches
# too. tests/install/debian_packages_test.sh installs them into an empty
# root and runs them from there.
if(WIN32)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ktic)
set(CPACK_PACKAGE_VENDOR "ktic")
set(CPACK_PACKAGE_CONTACT "ktic developers <ktic@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own summary line: CPack adds
# a common one in front unless this is left at its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with the prefix /usr under a staging folder (DESTDIR),
# so that what it records (the Python package's library path) is /usr's.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(_ktic_same "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBKTIC_DESCRIPTION "host library for the contact IC-card reader/writer\n\
libktic drives the reader on a serial line or a terminal's printer port: a flat C API, one function \
per operation and card type, and the reader object interface.")
set(CPACK_DEBIAN_LIBKTIC_PACKAGE_NAME libktic1)
set(CPACK_DEBIAN_LIBKTIC_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBKTIC_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_DESCRIPTION "host library for the contact IC-card reader/writer (development files)\n\
The headers ktic.h and ktic_reader.h, the link for -lktic and the pkg-config file ktic.pc.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libktic-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libktic1 ${_ktic_same}")

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool and virtual reader for the IC-card reader/writer\n\
ktic runs every operation of the reader and its cards from a shell or a script and issues cards from \
call text and record files; ktic-sim is the reader in software behind a pseudo-terminal.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ktic)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libktic1 ${_ktic_same}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "bash-completion")

set(CPACK_DEBIAN_PCSC_DESCRIPTION "PC/SC driver for the contact IC-card reader/writer\n\
A serial reader driver for pcscd: PC/SC programs reach the reader's CPU cards, SAM and memory cards. \
Name the reader in /etc/reader.conf.d/ (see /usr/share/doc/ktic/pcsc/ktic.conf.example).")
set(CPACK_DEBIAN_PCSC_PACKAGE_NAME libifd-ktic)
set(CPACK_DEBIAN_PCSC_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PCSC_PACKAGE_DEPENDS "pcscd")

set(CPACK_DEBIAN_DEMO_DESCRIPTION "test-and-issue program for the IC-card reader/writer\n\
ktic-demo, with its Chinese user interface (Qt 6 Widgets): connection, the reader's settings, a page \
for every card and card issuing.")
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME ktic-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")

set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package for the contact IC-card reader/writer\n\
The ktic package drives the reader from Python 3 over libktic (ctypes, no compiled part).")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ktic)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libktic1 ${_ktic_same}")
# Its modules compiled at install, removed with it (CPack takes the scripts
# by their names: postinst, prerm).
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/python3-ktic/postinst ${CMAKE_CURRENT_LIST_DIR}/python3-ktic/prerm)

include(CPack)
