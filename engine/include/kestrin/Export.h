#pragma once

// Symbols of the engine's public interface; everything else stays hidden.
#define KESTRIN_EXPORT __attribute__((visibility("default")))
