# Finds ISA-L (Debian libisal-dev) and defines its imported target ISAL::ISAL.
# Installed with the CMake package, so a consumer finds ISA-L where it lives
# on its own machine instead of where it lived on the build machine.
#
#   ISAL_INCLUDE_DIR, ISAL_LIBRARY   cache entries, may be set by hand
#   ISAL_FOUND                       whether both were found
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY isal)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL REQUIRED_VARS ISAL_LIBRARY ISAL_INCLUDE_DIR)
mark_as_advanced(ISAL_INCLUDE_DIR ISAL_LIBRARY)

if(ISAL_FOUND AND NOT TARGET ISAL::ISAL)
  add_library(ISAL::ISAL UNKNOWN IMPORTED)
  set_target_properties(ISAL::ISAL PROPERTIES
    IMPORTED_LOCATION "${ISAL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
endif()
