# cmake -DFILE=<path> -DSHA256=<hex> -P check_sha256.cmake
# Fails the build when the file is missing or is not the one whose SHA-256 the settings give:
# the WireGuard driver's library must be exactly the signed file its distribution published.
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "The WireGuard library ${FILE} (CORVANE_WIREGUARD_DLL) does not exist.")
endif()
file(SHA256 "${FILE}" actual)
string(TOLOWER "${SHA256}" wanted)
if(NOT actual STREQUAL wanted)
  message(FATAL_ERROR "The WireGuard library ${FILE} has the SHA-256 ${actual}, not ${wanted} "
                      "(CORVANE_WIREGUARD_SHA256): it is not the file that was meant.")
endif()
