# libgcrypt and its error library as one imported target, Gcrypt::Gcrypt. A cross build finds
# the target system's copies through the toolchain's search root; there the static archives
# are taken, so the programs need no libgcrypt DLL beside them.
if(NOT TARGET Gcrypt::Gcrypt)
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  # The static archive by name first: the Windows folder also holds import libraries.
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
  add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
  set_target_properties(Gcrypt::Gcrypt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${GCRYPT_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPG_ERROR_LIBRARY}")
  if(WIN32)
    # The static libgcrypt reaches the system's random source and sockets through these.
    set_property(TARGET Gcrypt::Gcrypt APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32 ws2_32)
  endif()
endif()
