# Authenticode signing of the Windows programs and the MSI (scripts/sign-windows, osslsigncode).
# Signing is on when a certificate is given: VELMORA_SIGN_PKCS12, or VELMORA_SIGN_CERT with
# VELMORA_SIGN_KEY. Only file names are kept here; the password stays in its file, which
# osslsigncode reads itself. `make package-windows` sets all of these on every configure, so a
# package is signed exactly when that make command names a certificate.
#
# Sets VELMORA_SIGN_COMMAND (the signing command without its IN and OUT arguments; empty when
# unsigned) and VELMORA_SIGNING_INPUTS (what a signed file depends on: the certificate and key files
# and a stamp that changes when the signing settings change, so that switching between a signed and
# an unsigned package rebuilds it).

set(VELMORA_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing certificate with its key, PKCS#12 (.pfx/.p12)")
set(VELMORA_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate and its chain, PEM (with VELMORA_SIGN_KEY)")
set(VELMORA_SIGN_KEY "" CACHE FILEPATH "Private key of VELMORA_SIGN_CERT, PEM")
set(VELMORA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of the key or PKCS#12 file")
set(VELMORA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server (optional)")
set(VELMORA_SIGN_URL "https://velmora.app" CACHE STRING "Product URL shown with the signature")

set(VELMORA_SIGN_COMMAND "")
set(VELMORA_SIGNING_INPUTS "")
set(_velmora_signing "unsigned")
if(VELMORA_SIGN_PKCS12 OR VELMORA_SIGN_CERT OR VELMORA_SIGN_KEY)
  if(VELMORA_SIGN_PKCS12 AND (VELMORA_SIGN_CERT OR VELMORA_SIGN_KEY))
    message(FATAL_ERROR "Code signing: give either VELMORA_SIGN_PKCS12 or VELMORA_SIGN_CERT with "
                        "VELMORA_SIGN_KEY, not both")
  endif()
  if(NOT VELMORA_SIGN_PKCS12 AND NOT (VELMORA_SIGN_CERT AND VELMORA_SIGN_KEY))
    message(FATAL_ERROR "Code signing: VELMORA_SIGN_CERT and VELMORA_SIGN_KEY go together")
  endif()
  find_program(VELMORA_OSSLSIGNCODE osslsigncode)
  if(NOT VELMORA_OSSLSIGNCODE)
    message(FATAL_ERROR "Code signing needs osslsigncode (scripts/bootstrap-windows installs it)")
  endif()

  set(VELMORA_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-windows)
  foreach(option_and_file IN ITEMS "pkcs12;VELMORA_SIGN_PKCS12" "cert;VELMORA_SIGN_CERT"
                                   "key;VELMORA_SIGN_KEY" "password-file;VELMORA_SIGN_PASSWORD_FILE")
    list(GET option_and_file 0 _flag)
    list(GET option_and_file 1 _variable)
    if(${_variable})
      if(NOT EXISTS "${${_variable}}")
        message(FATAL_ERROR "Code signing: ${_variable} names ${${_variable}}, which does not exist")
      endif()
      list(APPEND VELMORA_SIGN_COMMAND --${_flag} ${${_variable}})
      list(APPEND VELMORA_SIGNING_INPUTS ${${_variable}})
    endif()
  endforeach()
  unset(_flag)
  unset(_variable)
  list(APPEND VELMORA_SIGN_COMMAND --name Velmora)
  if(VELMORA_SIGN_URL)
    list(APPEND VELMORA_SIGN_COMMAND --url ${VELMORA_SIGN_URL})
  endif()
  if(VELMORA_SIGN_TIMESTAMP_URL)
    list(APPEND VELMORA_SIGN_COMMAND --timestamp ${VELMORA_SIGN_TIMESTAMP_URL})
  endif()
  string(JOIN " " _velmora_signing ${VELMORA_SIGN_COMMAND})
endif()

# Rewritten only when its text changes, so its time stamp marks the last change of settings.
set(VELMORA_SIGNING_STAMP ${CMAKE_BINARY_DIR}/signing-settings.txt)
file(CONFIGURE OUTPUT ${VELMORA_SIGNING_STAMP} CONTENT "${_velmora_signing}\n")
list(APPEND VELMORA_SIGNING_INPUTS ${VELMORA_SIGNING_STAMP})
unset(_velmora_signing)
