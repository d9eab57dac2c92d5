# The update-signing key's check when the project is configured: a packaging
# build (ZELVO_PACKAGE) must name the key its releases are signed with; any
# other build may leave it empty, and its program then refuses every update.
# src/desktop includes this file; its test runs it alone
# (cmake -DZELVO_PACKAGE=ON -DZELVO_UPDATE_KEY=... -P this file).
if(ZELVO_PACKAGE AND "${ZELVO_UPDATE_KEY}" STREQUAL "")
  message(FATAL_ERROR "ZELVO_PACKAGE needs the update-signing public key: -DZELVO_UPDATE_KEY=<base64 of the Ed25519 public key>")
endif()
