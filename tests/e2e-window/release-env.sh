# Sourced by scripts/demo --window and scripts/bench: builds the program of a
# test-hooks build (Release, in build/run-program as scripts/run makes it),
# the relay, the test PKI tool and the phone driver, and exports the
# variables the window run reads. ZELVO_E2E_ARTEFACTS is left to the caller.
window_build=$PWD/build/run-program
cmake -S . -B "$window_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TEST_HOOKS=ON >/dev/null
cmake --build "$window_build" -j "$(nproc)" --target zelvo zelvo-relay zelvo-test-pki zelvo-phone >/dev/null
export ZELVO_PROGRAM=$window_build/src/app/zelvo
export ZELVO_RELAY_BIN=$window_build/tools/relay/zelvo-relay
export ZELVO_PKI_BIN=$window_build/tools/relay/zelvo-test-pki
export ZELVO_PHONE_BIN=$window_build/tools/phone/zelvo-phone
export ZELVO_SFU_SERVER=$PWD/tools/sfu/server.mjs
