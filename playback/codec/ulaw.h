// G.711 mu-law expansion in the standard's own 14-bit output scale
// (largest magnitude 8031). Shared by the player and the export library.
#pragma once

#include <cstdint>

// Expands one stored mu-law byte.
int16_t UlawToLinear(uint8_t b);

// Allocates the 256-entry expansion table and fills it; release it with
// FreeUlawTable. Null only when the allocation fails.
int16_t* BuildUlawTable();
void FreeUlawTable(int16_t* table);

// out[k] = table[in[k]] for k < length; *outCount = length (samples, so the
// output takes 2 x length bytes). A length of 0 or below writes nothing and
// reports 0. Without a table the bytes are expanded one by one. Always 0.
int32_t DecodeUlaw(const int16_t* table, int16_t* out, uint32_t* outCount, const uint8_t* in, int32_t length);
