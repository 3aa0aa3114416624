// The host-shell interface zorvan.so exports (HostShellExports.cpp): a
// descriptor from Z4_newz4, attached to an instance through the effect's
// vendorSpecific call with index 0, then typed property reads and writes by
// id and two indices on the instance's engine rack. "long" is 32 bits.
// Getters store through their out pointer; a descriptor that is not live,
// or whose instance has closed, changes nothing and leaves out values as
// they were. Null descriptors, out pointers and texts do nothing.
#pragma once

#include <cstdint>

extern "C" {

// A new descriptor, stored through out and returned; folder "0" keeps the
// module's folder and name, a sample rate of 0 the host's.
void* Z4_newz4 (void** out, const char* folder, const char* fileName, int32_t sampleRate);
void Z4_delte (void* descriptor);

void Z4_getbb (void* descriptor, uint8_t* out, int32_t id, int32_t i1, int32_t i2);
void Z4_setbb (void* descriptor, uint8_t value, int32_t id, int32_t i1, int32_t i2);
void Z4_getbs (void* descriptor, char* out, int32_t id, int32_t i1, int32_t i2); // out must hold the whole text
int32_t Z4_getbsn (void* descriptor, char* out, int32_t size, int32_t id, int32_t i1, int32_t i2);
void Z4_setbs (void* descriptor, const char* value, int32_t id, int32_t i1, int32_t i2);
void Z4_getbi (void* descriptor, int32_t* out, int32_t id, int32_t i1, int32_t i2);
void Z4_setbi (void* descriptor, int32_t value, int32_t id, int32_t i1, int32_t i2);
void Z4_getbd (void* descriptor, double* out, int32_t id, int32_t i1, int32_t i2);
void Z4_setbd (void* descriptor, double value, int32_t id, int32_t i1, int32_t i2);
void Z4_getbl (void* descriptor, int32_t* out, int32_t id, int32_t i1, int32_t i2);
void Z4_setbl (void* descriptor, int32_t value, int32_t id, int32_t i1, int32_t i2);
void Z4_getbh (void* descriptor, int16_t* out, int32_t id, int32_t i1, int32_t i2);
void Z4_setbv (void* descriptor, int32_t id, int32_t i1, int32_t i2);

} // extern "C"

// C++ linkage: a shell finds it as _Z8Z4_setbhPvsiii.
void Z4_setbh (void* descriptor, short value, int id, int i1, int i2);
