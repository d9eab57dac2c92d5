// Known-answer checks of the post-quantum schemes against vectors made by
// independent implementations (tests/data/pq-kat.json). Each checker takes
// the JSON array of one case group, prints one line per difference (the
// case's index and what differed) and returns how many cases passed and
// failed. A group that cannot be read counts as one failure.
#pragma once

#include "base/json_value.h"

struct KatTally {
  int passed = 0;
  int failed = 0;
};

// "mldsa65" cases: seed xi -> pk; msg signed with rnd -> sig, and with 32
// zero bytes -> sig_det; both signatures verify under pk.
KatTally CheckMldsa65(const zelvo::json::Value& cases);

// "mlkem768" cases: seed -> ek; m -> ct and ss (one-shot and in two steps);
// ct and the tampered ct_bad decapsulate to ss and ss_bad.
KatTally CheckMlkem768(const zelvo::json::Value& cases);
