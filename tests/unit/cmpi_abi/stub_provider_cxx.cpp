// The stub-made MIs, compiled as C++.
#define STUB_PN StubCxx
#include "stub_provider.c"
