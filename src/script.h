// The game's scrambled script files ("SBIN" and "TXRC").
#pragma once

#include "util.h"

namespace script {

// Bytes 0-3 are the magic, 4-6 three key bytes K, 7 a step s; every byte i from 8 on is XORed with
// (K[i mod 3] + s * (i div 3)) mod 256. The same call scrambles and unscrambles. Data shorter than
// 8 bytes comes back unchanged; the magic is not looked at.
util::Bytes descramble(util::ByteView data);

}  // namespace script
