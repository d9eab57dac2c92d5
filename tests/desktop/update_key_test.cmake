# Runs the update key's configure check (CHECK) on each case as a configure
# would: a packaging build without a key stops with its message; one with a
# key, and an ordinary build without one, go on.
#   cmake -DCHECK=cmake/ZelvoUpdateKey.cmake -P update_key_test.cmake
cmake_minimum_required(VERSION 3.25)
# name|ZELVO_PACKAGE|ZELVO_UPDATE_KEY|outcome
set(cases
  "packaging without a key|ON||stops"
  "packaging with a key|ON|Rm9vRm9vRm9vRm9vRm9vRm9vRm9vRm9vRm9vRm9vRm8=|goes on"
  "ordinary without a key|OFF||goes on")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 package)
  list(GET fields 2 key)
  list(GET fields 3 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZELVO_PACKAGE=${package} -DZELVO_UPDATE_KEY=${key} -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(want STREQUAL "stops")
    if(rc EQUAL 0 OR NOT err MATCHES "ZELVO_PACKAGE needs the update-signing public key")
      message(FATAL_ERROR "${name}: the configure went on (${rc}): ${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the configure stopped (${rc}): ${err}")
  endif()
endforeach()
