// Known-answer checks of the post-quantum schemes against the vectors in
// tests/data/pq-kat.json. Each check takes the list of cases of its scheme,
// writes one line to standard error per failed comparison and counts the
// cases that passed and failed.
#pragma once

#include "base/json_value.h"

struct KatTally { int passed = 0; int failed = 0; };
KatTally CheckMldsa65(const zelvo::json::Value& cases);
KatTally CheckMlkem768(const zelvo::json::Value& cases);
