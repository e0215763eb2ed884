# Authenticode signing of the Windows programs and the MSI (scripts/sign-windows, osslsigncode).
# Signing is on when a key is given: VELMORA_SIGN_PKCS12, or VELMORA_SIGN_CERT with
# VELMORA_SIGN_KEY (key files), or VELMORA_SIGN_PKCS11_MODULE with VELMORA_SIGN_PKCS11_KEY and
# either VELMORA_SIGN_PKCS11_CERT or VELMORA_SIGN_CERT (a key on a hardware token or in an HSM).
# Only file names and PKCS#11 URIs are kept here; the password or PIN stays in its file, which
# osslsigncode reads itself. `make package-windows` sets all of these on every configure, so a
# package is signed exactly when that make command names a key.
#
# Sets VELMORA_SIGN_COMMAND (the signing command without its IN and OUT arguments; empty when
# unsigned; a custom command runs it VERBATIM, since a PKCS#11 URI holds semicolons) and
# VELMORA_SIGNING_INPUTS (what a signed file depends on: the certificate, key and module files and a
# stamp that changes when the signing settings change, so that switching between a signed and an
# unsigned package rebuilds it).

set(VELMORA_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing certificate with its key, PKCS#12 (.pfx/.p12)")
set(VELMORA_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate and its chain, PEM (with VELMORA_SIGN_KEY or VELMORA_SIGN_PKCS11_KEY)")
set(VELMORA_SIGN_KEY "" CACHE FILEPATH "Private key of VELMORA_SIGN_CERT, PEM")
set(VELMORA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of the key or PKCS#12 file")
set(VELMORA_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token or HSM holding the key")
set(VELMORA_SIGN_PKCS11_KEY "" CACHE STRING "PKCS#11 URI of the private key on the token")
set(VELMORA_SIGN_PKCS11_CERT "" CACHE STRING "PKCS#11 URI of the certificate on the token (or VELMORA_SIGN_CERT)")
set(VELMORA_SIGN_PIN_FILE "" CACHE FILEPATH "File holding the token's PIN")
set(VELMORA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server (optional)")
set(VELMORA_SIGN_URL "https://velmora.app" CACHE STRING "Product URL shown with the signature")

set(VELMORA_SIGN_COMMAND "")
set(VELMORA_SIGNING_INPUTS "")
set(_velmora_signing "unsigned")
foreach(_variable IN ITEMS VELMORA_SIGN_PKCS11_KEY VELMORA_SIGN_PKCS11_CERT)
  if(${_variable} MATCHES "pin-value=")
    # Not kept: the cache must not hold a PIN. The message does not repeat it.
    set(${_variable} "" CACHE STRING "" FORCE)
    message(FATAL_ERROR "Code signing: ${_variable} holds a PIN (pin-value=...): put the PIN in "
                        "the file VELMORA_SIGN_PIN_FILE names instead")
  endif()
endforeach()
set(_velmora_token_signing OFF)
if(VELMORA_SIGN_PKCS11_MODULE OR VELMORA_SIGN_PKCS11_KEY OR VELMORA_SIGN_PKCS11_CERT OR VELMORA_SIGN_PIN_FILE)
  set(_velmora_token_signing ON)
endif()
if(_velmora_token_signing)
  if(VELMORA_SIGN_PKCS12 OR VELMORA_SIGN_KEY OR VELMORA_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "Code signing: give either a key on a token (VELMORA_SIGN_PKCS11_*, "
                        "VELMORA_SIGN_PIN_FILE) or a key file (VELMORA_SIGN_PKCS12, VELMORA_SIGN_KEY, "
                        "VELMORA_SIGN_PASSWORD_FILE), not both")
  endif()
  if(NOT VELMORA_SIGN_PKCS11_MODULE OR NOT VELMORA_SIGN_PKCS11_KEY)
    message(FATAL_ERROR "Code signing: a key on a token needs VELMORA_SIGN_PKCS11_MODULE and "
                        "VELMORA_SIGN_PKCS11_KEY")
  endif()
  if(VELMORA_SIGN_PKCS11_CERT AND VELMORA_SIGN_CERT)
    message(FATAL_ERROR "Code signing: give the certificate either on the token "
                        "(VELMORA_SIGN_PKCS11_CERT) or as a file (VELMORA_SIGN_CERT), not both")
  endif()
  if(NOT VELMORA_SIGN_PKCS11_CERT AND NOT VELMORA_SIGN_CERT)
    message(FATAL_ERROR "Code signing: a key on a token needs its certificate: "
                        "VELMORA_SIGN_PKCS11_CERT or VELMORA_SIGN_CERT")
  endif()
endif()
if(VELMORA_SIGN_PKCS12 OR VELMORA_SIGN_CERT OR VELMORA_SIGN_KEY OR _velmora_token_signing)
  if(VELMORA_SIGN_PKCS12 AND (VELMORA_SIGN_CERT OR VELMORA_SIGN_KEY))
    message(FATAL_ERROR "Code signing: give either VELMORA_SIGN_PKCS12 or VELMORA_SIGN_CERT with "
                        "VELMORA_SIGN_KEY, not both")
  endif()
  if(NOT _velmora_token_signing AND NOT VELMORA_SIGN_PKCS12
     AND NOT (VELMORA_SIGN_CERT AND VELMORA_SIGN_KEY))
    message(FATAL_ERROR "Code signing: VELMORA_SIGN_CERT and VELMORA_SIGN_KEY go together")
  endif()
  find_program(VELMORA_OSSLSIGNCODE osslsigncode)
  if(NOT VELMORA_OSSLSIGNCODE)
    message(FATAL_ERROR "Code signing needs osslsigncode (scripts/bootstrap-windows installs it)")
  endif()

  set(VELMORA_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-windows)
  foreach(option_and_file IN ITEMS "pkcs12;VELMORA_SIGN_PKCS12" "cert;VELMORA_SIGN_CERT"
                                   "key;VELMORA_SIGN_KEY" "password-file;VELMORA_SIGN_PASSWORD_FILE"
                                   "pkcs11-module;VELMORA_SIGN_PKCS11_MODULE"
                                   "pin-file;VELMORA_SIGN_PIN_FILE")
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
  foreach(option_and_uri IN ITEMS "pkcs11-key;VELMORA_SIGN_PKCS11_KEY" "pkcs11-cert;VELMORA_SIGN_PKCS11_CERT")
    list(GET option_and_uri 0 _flag)
    list(GET option_and_uri 1 _variable)
    if(${_variable})
      if(NOT "${${_variable}}" MATCHES "^pkcs11:")
        message(FATAL_ERROR "Code signing: ${_variable} must be a PKCS#11 URI (pkcs11:...)")
      endif()
      # One argument, semicolons and all, once the custom command is generated.
      string(REPLACE ";" "$<SEMICOLON>" _uri "${${_variable}}")
      list(APPEND VELMORA_SIGN_COMMAND --${_flag} "${_uri}")
    endif()
  endforeach()
  unset(_flag)
  unset(_variable)
  unset(_uri)
  list(APPEND VELMORA_SIGN_COMMAND --name Velmora)
  if(VELMORA_SIGN_URL)
    list(APPEND VELMORA_SIGN_COMMAND --url ${VELMORA_SIGN_URL})
  endif()
  if(VELMORA_SIGN_TIMESTAMP_URL)
    list(APPEND VELMORA_SIGN_COMMAND --timestamp ${VELMORA_SIGN_TIMESTAMP_URL})
  endif()
  string(JOIN " " _velmora_signing ${VELMORA_SIGN_COMMAND})
  string(REPLACE "$<SEMICOLON>" ";" _velmora_signing "${_velmora_signing}")
endif()

# Rewritten only when its text changes, so its time stamp marks the last change of settings.
set(VELMORA_SIGNING_STAMP ${CMAKE_BINARY_DIR}/signing-settings.txt)
file(CONFIGURE OUTPUT ${VELMORA_SIGNING_STAMP} CONTENT "${_velmora_signing}\n")
list(APPEND VELMORA_SIGNING_INPUTS ${VELMORA_SIGNING_STAMP})
unset(_velmora_signing)
unset(_velmora_token_signing)
