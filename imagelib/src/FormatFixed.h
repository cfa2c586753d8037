#pragma once

// value with the given number of decimals, rounded half up on its exact
// binary value ("0.05" for 0.05f with two decimals), in one buffer of 129
// bytes valid until the next call; null for a negative or non-finite value.
const char* FormatFixed(float value, int decimals);
