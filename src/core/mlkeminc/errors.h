// The error values of the incremental ML-KEM-768 package. Each is made once;
// operations return that very value, and callers test for it with Error::Is.
#pragma once

#include "base/error.h"

namespace zelvo::core::mlkeminc {

// "mlkeminc: зерно ключа не 64 байта": NewDecapsKey got a seed of another length.
const Error& ErrSeedLength();
// "mlkeminc: состояние инкапсуляции стёрто": Encaps2 got a wiped state, or one
// that Encaps1 never filled.
const Error& ErrStateWiped();
// "mlkeminc: вектор ключа не совпадает с заголовком": Encaps2 got a key vector
// whose hash with ρ is not the header's, one of the wrong length, or one that
// holds a 12-bit value of 3329 or more.
const Error& ErrKeyVectorMismatch();
// "mlkeminc: заголовок ключа не 64 байта": Encaps1 or Encaps2 got a header of
// another length.
const Error& ErrHeaderLength();
// "mlkeminc: неверный ключ инкапсуляции": ParseEncapsulationKey got other than
// 1,184 bytes or a 12-bit value of 3329 or more.
const Error& ErrEncapsulationKey();
// "mlkeminc: шифротекст не 1088 байт": Decaps got a ciphertext of another length.
const Error& ErrCiphertextLength();
// "mlkeminc: сообщение не 32 байта": EncapsulateWith got an m of another length.
const Error& ErrMessageLength();

}  // namespace zelvo::core::mlkeminc
