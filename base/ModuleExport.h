#pragma once

// Marks the C functions a module exports (CreateModule, DestoryModule and named C entry points);
// everything else in a module stays hidden.
#define OLMAR_EXPORT extern "C" __attribute__((visibility("default")))
