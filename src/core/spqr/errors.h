// The error values of package spqr. Each is one value made once; operations
// return that very value (or wrap it where a JSON field is named), and
// callers test for it with Error::Is, never by its words.
#pragma once

#include "base/error.h"

namespace zelvo::core::spqr {

// The erasure code refused a width or a payload length, or stored code state
// that breaks its limits: "spqr: неверная длина для кода".
const Error& ErrCodeLength();

// A state that fails its checks (unknown state name, epoch 0, a width other
// than 32 or 192, a field of the wrong length, an encoder or decoder that
// does not fit the state), or a step that finds a field it needs missing:
// "spqr: испорченное состояние".
const Error& ErrCorruptState();

// A post-quantum message that the grammar refuses: "spqr: испорченное
// сообщение".
const Error& ErrCorruptMessage();

// A message from an epoch the state cannot move to: "spqr: эпоха вне
// допустимого".
const Error& ErrEpoch();

// A key header or a ciphertext whose MAC differs: "spqr: подпись (MAC) не
// сошлась".
const Error& ErrMac();

// A key vector that does not belong to the received header, or a second
// encapsulation step that fails: "spqr: ключ не совпадает с заголовком".
const Error& ErrKeyMismatch();

}  // namespace zelvo::core::spqr
