# `cpack -G DEB` in the build tree makes two packages: raw12to10 with both
# tools and their man pages, and librawformat-dev with the codec's headers,
# library, CMake package and pkg-config file; and with the Python module a
# third, python3-rawformat.
set(CPACK_PACKAGE_NAME raw12to10)
set(CPACK_PACKAGE_VENDOR "raw12to10 developers")
set(CPACK_PACKAGE_CONTACT "raw12to10 developers <raw12to10@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
if(RAW12TO10_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME raw12to10)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Lower raw camera frames from 12-bit to 10-bit packed samples
raw12to10 converts one 12-bit packed raw frame to a 10-bit packed frame,
dropping each sample's two least significant bits. rawframe inspects,
verifies, previews and batch-converts such frames.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME librawformat-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "12-bit to 10-bit packed raw row codec (development files)
rawformat is the C++20 codec behind raw12to10: frame geometries, packing and
unpacking of sample groups, and row converters checked byte for byte against
a portable reference. This package holds its headers, static library, CMake
package (rawformat::rawformat) and pkg-config file.")

if(RAW12TO10_PYTHON)
  # The module is built for one Python minor version's ABI; numpy is reached
  # at run time through its own API table, and is tested from the version the
  # build found.
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" numpy_version "${python_numpy_version}")
  math(EXPR next_python_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rawformat)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/python3-rawformat/postinst
                                                ${CMAKE_CURRENT_LIST_DIR}/python3-rawformat/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${next_python_minor}), python3-numpy (>= 1:${numpy_version})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "packed raw camera frames as numpy arrays (Python 3)
rawformat unpacks rows of packed raw layouts (msb16le, msb, lsb, MIPI CSI-2,
16-bit words) into numpy arrays of uint16 samples and packs them back, and
reads and writes frame files and DNG files as the rawframe tool does. This
package holds the module for Python 3.")
endif()

# Debian wants a changelog beside the copyright in each package's docs.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz COMMAND gzip -9 --no-name --keep --force changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/changelog)
add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  if(component STREQUAL "dev")
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/librawformat-dev)
  elseif(component STREQUAL "python")
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-rawformat)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

include(CPack)
