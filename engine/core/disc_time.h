// Disc time: 75 frames a second, 4500 a minute; LBA 0 is 00:02:00. Addresses
// below -150 (the lead-in side) count back from 100:00:00.
#pragma once

#include <cstdint>

// m x 4500 + s x 75 + f - 150 for m below 90, else minus 450150.
int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f);
// msf[0..2] = M, S, F of the address.
void LbaToMsf(int32_t lba, uint8_t* msf);
int32_t MsfToFrames(uint8_t m, uint8_t s, uint8_t f);
void FramesToMsf(int32_t frames, uint8_t* msf);
uint8_t BcdToBinary(uint8_t bcd);
// Values above 99 give 0x99.
uint8_t BinaryToBcd(uint32_t value);
