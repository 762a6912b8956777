// Base64 decoding of whole blocks of the standard alphabet with vector
// instructions, where the processor has them (AVX2 on x86-64): the
// decoder's fast lane for long runs of data.
#pragma once

#include <cstddef>

// Blocks of 32 alphabet characters (no padding, no line ends) decoded
// from the start of in (count characters) into out, 24 bytes a block:
// gives the characters taken, a multiple of 32. Stops at the first block
// holding any other character, and takes nothing where the processor
// lacks the instructions. out must have room for the decoded bytes and 8
// more (each block's store is 32 bytes wide).
size_t decode_base64_blocks(const unsigned char* in, size_t count, char* out);
